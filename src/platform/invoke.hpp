#pragma once
// One command call from a page: where it came from, its arguments, and the answer
// that goes back exactly once.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "base/result.hpp"

namespace harlune::platform {

// The calling frame as the command gate sees it: `local` for a page of the
// application's own scheme, else a remote page with its URL.
struct PageOrigin {
  bool local = false;
  std::string url;
};

PageOrigin classify_page_origin(std::string_view url);

// The answer of one invoke: a JSON text, or an error text for the page's rejection.
struct Reply {
  bool ok = false;
  std::string text;
};

// Answers an invoke once, from any thread. Copies share the one answer; when the last
// copy goes away unanswered the page gets an error instead of waiting for ever.
class Responder {
 public:
  using Sink = std::function<void(Reply)>;
  Responder(std::string command, Sink sink);

  // `json_text` must be one JSON value; anything else is answered as an error.
  void resolve(std::string json_text) const;
  void resolve_value(const Json& value) const { resolve(to_json_text(value)); }
  void reject(std::string message) const;
  bool answered() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// The argument errors name the key and the command, so the page can tell what to fix.
Error arg_error(std::string_view key, std::string_view command, std::string_view problem);
Result<const Json*> required_arg(const Json& args, std::string_view key, std::string_view command);
Result<std::string> string_arg(const Json& args, std::string_view key, std::string_view command);
Result<bool> bool_arg(const Json& args, std::string_view key, std::string_view command);
// An id a page keeps in a number: an integer from 0 to 2^53 - 1, which a page's
// number holds exactly.
Result<std::uint64_t> id_arg(const Json& args, std::string_view key, std::string_view command);
std::string missing_state_error(std::string_view parameter, std::string_view command);

}  // namespace harlune::platform
