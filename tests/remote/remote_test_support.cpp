#include "remote_test_support.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace harlune::remote::testing {

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "harlune-remote-XXXXXX").string();
  // mkdtemp replaces the trailing XXXXXX in place, so afterwards pattern holds the folder it
  // created.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The error_code form of remove_all keeps the destructor from throwing.
  fs::remove_all(path_, ignored);
}

// The prior value of each name is saved before it is changed. Restoring happens in reverse, so
// when a name is listed twice, the value it had before the first change, saved first, is put back
// last.
ScopedEnv::ScopedEnv(const EnvChanges& changes) {
  for (const auto& [name, value] : changes) {
    const char* previous = std::getenv(name.c_str());
    saved_.emplace_back(name, previous ? std::optional<std::string>(previous) : std::nullopt);
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
}

ScopedEnv::~ScopedEnv() {
  for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
    if (it->second) {
      ::setenv(it->first.c_str(), it->second->c_str(), 1);
    } else {
      ::unsetenv(it->first.c_str());
    }
  }
}

mode_t file_mode(const fs::path& path) {
  struct stat info {};
  // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the file
  // type bits.
  if (::stat(path.c_str(), &info) != 0) return 07777;
  return info.st_mode & 07777;
}

mode_t current_umask() {
  // The umask can only be read by setting it, so it is set to 0 and put back at once.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  // An unopened file yields no characters, so a missing file reads as an empty string; recorded
  // relies on this.
  text << in.rdbuf();
  return text.str();
}

void write_text(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  // The condition is always tried at least once, and between tries the loop sleeps 20 ms.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

namespace {

bool task_running(const fs::path& stat_file) {
  const std::string stat = read_text(stat_file);
  // The state follows the command name, which is in parentheses.
  const auto close = stat.rfind(')');
  if (close == std::string::npos || close + 2 >= stat.size()) return false;
  const char state = stat[close + 2];
  // Z is a zombie and X is dead; a missing or empty stat file counts as not running.
  return state != 'Z' && state != 'X';
}

}  // namespace

bool process_alive(pid_t pid) {
  // Every thread counts: a killed process whose leader is already a zombie may
  // still have threads on their way out, and cannot be reaped until they are gone.
  std::error_code error;
  // If the process is gone, the iterator takes the error and yields nothing, so the answer is
  // false.
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    if (task_running(task.path() / "stat")) return true;
  }
  return false;
}

std::vector<pid_t> live_group_members(pid_t pgid) {
  std::vector<pid_t> members;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = std::stoi(name);
    // A process that exits between the listing and getpgid gets -1, which matches no real group,
    // so it is skipped.
    if (::getpgid(pid) == pgid && process_alive(pid)) members.push_back(pid);
  }
  return members;
}

std::vector<pid_t> children_of(pid_t pid) {
  std::vector<pid_t> children;
  std::error_code error;
  // Each thread has its own children file listing what that thread forked, so all threads are read
  // to get every child.
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    std::istringstream listed(read_text(task.path() / "children"));
    for (pid_t child; listed >> child;) children.push_back(child);
  }
  return children;
}

namespace {

fs::path write_wrapper(const TempDir& dir, const std::string& name, const std::string& before_engine) {
  const fs::path script = dir / name;
  write_text(script, "#!/bin/sh\n" + before_engine + "exec '" + kStandInEngine + "'\n");
  fs::permissions(script, fs::perms::owner_all);
  return script;
}

}  // namespace

std::vector<EngineTreeCase> engine_tree_cases(const TempDir& dir) {
  const std::string sleeper_pid = (dir / "sleeper.pid").string();
  // echo writes the pid followed by a newline; engine_tree_pids waits for that newline before
  // parsing.
  const std::string sleeper = "setsid sleep 1001 </dev/null >/dev/null 2>&1 & echo $! >'" + sleeper_pid + "'";
  const fs::path session_leader = write_wrapper(dir, "session-leader.sh", sleeper + "\n");
  // The parentheses run the sleeper in a subshell that exits right away, so sleep loses its
  // parent.
  const fs::path orphan = write_wrapper(dir, "orphan.sh", "( " + sleeper + " )\n");
  // Only the first four cases expect a worker. The wrapper cases pass their script through
  // HARLUNE_SIDECAR and expect only the sleeper.
  return {
      {"worker that outlives its engine", {{"STAND_IN_SPAWN_WORKER", "1"}}, true},
      {"engine and worker that ignore SIGTERM", {{"STAND_IN_SPAWN_WORKER", "1"}, {"STAND_IN_IGNORE_SIGTERM", "1"}}, true},
      {"engine that leaves its session and starts a worker",
       {{"STAND_IN_LEAVE_GROUP", "1"}, {"STAND_IN_SPAWN_WORKER", "1"}}, true},
      {"the same, ignoring SIGTERM",
       {{"STAND_IN_LEAVE_GROUP", "1"}, {"STAND_IN_SPAWN_WORKER", "1"}, {"STAND_IN_IGNORE_SIGTERM", "1"}}, true},
      {"wrapper that starts a session leader, then execs the engine", {{"HARLUNE_SIDECAR", session_leader.string()}},
       false, true},
      {"wrapper whose session leader lost its parent", {{"HARLUNE_SIDECAR", orphan.string()}}, false, true},
  };
}

std::vector<pid_t> engine_tree_pids(const EngineTreeCase& tree_case, const fs::path& record, const TempDir& dir) {
  // Pids are gathered in start order: the engine from the first listening line, then the worker,
  // then the sleeper. Any wait that times out (15 s by default) returns an empty list.
  const auto listening = wait_for_recorded(record, "listening");
  if (!listening) return {};
  std::vector<pid_t> pids{(*listening)["pid"].get<pid_t>()};
  if (tree_case.worker) {
    const auto worker = wait_for_recorded(record, "worker");
    if (!worker) return {};
    pids.push_back((*worker)["pid"]);
  }
  if (tree_case.sleeper) {
    const fs::path sleeper = dir / "sleeper.pid";
    if (!wait_until([&] { return read_text(sleeper).ends_with("\n"); })) return {};
    pids.push_back(std::stoi(read_text(sleeper)));
  }
  return pids;
}

std::vector<pid_t> kill_survivors(const std::vector<pid_t>& pids) {
  std::vector<pid_t> survivors;
  // Liveness is checked before the kill, so the list names only processes that were still running,
  // and a passing test gets it empty.
  for (const pid_t pid : pids) {
    if (!process_alive(pid)) continue;
    survivors.push_back(pid);
    ::kill(pid, SIGKILL);
  }
  return survivors;
}

std::uint16_t unused_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // A zeroed port lets bind take a free one from the kernel; once the socket is closed, another
  // process may take the port first.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("cannot find an unused port");
  }
  ::close(fd);
  return ntohs(address.sin_port);
}

std::vector<Json> recorded(const fs::path& record, const std::string& event) {
  std::vector<Json> lines;
  std::istringstream text(read_text(record));
  for (std::string line; std::getline(text, line);) {
    // Parsing without exceptions turns a bad line, such as a half-written last one, into a
    // non-object that is skipped.
    Json entry = Json::parse(line, nullptr, false);
    if (entry.is_object() && entry.value("event", "") == event) lines.push_back(std::move(entry));
  }
  return lines;
}

std::optional<Json> wait_for_recorded(const fs::path& record, const std::string& event) {
  if (!wait_until([&] { return !recorded(record, event).empty(); })) return std::nullopt;
  // The record is read again after the wait; front is the earliest line with that event.
  return recorded(record, event).front();
}

std::shared_ptr<RemoteState> make_state(const TempDir& dir, const std::string& api_base,
                                        const std::string& token) {
  // Only the logs folder is made, because tests read connection.log there; server.json is left to
  // the code under test.
  fs::create_directories(dir / "data" / "logs");  // setup creates it
  return std::make_shared<RemoteState>(
      RemoteStateInit{api_base, token, dir / "data" / "logs", dir / "data" / "server.json", "0.1.0-test"});
}

StandIn::StandIn(const EnvChanges& env, const fs::path& record, const std::vector<std::string>& run_as)
    : record_(record) {
  sys::Command command;
  command.program = kStandInEngine;
  if (!run_as.empty()) {
    command.program = run_as.front();
    command.args.assign(run_as.begin() + 1, run_as.end());
    command.args.push_back(kStandInEngine);
  }
  command.env_changes = env;
  command.env_changes.emplace_back("STAND_IN_RECORD", record.string());
  command.stdin_spec = sys::Stdin::null();
  command.own_process_group = true;
  auto child = sys::spawn(command);
  if (!child) throw std::runtime_error("cannot start the stand-in: " + child.error());
  child_ = std::move(*child);
}

// The results are ignored because the group may already have exited; wait reaps the child so no
// zombie outlives the test.
StandIn::~StandIn() {
  (void)child_->signal_group(SIGKILL);
  (void)child_->wait();
}

bool StandIn::wait_listening() {
  bool listening = false;
  wait_until([&] {
    listening = !recorded(record_, "listening").empty();
    return listening || !recorded(record_, "bind_failed").empty() || !process_alive(pid());
  });
  return listening;
}

}  // namespace harlune::remote::testing
