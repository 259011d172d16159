// A small gateway for tests and demos: it follows the engine's launch contract,
// answers the endpoints the shell uses, misbehaves on request (STAND_IN_*
// variables, see README.md) and records what it saw.

#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "base/json.hpp"
#include "recorder.hpp"
#include "web_pages.hpp"

namespace harlune::stand_in {
namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void setting_error(const std::string& message) {
  std::cerr << "stand-in-engine: " << message << "\n";
  std::exit(2);
}

std::string env_or(const char* name, const std::string& fallback) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : fallback;
}

std::optional<long> env_number(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  char* end = nullptr;
  const long number = std::strtol(value, &end, 10);
  if (*end != '\0' || number < 0) setting_error(std::string(name) + " must be a whole number of at least 0");
  return number;
}

bool env_flag(const char* name) {
  const std::string value = env_or(name, "");
  return !value.empty() && value != "0";
}

struct Settings {
  std::string host;
  int port = 0;
  std::string instance_token;
  long listen_delay_ms = 0;
  std::string listen_when;  // a file whose existence opens the port; empty: none
  long bootstrap_delay_ms = 0;
  int bootstrap_status = 200;
  std::optional<long> exit_after_ms;
  bool never_listen = false;
  bool spawn_worker = false;
  bool ignore_sigterm = false;
  int complete_status = 200;
  std::optional<std::string> complete_body;
  std::optional<long> render_delay_ms;
  long complete_delay_ms = 0;
  long complete_padding = 0;
  long identity_delay_ms = 0;
  bool leave_group = false;
  std::optional<long> exit_at_start;
  std::string page_script;  // a file the pages load from /__e2e/scenario.js; empty: none
  std::optional<long> flood_mib;
};

Settings read_settings() {
  Settings s;
  s.host = env_or("HARLUNE_SERVER_HOST", "127.0.0.1");
  // The shell passes IPv6 hosts in URL form.
  if (s.host.size() > 2 && s.host.front() == '[' && s.host.back() == ']') s.host = s.host.substr(1, s.host.size() - 2);
  const auto port = env_number("HARLUNE_SERVER_PORT");
  if (!port || *port < 1 || *port > 65535) setting_error("HARLUNE_SERVER_PORT must be a port number");
  s.port = static_cast<int>(*port);
  s.instance_token = env_or("HARLUNE_SERVER_DESKTOP_INSTANCE_TOKEN", "");
  s.listen_delay_ms = env_number("STAND_IN_LISTEN_DELAY_MS").value_or(0);
  s.listen_when = env_or("STAND_IN_LISTEN_WHEN", "");
  s.bootstrap_delay_ms = env_number("STAND_IN_BOOTSTRAP_DELAY_MS").value_or(0);
  s.bootstrap_status = static_cast<int>(env_number("STAND_IN_BOOTSTRAP_STATUS").value_or(200));
  s.exit_after_ms = env_number("STAND_IN_EXIT_AFTER_MS");
  s.never_listen = env_flag("STAND_IN_NEVER_LISTEN");
  s.spawn_worker = env_flag("STAND_IN_SPAWN_WORKER");
  s.ignore_sigterm = env_flag("STAND_IN_IGNORE_SIGTERM");
  s.complete_status = static_cast<int>(env_number("STAND_IN_COMPLETE_STATUS").value_or(200));
  if (const char* body = std::getenv("STAND_IN_COMPLETE_BODY")) s.complete_body = body;
  const std::string render = env_or("STAND_IN_RENDER_DELAY_MS", "300");
  if (render != "never") s.render_delay_ms = env_number("STAND_IN_RENDER_DELAY_MS").value_or(300);
  s.complete_delay_ms = env_number("STAND_IN_COMPLETE_DELAY_MS").value_or(0);
  s.complete_padding = env_number("STAND_IN_COMPLETE_PADDING").value_or(0);
  s.identity_delay_ms = env_number("STAND_IN_IDENTITY_DELAY_MS").value_or(0);
  s.leave_group = env_flag("STAND_IN_LEAVE_GROUP");
  s.exit_at_start = env_number("STAND_IN_EXIT_AT_START");
  s.page_script = env_or("STAND_IN_PAGE_SCRIPT", "");
  s.flood_mib = env_number("STAND_IN_FLOOD_MIB");
  return s;
}

Json request_json(const httplib::Request& request, const httplib::Response& response) {
  Json headers = Json::object();
  for (const auto& [name, value] : request.headers) headers[lossy_utf8(name)] = lossy_utf8(value);
  return Json{{"event", "request"},
              {"method", request.method},
              {"path", lossy_utf8(request.path)},
              {"target", lossy_utf8(request.target)},
              {"headers", std::move(headers)},
              {"body", lossy_utf8(request.body)},
              {"status", response.status}};
}

// A child that shares the engine's process group and its listening socket, as
// a real engine's worker would; it lives until it is signalled.
void spawn_worker(Recorder& recorder) {
  const pid_t pid = ::fork();
  if (pid < 0) {
    std::perror("stand-in-engine: fork worker");
    return;
  }
  if (pid == 0) {
    recorder.record(Json{{"event", "worker"}, {"pid", ::getpid()}, {"pgid", ::getpgrp()}});
    for (;;) ::pause();
  }
}

// Moves out of the process group it was started in, as an engine that detaches
// itself would: into a new session when it may, else into its parent's group.
void leave_process_group(Recorder& recorder) {
  if (::setsid() < 0 && ::setpgid(0, ::getpgid(::getppid())) != 0) {
    std::perror("stand-in-engine: leave the process group");
    std::exit(1);
  }
  recorder.record(Json{{"event", "left_group"}, {"pid", ::getpid()}, {"pgid", ::getpgrp()}, {"sid", ::getsid(0)}});
}

void exit_later(Recorder& recorder, long delay_ms) {
  std::thread([&recorder, delay_ms] {
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
    recorder.record(Json{{"event", "exit"}, {"pid", ::getpid()}});
    std::_Exit(0);
  }).detach();
}

// Lines that say how long they are, so a reader can tell a whole one from a cut one.
std::string flood_lines(unsigned long& next_line, std::size_t at_least) {
  std::string block;
  while (block.size() < at_least) {
    std::string line = "stand-in flood line " + std::to_string(next_line) + " of ";
    const std::size_t length = 64 + (next_line * 7919) % 200;  // longer than the words before the x
    line += std::to_string(length) + " bytes ";
    line.append(length - line.size() - 1, 'x');
    block += line + '\n';
    ++next_line;
  }
  return block;
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

// Writes to standard output and error without pause until it is ended, as a
// runaway engine would; records once `mib` MiB have gone to each.
void flood(Recorder& recorder, long mib) {
  std::thread([&recorder, mib] {
    const std::size_t goal = static_cast<std::size_t>(mib) << 20;
    std::size_t written = 0;
    unsigned long next_line = 0;
    bool recorded = false;
    for (;;) {
      const std::string block = flood_lines(next_line, 64 * 1024);
      if (!write_all(STDOUT_FILENO, block) || !write_all(STDERR_FILENO, block)) {
        recorder.record(Json{{"event", "flood_failed"}, {"errno", errno}});
        return;
      }
      written += block.size();
      if (written >= goal && !recorded) {
        recorder.record(Json{{"event", "flooded"}, {"mib", mib}});
        recorded = true;
      }
    }
  }).detach();
}

// How many POSTs to /auth/desktop/complete are held back by STAND_IN_COMPLETE_DELAY_MS now.
using HeldCompletes = std::atomic<long>;

void add_routes(httplib::Server& server, const Settings& settings, Clock::time_point started, Recorder& recorder,
                HeldCompletes& held_completes) {
  const auto json_reply = [](httplib::Response& response, int status, const Json& body) {
    response.status = status;
    response.set_content(to_json_text(body), "application/json");
  };

  server.Get("/api/desktop/identity", [&settings, json_reply](const httplib::Request& request,
                                                               httplib::Response& response) {
    std::this_thread::sleep_for(std::chrono::milliseconds(settings.identity_delay_ms));
    const bool matches = !settings.instance_token.empty() &&
                         request.get_header_value("X-Harlune-Instance-Token") == settings.instance_token;
    if (matches) {
      json_reply(response, 200, Json{{"engine", "stand-in"}, {"pid", ::getpid()}});
    } else {
      json_reply(response, 401, Json{{"error", "instance token mismatch"}});
    }
  });

  server.Get("/webui/bootstrap", [&settings, started, json_reply](const httplib::Request&,
                                                                   httplib::Response& response) {
    const auto up_for = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
    if (up_for.count() < settings.bootstrap_delay_ms) {
      json_reply(response, 503, Json{{"ready", false}});
    } else {
      json_reply(response, settings.bootstrap_status, Json{{"ready", settings.bootstrap_status == 200}});
    }
  });

  server.Post("/auth/desktop/complete", [&settings, &recorder, &held_completes, json_reply](
                                             const httplib::Request& request, httplib::Response& response) {
    if (settings.complete_delay_ms > 0) {
      // A test learns that the POST has arrived while its answer is still to come.
      recorder.record(Json{{"event", "complete_held"}, {"ms", settings.complete_delay_ms}});
      ++held_completes;
      std::this_thread::sleep_for(std::chrono::milliseconds(settings.complete_delay_ms));
      --held_completes;
    }
    if (settings.complete_body) {
      response.status = settings.complete_status;
      response.set_content(*settings.complete_body, "application/json");
      return;
    }
    const Json body = Json::parse(request.body, nullptr, false);
    if (!body.is_object() || !body.contains("code") || !body["code"].is_string()) {
      json_reply(response, 400, Json{{"error", "expected a JSON object with code and state"}});
      return;
    }
    json_reply(response, settings.complete_status,
               Json{{"token", "session-" + body["code"].get<std::string>()}, {"next_url", "/"}});
    // Blanks after the JSON: still a valid reply, only a longer one.
    response.body.append(static_cast<std::size_t>(settings.complete_padding), ' ');
  });

  const bool with_scenario = !settings.page_script.empty();
  server.Get("/auth/desktop/session", [&settings, with_scenario](const httplib::Request&,
                                                                 httplib::Response& response) {
    response.set_content(session_page(settings.render_delay_ms, with_scenario), "text/html; charset=utf-8");
  });

  // End-to-end tests script the pages from a file, read again at every request so
  // a test may change it; the script reports back here, and the record keeps the body.
  server.Get(kScenarioPath, [&settings](const httplib::Request&, httplib::Response& response) {
    std::ifstream file(settings.page_script, std::ios::binary);
    std::ostringstream text;
    if (!file || !(text << file.rdbuf())) {
      response.status = 404;
      response.set_content("cannot read STAND_IN_PAGE_SCRIPT " + settings.page_script, "text/plain");
      return;
    }
    response.set_header("Cache-Control", "no-store");
    response.set_content(text.str(), "text/javascript; charset=utf-8");
  });
  server.Post("/__e2e/report", [](const httplib::Request&, httplib::Response& response) { response.status = 204; });
  // A scenario asks this to act while a sign-in's POST is under way.
  server.Get("/__e2e/complete-held", [&held_completes, json_reply](const httplib::Request&,
                                                                   httplib::Response& response) {
    response.set_header("Cache-Control", "no-store");
    json_reply(response, 200, Json{{"held", held_completes.load()}});
  });

  // Everything else is the Web UI, whatever the path, as a single-page app serves it.
  server.Get(R"(/.*)", [&settings, with_scenario](const httplib::Request&, httplib::Response& response) {
    response.set_content(webui_page(settings.render_delay_ms, with_scenario), "text/html; charset=utf-8");
  });
}

}  // namespace

int run() {
  const auto started = Clock::now();
  const Settings settings = read_settings();
  Recorder recorder(env_or("STAND_IN_RECORD", ""));
  recorder.record(Json{{"event", "start"},
                       {"pid", ::getpid()},
                       {"pgid", ::getpgrp()},
                       {"ppid", ::getppid()},
                       {"env", environment_json()}});
  if (settings.ignore_sigterm) std::signal(SIGTERM, SIG_IGN);
  if (settings.exit_at_start) {
    std::cerr << "stand-in-engine: exiting at start with status " << *settings.exit_at_start
              << " (STAND_IN_EXIT_AT_START)" << std::endl;
    return static_cast<int>(*settings.exit_at_start);
  }
  if (settings.leave_group) leave_process_group(recorder);

  if (settings.never_listen) {
    if (settings.exit_after_ms) exit_later(recorder, *settings.exit_after_ms);
    for (;;) ::pause();
  }

  // A slow starter, like an engine that loads a lot before it opens its port.
  std::this_thread::sleep_for(std::chrono::milliseconds(settings.listen_delay_ms));
  // A starter that a test lets listen at the moment it chooses.
  while (!settings.listen_when.empty() && !std::filesystem::exists(settings.listen_when)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }

  HeldCompletes held_completes{0};
  httplib::Server server;
  // Plain address reuse, without the library's SO_REUSEPORT default, so a second
  // engine on a taken port fails as a real one would.
  server.set_socket_options([](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
  });
  add_routes(server, settings, started, recorder, held_completes);
  // Recorded before the answer is written, so whoever got the answer finds the request in the record.
  server.set_post_routing_handler([&recorder](const httplib::Request& request, httplib::Response& response) {
    recorder.record(request_json(request, response));
  });

  if (!server.bind_to_port(settings.host, settings.port)) {
    recorder.record(Json{{"event", "bind_failed"}, {"pid", ::getpid()}});
    std::cerr << "stand-in-engine: cannot listen on " << settings.host << " port " << settings.port << "\n";
    return 1;
  }
  // Forked before any thread exists, after the bind so the worker holds the port too.
  if (settings.spawn_worker) spawn_worker(recorder);
  if (settings.exit_after_ms) exit_later(recorder, *settings.exit_after_ms);
  if (settings.flood_mib) flood(recorder, *settings.flood_mib);
  recorder.record(Json{{"event", "listening"}, {"pid", ::getpid()}, {"port", settings.port}});
  return server.listen_after_bind() ? 0 : 1;
}

}  // namespace harlune::stand_in

int main() { return harlune::stand_in::run(); }
