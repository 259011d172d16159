/*
 * Classifies the page behind a call by its scheme and gives each invoke a Responder whose copies
 * share one State, so the page gets exactly one reply. It also reads typed arguments out of a JSON
 * object, with errors that name the key and the command. required_arg checks that the arguments
 * are an object and that the key is there; string_arg, bool_arg and id_arg build on it and then
 * check the value's type.
 */
#include "platform/invoke.hpp"

#include <optional>

#include "base/text.hpp"
#include "platform/page_api.hpp"

namespace harlune::platform {

PageOrigin classify_page_origin(std::string_view url) {
  const auto colon = url.find(':');
  const bool local = colon != std::string_view::npos && lower_ascii(url.substr(0, colon)) == app_scheme;
  return PageOrigin{local, std::string(url)};
}

struct Responder::State {
  std::string command;
  Sink sink;
  std::atomic<bool> answered{false};

  void answer(Reply reply) {
    // exchange lets the first answer win even across threads. A later resolve or reject, or the
    // destructor after an answer, sees true and sends nothing.
    if (answered.exchange(true)) return;
    sink(std::move(reply));
  }
  // Runs when the last Responder copy that shares this State is destroyed, on whichever thread
  // drops it. An unanswered call then gets an error reply instead of leaving the page's promise
  // pending.
  ~State() {
    if (!answered.load()) sink(Reply{false, "Command " + command + " ended without an answer"});
  }
};

Responder::Responder(std::string command, Sink sink) : state_(std::make_shared<State>()) {
  state_->command = std::move(command);
  state_->sink = std::move(sink);
}

void Responder::resolve(std::string json_text) const {
  // Text that is not one JSON value becomes a rejection, so the page never receives a value it
  // cannot parse.
  if (!Json::accept(json_text)) {
    state_->answer(Reply{false, "Command " + state_->command + " answered with text that is not JSON"});
    return;
  }
  state_->answer(Reply{true, std::move(json_text)});
}

void Responder::reject(std::string message) const { state_->answer(Reply{false, std::move(message)}); }

bool Responder::answered() const { return state_->answered.load(); }

Error arg_error(std::string_view key, std::string_view command, std::string_view problem) {
  return fail("invalid args `" + std::string(key) + "` for command `" + std::string(command) +
              "`: " + std::string(problem));
}

// The pointer points into `args`, so it is valid only while `args` lives and is not changed.
Result<const Json*> required_arg(const Json& args, std::string_view key, std::string_view command) {
  if (!args.is_object()) return arg_error(key, command, "the arguments are not a JSON object");
  const auto found = args.find(std::string(key));
  if (found == args.end()) return arg_error(key, command, "missing required key " + std::string(key));
  return &*found;
}

Result<std::string> string_arg(const Json& args, std::string_view key, std::string_view command) {
  auto value = required_arg(args, key, command);
  if (!value) return std::move(value).take_error();
  if (!(*value)->is_string()) return arg_error(key, command, "expected a string");
  return (*value)->get<std::string>();
}

Result<bool> bool_arg(const Json& args, std::string_view key, std::string_view command) {
  auto value = required_arg(args, key, command);
  if (!value) return std::move(value).take_error();
  if (!(*value)->is_boolean()) return arg_error(key, command, "expected a boolean");
  return (*value)->get<bool>();
}

Result<std::uint64_t> id_arg(const Json& args, std::string_view key, std::string_view command) {
  // 2^53 - 1 is 9007199254740991, the largest integer a JavaScript number holds exactly.
  constexpr std::uint64_t kMaxSafeInteger = (std::uint64_t{1} << 53) - 1;
  auto value = required_arg(args, key, command);
  if (!value) return std::move(value).take_error();
  std::optional<std::uint64_t> id;
  // A non-negative integer may be held as unsigned or as signed, and both are taken. Negatives,
  // fractions and non-numbers leave `id` empty, so 7 gives 7, while -1, 2.5 and 2^53 give the
  // error.
  if ((*value)->is_number_unsigned()) {
    id = (*value)->get<std::uint64_t>();
  } else if ((*value)->is_number_integer() && (*value)->get<std::int64_t>() >= 0) {
    id = static_cast<std::uint64_t>((*value)->get<std::int64_t>());
  }
  if (!id || *id > kMaxSafeInteger) {
    return arg_error(key, command, "expected an integer from 0 to " + std::to_string(kMaxSafeInteger));
  }
  return *id;
}

std::string missing_state_error(std::string_view parameter, std::string_view command) {
  return "state not managed for field `" + std::string(parameter) + "` on command `" +
         std::string(command) + "`: the application must manage it before pages can call this command";
}

}  // namespace harlune::platform
