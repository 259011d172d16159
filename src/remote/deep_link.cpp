#include "remote/deep_link.hpp"

#include <unistd.h>

#include <exception>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "base/exception_text.hpp"
#include "base/json.hpp"
#include "base/text.hpp"
#include "remote/connect.hpp"
#include "remote/connection_log.hpp"
#include "remote/secret_routes.hpp"
#include "remote/probes.hpp"
#include "url/percent_encoding.hpp"

namespace harlune::remote {
namespace {

constexpr std::string_view kScheme = "harlune";
constexpr std::string_view kSchemePrefix = "harlune://";
const std::string kOauthFailedPrefix = "harlune-desktop: oauth complete failed: ";
// RFC 3986's unreserved characters: the only bytes a session address carries as they are.
constexpr url::ByteSet kUnreserved = url::code_points::ascii_alphanumeric.with("-._~");

bool matches_auth_path(const url::Url& link, std::string_view leaf) {
  std::string_view path = link.pathname();
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  const std::string suffix = "auth/" + std::string(leaf);
  // A plain suffix on purpose: ".../notauth/done" counts too.
  return (link.host() == "auth" && path == leaf) || path.ends_with(suffix);
}

// The payload's links, or nothing when any part of it is not an absolute URL.
std::optional<std::vector<url::Url>> parse_payload(std::string_view payload_json) {
  if (starts_with_byte_order_mark(payload_json)) return std::nullopt;
  const Json payload = Json::parse(payload_json, nullptr, /*allow_exceptions=*/false);
  if (!payload.is_array()) return std::nullopt;
  std::vector<url::Url> links;
  for (const Json& element : payload) {
    if (!element.is_string()) return std::nullopt;
    auto link = url::parse(element.get_ref<const std::string&>());
    if (!link) return std::nullopt;
    links.push_back(std::move(*link));
  }
  return links;
}

struct SignInGrant {
  std::string code;
  std::string state;
};

// The last `code` and `state` of the query; nothing when either is missing or empty.
std::optional<SignInGrant> sign_in_grant(const url::Url& link) {
  const auto query = link.query();
  if (!query) return std::nullopt;
  SignInGrant grant;
  for (auto& [name, value] : url::parse_form_urlencoded(*query)) {
    if (name == "code") grant.code = std::move(value);
    if (name == "state") grant.state = std::move(value);
  }
  if (grant.code.empty() || grant.state.empty()) return std::nullopt;
  return grant;
}

Json json_string_value(const std::string& text) { return Json(text); }

// The gateway's answer text; curl reports success for any HTTP status.
Result<std::string> post_desktop_complete(std::string_view base, const PinnedRoute& route, const SignInGrant& grant) {
  const std::string body =
      to_json_text(Json{{"code", json_string_value(grant.code)}, {"state", json_string_value(grant.state)}});
  const sys::Command post = desktop_complete_command(base, route, body);
  const auto completed = sys::run(post);
  if (!completed) return fail("curl POST failed to start: " + sys::start_failure_text(post, completed.error()));
  if (completed->output_cut) return fail("desktop complete reply is larger than 1 MiB");
  if (!completed->status.success()) return fail("curl POST failed: " + lossy_utf8(completed->stderr_text));
  return lossy_utf8(completed->stdout_text);
}

// The route of the sign-in's requests, or the reason there is none; a refusal says
// what it stopped (`withheld`: "the sign-in code was not sent") and what was found.
Result<PinnedRoute> checked_sign_in_route(RemoteState& state, std::string_view base, std::string_view withheld) {
  auto route = sign_in_route(state, base);
  if (!route) return std::move(route).take_error();
  if (const auto* refusal = std::get_if<RouteRefusal>(&*route)) {
    return fail(std::string(withheld) + ": " + refusal_text(*refusal, ::geteuid()));
  }
  return std::get<PinnedRoute>(std::move(*route));
}

struct SessionGrant {
  std::string token;
  std::string next_url;
};

// The parser's error without its "last read: …", which quotes bytes of the reply: a token among them.
std::string json_error_text(const Json::exception& error) {
  const std::string_view text = error.what();
  return std::string(text.substr(0, text.find("; last read")));
}

Result<SessionGrant> read_complete_reply(const std::string& reply_text) {
  Json reply;
  const std::string_view trimmed = trim_unicode_white_space(reply_text);
  if (starts_with_byte_order_mark(trimmed)) {
    return fail("invalid complete JSON: a byte-order mark is not JSON white space; body=" +
                quoted_reply_body(reply_text));
  }
  try {
    reply = Json::parse(trimmed);
  } catch (const Json::exception& error) {
    return fail("invalid complete JSON: " + json_error_text(error) + "; body=" + quoted_reply_body(reply_text));
  }
  const auto member = [&](const char* name) -> const Json* {
    if (!reply.is_object()) return nullptr;
    const auto found = reply.find(name);
    return found != reply.end() && found->is_string() ? &*found : nullptr;
  };
  const Json* token = member("token");
  if (token == nullptr) return fail("desktop complete missing token");
  const Json* next_url = member("next_url");
  return SessionGrant{token->get<std::string>(), next_url ? next_url->get<std::string>() : "/"};
}

// A session address, with the pass that keeps stops of the engine waiting until the
// sign-in has handed it over.
struct PostedSignIn {
  std::string session_address;
  ConnectActivity::Pass posting;
};

Result<PostedSignIn> exchange_while_posting(const std::string& link_text, RemoteState& state,
                                            LinkArrival arrival) {
  const auto link = url::parse(link_text);
  if (!link) return fail("invalid deep link: " + link.error());
  if (link->scheme() != kScheme) return fail("unexpected deep link scheme: " + std::string(link->scheme()));
  if (!is_sign_in_callback_link(*link)) return fail("unsupported deep link path: " + redact_url_secrets(*link));
  const auto grant = sign_in_grant(*link);
  if (!grant) return fail("deep link missing code/state");

  // Not to an engine being stopped, nor to one whose connect has not finished; and no
  // stop ends the engine while the code is on its way.
  auto posting = state.connects->begin_sign_in(arrival);
  if (!posting) return std::move(posting).take_error();
  auto api_base = current_api_base(state);
  if (!api_base) return std::move(api_base).take_error();
  const std::string base = without_trailing_slashes(*api_base);
  // After a crash or a stop another program may hold a port of this machine, at any spelling of it.
  const auto route = checked_sign_in_route(state, base, "the sign-in code was not sent");
  if (!route) return fail(route.error());

  const auto reply_text = post_desktop_complete(base, *route, *grant);
  if (!reply_text) return fail(reply_text.error());
  const auto session = read_complete_reply(*reply_text);
  if (!session) return fail(session.error());
  // The web view cannot be held to an address: it looks the host up itself, so the
  // route is judged again just before it goes there.
  if (const auto still = checked_sign_in_route(state, base, "the session was not opened"); !still) {
    return fail(still.error());
  }
  return PostedSignIn{base + "/auth/desktop/session?token=" + percent_encode_component(session->token) +
                          "&next=" + percent_encode_component(session->next_url),
                      std::move(*posting)};
}

struct SignInJob {
  DeepLinkWindowActions actions;
  std::string link_text;
  std::shared_ptr<RemoteState> state;
  LinePrinter print_line;
  LinkArrival arrival;
};

void oauth_thread_main(const SignInJob& job) {
  // An exception leaving a thread would end the whole application.
  try {
    complete_desktop_oauth(job.actions, job.link_text, *job.state, job.print_line, job.arrival);
  } catch (...) {
    job.print_line(kOauthFailedPrefix + exception_text(std::current_exception()));
  }
}

void queue_sign_in(const DeepLinkListenerData& listener, std::string link_text) {
  SignInJob job{listener.actions, std::move(link_text), listener.state, listener.print_line,
                listener.state->connects->arrive()};
  auto queued = listener.sign_ins->push([job = std::move(job)] { oauth_thread_main(job); });
  if (!queued) listener.print_line(kOauthFailedPrefix + "cannot start a sign-in thread: " + queued.error());
}

}  // namespace

bool is_sign_in_done_link(const url::Url& link) { return matches_auth_path(link, "done"); }

bool is_sign_in_callback_link(const url::Url& link) { return matches_auth_path(link, "callback"); }

std::string percent_encode_component(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  encoded.reserve(text.size());
  for (const char c : text) {
    if (kUnreserved.contains(c)) {
      encoded.push_back(c);
      continue;
    }
    const auto byte = static_cast<unsigned char>(c);
    encoded.push_back('%');
    encoded.push_back(kHex[byte >> 4]);
    encoded.push_back(kHex[byte & 0x0F]);
  }
  return encoded;
}

DeepLinkAction deep_link_action(std::string_view link_text) {
  if (!link_text.starts_with(kSchemePrefix)) return DeepLinkAction::Nothing;
  const auto link = url::parse(link_text);
  const bool done = link && link->scheme() == kScheme && is_sign_in_done_link(*link);
  return done ? DeepLinkAction::FocusMainWindow : DeepLinkAction::CompleteSignIn;
}

sys::Command desktop_complete_command(std::string_view base, const PinnedRoute& route, std::string body) {
  sys::Command command = curl_command({"-sS",
                                       "-X", "POST",
                                       "-H", "Content-Type: application/json",
                                       "-H", "Accept: application/json",
                                       "--noproxy", "*",
                                       "--connect-timeout", "5",
                                       "--max-time", "30",
                                       "--data-binary", "@-"});
  command.args.insert(command.args.end(), route.curl_args.begin(), route.curl_args.end());
  command.args.push_back(std::string(base) + "/auth/desktop/complete");
  remove_proxy_variables(command);
  command.stdin_spec = sys::Stdin::from_bytes(std::move(body));
  command.stdout_spec = sys::Output::capture(kMaxCompleteReplyBytes);
  command.stderr_spec = sys::Output::capture();
  return command;
}

Result<std::string> exchange_desktop_oauth(const std::string& link_text, RemoteState& state,
                                           LinkArrival arrival) {
  auto exchanged = exchange_while_posting(link_text, state, arrival);
  if (!exchanged) return std::move(exchanged).take_error();
  return std::move(exchanged->session_address);
}

void complete_desktop_oauth(const DeepLinkWindowActions& actions, const std::string& link_text,
                            RemoteState& state, const LinePrinter& print_line, LinkArrival arrival) {
  auto exchanged = exchange_while_posting(link_text, state, arrival);
  if (!exchanged) {
    print_line(kOauthFailedPrefix + exchanged.error());
    return;
  }
  // Without the logs folder the line lands in ./connection.log.
  const auto logs_dir = engine_logs_dir(state);
  (void)append_connection_log(logs_dir ? *logs_dir : std::filesystem::path(),
                              "desktop oauth complete → session handoff");
  // A stop waits until the session page's navigation is queued on the main thread,
  // ahead of whatever the stop's reconnect queues there.
  (void)actions.navigate_main_window(std::move(exchanged->session_address));
}

void handle_deep_link_event(const DeepLinkListenerData& listener, std::string_view payload_json) {
  auto links = parse_payload(payload_json);
  if (!links) return;
  if (links->size() > kMaxLinksPerHandOver) {
    listener.print_line("harlune-desktop: deep links: kept the first " + std::to_string(kMaxLinksPerHandOver) +
                        " of " + std::to_string(links->size()) + ", dropped " +
                        std::to_string(links->size() - kMaxLinksPerHandOver));
    links->erase(links->begin() + kMaxLinksPerHandOver, links->end());
  }
  for (const url::Url& link : *links) {
    listener.print_line("harlune-desktop: deep link " + redact_url_secrets(link));
    switch (deep_link_action(link.href())) {
      case DeepLinkAction::Nothing: break;
      case DeepLinkAction::FocusMainWindow: listener.actions.focus_main_window(); break;
      case DeepLinkAction::CompleteSignIn: queue_sign_in(listener, link.href()); break;
    }
  }
}

std::function<void(std::string_view payload_json)> deep_link_listener(
    std::shared_ptr<const DeepLinkListenerData> listener) {
  return [listener = std::move(listener)](std::string_view payload_json) {
    handle_deep_link_event(*listener, payload_json);
  };
}

}  // namespace harlune::remote
