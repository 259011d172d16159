#pragma once
// Pieces of the platform's window tests: values that arrive from pages and servers,
// checks that count their failures, and real X input.

#include <httplib.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/app.hpp"

extern char** environ;

namespace harlune::testing {

// Generous: only a hung run may hit it.
inline constexpr auto kPatience = std::chrono::seconds(60);

// Serves `server` on a free port of 127.0.0.1 from a thread of its own: the port, or 0 when it cannot listen.
inline int serve_on_loopback(httplib::Server& server) {
  const int port = server.bind_to_any_port("127.0.0.1");
  if (port <= 0) {
    std::fprintf(stderr, "FAIL - cannot listen on 127.0.0.1\n");
    return 0;
  }
  std::thread([&server] { server.listen_after_bind(); }).detach();
  return port;
}

// A hung run must still end.
inline void end_the_run_if_it_hangs() {
  std::thread([] {
    std::this_thread::sleep_for(std::chrono::minutes(5));
    std::fprintf(stderr, "FAIL - the test hung\n");
    _exit(2);
  }).detach();
}

// Values arriving from pages, callbacks and the HTTP server, by key, in order.
class Mailbox {
 public:
  void put(const std::string& key, std::string value) {
    {
      std::lock_guard lock(mutex_);
      values_[key].push_back(std::move(value));
    }
    arrived_.notify_all();
  }
  std::optional<std::string> take(const std::string& key) {
    std::unique_lock lock(mutex_);
    if (!arrived_.wait_for(lock, kPatience, [&] { return !values_[key].empty(); })) return std::nullopt;
    auto value = std::move(values_[key].front());
    values_[key].pop_front();
    return value;
  }
  std::size_t count(const std::string& key) {
    std::lock_guard lock(mutex_);
    return values_[key].size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::map<std::string, std::deque<std::string>> values_;
};

inline std::string shown(const std::optional<std::string>& value) {
  return value ? "\"" + *value + "\"" : "nothing";
}

class Checks {
 public:
  void expect(bool ok, const std::string& what, const std::string& detail = "") {
    std::lock_guard lock(mutex_);
    std::fprintf(stderr, "%s - %s%s\n", ok ? "ok" : "FAIL", what.c_str(), ok ? "" : detail.c_str());
    if (!ok) ++failures_;
  }
  void expect_eq(const std::optional<std::string>& actual, const std::string& expected, const std::string& what) {
    expect(actual == expected, what, " (got " + shown(actual) + ", want \"" + expected + "\")");
  }
  void expect_has(const std::optional<std::string>& actual, const std::string& part, const std::string& what) {
    expect(actual && actual->find(part) != std::string::npos, what,
           " (got " + shown(actual) + ", want it to contain \"" + part + "\")");
  }
  int failures() {
    std::lock_guard lock(mutex_);
    return failures_;
  }

 private:
  std::mutex mutex_;
  int failures_ = 0;
};

// The pages' test_report(step, value): puts `value` into `mail` under `step`. False for any other command.
inline bool dispatch_test_report(Mailbox& mail, platform::Invocation& invocation) {
  if (invocation.command() != "test_report") return false;
  auto step = invocation.string_arg("step");
  auto value = invocation.string_arg("value");
  if (!step || !value) {
    invocation.reject("test_report needs step and value");
    return true;
  }
  mail.put(*step, *value);
  invocation.resolve("null");
  return true;
}

// Runs xdotool (real X input) with the arguments; true when it succeeded. Its window
// search dies on a window that vanishes meanwhile (a closing dialog), so it is retried.
inline bool xdotool(std::vector<std::string> args) {
  args.insert(args.begin(), "xdotool");
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  for (int attempt = 0; attempt < 5; ++attempt) {
    pid_t pid = 0;
    if (posix_spawnp(&pid, "xdotool", nullptr, nullptr, argv.data(), environ) != 0) return false;
    int status = 0;
    if (waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
  }
  return false;
}

}  // namespace harlune::testing
