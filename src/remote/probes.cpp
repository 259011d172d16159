/*
 * Builds and runs curl commands that probe the gateway. curl_command puts fixed leading options
 * before the caller's arguments, and each probe builder adds its own timeouts, headers and proxy
 * handling. engine_answers_identity and probe_http_status then run the commands and read the
 * status code curl prints on standard output. Each probe discards the body through -o /dev/null
 * and captures stdout and stderr.
 */
#include "remote/probes.hpp"

#include <array>
#include <iterator>

#include "base/json.hpp"
#include "base/text.hpp"

namespace harlune::remote {
namespace {

constexpr const char* kCurl = "/usr/bin/curl";
constexpr std::array<const char*, 6> kProxyVariables = {"ALL_PROXY",  "all_proxy",  "HTTP_PROXY",
                                                        "HTTPS_PROXY", "http_proxy", "https_proxy"};

// Decodes curl's -w output lossily and trims it, so "200\n" compares equal to "200".
std::string trimmed_text(std::string_view bytes) {
  return std::string(trim_unicode_white_space(lossy_utf8(bytes)));
}

}  // namespace

sys::Command curl_command(std::vector<std::string> args) {
  sys::Command command;
  command.program = kCurl;
  command.args = {"-q", "--globoff"};
  command.args.insert(command.args.end(), std::make_move_iterator(args.begin()), std::make_move_iterator(args.end()));
  return command;
}

void remove_proxy_variables(sys::Command& command) {
  for (const char* name : kProxyVariables) command.env_changes.emplace_back(name, std::nullopt);
}

std::string without_trailing_slashes(std::string_view base) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  return std::string(base);
}

sys::Command identity_probe_command(std::string_view base, std::string_view instance_token,
                                    const PinnedRoute& route) {
  // -H @- makes curl read the header from standard input, which stdin_spec supplies below.
  // --noproxy "*" together with the removed variables keeps the token off any proxy. The 1 s
  // connect and 2 s total limits keep a dead listener from stalling the caller.
  sys::Command command = curl_command({"-sS", "-o", "/dev/null", "-w", "%{http_code}", "--noproxy", "*",
                                       "--connect-timeout", "1", "--max-time", "2", "-H", "@-"});
  // The route's pinning arguments follow the fixed options; for an IP host there are none.
  command.args.insert(command.args.end(), route.curl_args.begin(), route.curl_args.end());
  command.args.push_back(without_trailing_slashes(base) + "/api/desktop/identity");
  remove_proxy_variables(command);
  command.stdin_spec = sys::Stdin::from_bytes("X-Harlune-Instance-Token: " + std::string(instance_token) + "\n");
  command.stdout_spec = sys::Output::capture();
  command.stderr_spec = sys::Output::capture();
  return command;
}

bool engine_answers_identity(std::string_view base, std::string_view instance_token, const PinnedRoute& route) {
  const auto completed = sys::run(identity_probe_command(base, instance_token, route));
  // A failed start, a nonzero exit or any other status all give false. For example, a 401 from a
  // foreign gateway is not an answer from this installation.
  return completed && completed->status.success() && trimmed_text(completed->stdout_text) == "200";
}

sys::Command http_status_probe_command(std::string_view url, bool direct) {
  // Uses longer limits than the identity probe (3 s to connect, 5 s in all). Standard input is
  // null because no header is read from it.
  sys::Command command = curl_command({"-sS", "-o", "/dev/null", "-w", "%{http_code}", "--connect-timeout", "3",
                                       "--max-time", "5", "-H", "Accept: application/json"});
  if (direct) {
    command.args.insert(command.args.end(), {"--noproxy", "*"});
    remove_proxy_variables(command);
  }
  command.args.emplace_back(url);
  command.stdin_spec = sys::Stdin::null();
  command.stdout_spec = sys::Output::capture();
  command.stderr_spec = sys::Output::capture();
  return command;
}

Result<void> probe_http_status(std::string_view url, bool direct) {
  const sys::Command probe = http_status_probe_command(url, direct);
  const auto completed = sys::run(probe);
  // A curl that cannot start is reported apart from any HTTP code.
  if (!completed) return fail("curl probe failed to start: " + sys::start_failure_text(probe, completed.error()));
  const std::string code = trimmed_text(completed->stdout_text);
  if (code == "200" || code == "401" || code == "403") return {};
  const std::string err = trimmed_text(completed->stderr_text);
  // Curl prints 000 when no HTTP answer arrived, and stderr then says why. For example, code "000"
  // with stderr "E" gives "HTTP 000 (E)", while 404 gives just "HTTP 404".
  if ((code == "000" || code.empty()) && !err.empty()) return fail("HTTP " + code + " (" + err + ")");
  return fail("HTTP " + code);
}

}  // namespace harlune::remote
