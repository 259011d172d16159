#include "sys/process/tree_keeper.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "base/text.hpp"
#include "sys/os_error.hpp"

namespace harlune::sys {
namespace {

namespace fs = std::filesystem;

// The keeper answers once it has started the program, which takes it about as long as a spawn.
constexpr auto kReportLimit = std::chrono::seconds(10);
constexpr std::size_t kReportLimitBytes = 4096;
// The keeper's SIGKILL rounds and its own exit, after the grace.
constexpr auto kKeeperEndLimit = std::chrono::seconds(2);
constexpr auto kReapLimit = std::chrono::seconds(1);

Result<std::string> keeper_program() {
  std::error_code error;
  const fs::path exe = fs::read_symlink("/proc/self/exe", error);
  if (error) return fail("cannot find the running executable: " + error.message());
  return (exe.parent_path() / kTreeKeeperName).string();
}

// One line from the keeper: "started <pid>" or "failed <text>"; empty when it ended or went silent first.
std::string read_report(int socket) {
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + kReportLimit;
  while (line.size() < kReportLimitBytes && line.find('\n') == std::string::npos) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return {};
    pollfd watch{socket, POLLIN, 0};
    const int ready = ::poll(&watch, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno != EINTR) return {};
    if (ready <= 0) continue;
    char bytes[512];
    const ssize_t count = ::recv(socket, bytes, sizeof bytes, 0);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return {};
    line.append(bytes, static_cast<std::size_t>(count));
  }
  const auto end = line.find('\n');
  return end == std::string::npos ? std::string() : line.substr(0, end);
}

std::optional<pid_t> started_pid(std::string_view report) {
  constexpr std::string_view kStarted = "started ";
  if (!report.starts_with(kStarted)) return std::nullopt;
  report.remove_prefix(kStarted.size());
  const auto pid = parse_decimal<pid_t>(report);
  if (!pid || *pid <= 0) return std::nullopt;
  return pid;
}

// Waits for a keeper whose lifeline is closed to end its tree and exit; one that
// hangs is ended itself, and what it kept is left to the system.
std::optional<ExitStatus> end_keeper(Child& keeper) {
  auto status = keeper.wait_for(kTreeGracePeriod + kKeeperEndLimit);
  if (!status || !*status) {
    (void)keeper.signal(SIGKILL);
    status = keeper.wait_for(kReapLimit);
  }
  if (!status || !*status) return std::nullopt;
  return **status;
}

}  // namespace

Result<KeptTree> KeptTree::start(const Command& command) {
  auto keeper_path = keeper_program();
  if (!keeper_path) return std::move(keeper_path).take_error();
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
    return fail(command.program + ": " + os_error_text(errno));
  }
  UniqueFd ours(ends[0]);
  UniqueFd keepers(ends[1]);

  Command keeper{
      .program = *keeper_path,
      .args = {"--", command.program},
      .env_changes = command.env_changes,
      .stdin_spec = Stdin::from_fd(keepers.get()),
      .stdout_spec = command.stdout_spec,
      .stderr_spec = command.stderr_spec,
      // Out of this process's group, so a signal to it (Ctrl+C) does not reach the tree.
      .own_process_group = true,
  };
  keeper.args.insert(keeper.args.end(), command.args.begin(), command.args.end());
  auto started = spawn(keeper);
  if (!started) return fail("start " + std::string(kTreeKeeperName) + ": " + started.error());
  keepers.reset();

  const std::string report = read_report(ours.get());
  if (const auto program = started_pid(report)) return KeptTree(std::move(*started), *program, std::move(ours));
  // Whatever it started ends with it, as at any stop.
  ours.reset();
  (void)end_keeper(*started);
  constexpr std::string_view kFailed = "failed ";
  if (report.starts_with(kFailed)) return fail(report.substr(kFailed.size()));
  return fail("start " + std::string(kTreeKeeperName) + ": it ended without starting " + command.program);
}

std::optional<ExitStatus> KeptTree::end() {
  lifeline_.reset();
  return end_keeper(keeper_);
}

}  // namespace harlune::sys
