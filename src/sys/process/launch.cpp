/*
 * Starts a program in two stages. plan_launch checks the texts, builds the argument and
 * environment lists and resolves the executable while allocation is still allowed; fork_and_exec
 * then forks, and the child uses only prebuilt pointers. The child resets its signal state, may
 * make a new process group and request SIGTERM on parent death, installs the planned stdio, marks
 * other descriptors close-on-exec and calls execve. A close-on-exec pipe carries an errno back
 * when a step fails, and the parent reads it to learn whether exec succeeded.
 */
#include "sys/process/launch.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <linux/close_range.h>

#include <cerrno>
#include <string_view>

#include "sys/os_error.hpp"

extern char** environ;

namespace harlune::sys {
namespace {

// What execvp searches when PATH is unset.
constexpr std::string_view kDefaultSearchPath = "/bin:/usr/bin";

Error launch_failure(const std::string& program, int error_number) {
  return fail((program.empty() ? std::string("(empty program name)") : program) + ": " +
              os_error_text(error_number));
}

bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

bool is_executable_file(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
         ::faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) == 0;
}

// Like execvp: an empty PATH entry is the working directory, and a name found
// only without execute permission fails with EACCES rather than ENOENT.
Result<std::string> find_on_search_path(const std::string& name, std::string_view search_path) {
  // Starts as ENOENT and only ever changes to EACCES, so one existing but unusable match anywhere
  // outweighs every miss.
  int error_number = ENOENT;
  for (;;) {
    auto colon = search_path.find(':');
    std::string_view entry = search_path.substr(0, colon);
    // For PATH "/usr/bin::/bin" this tries /usr/bin/name, then name in the working directory, then
    // /bin/name.
    std::string candidate = entry.empty() ? name : std::string(entry) + "/" + name;
    if (is_executable_file(candidate)) return candidate;
    if (::access(candidate.c_str(), F_OK) == 0) error_number = EACCES;
    if (colon == std::string_view::npos) break;
    search_path.remove_prefix(colon + 1);
  }
  return launch_failure(name, error_number);
}

void apply_environment_change(std::vector<std::string>& environment, const std::string& name,
                              const std::optional<std::string>& value) {
  // Removes every NAME= entry, so duplicates inherited from environ cannot survive; a longer name
  // such as PATHX is left alone when the name is PATH.
  std::erase_if(environment, [&](const std::string& entry) {
    return entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 &&
           entry[name.size()] == '=';
  });
  // A nullopt value only unsets; otherwise the new entry is appended.
  if (value) environment.push_back(name + "=" + *value);
}

std::optional<std::string_view> environment_value(const std::vector<std::string>& environment,
                                                  std::string_view name) {
  for (const std::string& entry : environment) {
    std::string_view text = entry;
    if (text.size() > name.size() && text.substr(0, name.size()) == name &&
        text[name.size()] == '=') {
      return text.substr(name.size() + 1);
    }
  }
  return std::nullopt;
}

// From here on the child may only make async-signal-safe calls: this process has
// other threads, and one of them may have held the allocator's lock at the fork.
[[noreturn]] void report_and_exit(int report_fd, int error_number) {
  // The errno travels as the raw bytes of an int, which read_launch_report reassembles in the same
  // layout.
  const char* bytes = reinterpret_cast<const char*>(&error_number);
  size_t left = sizeof error_number;
  while (left > 0) {
    ssize_t written = ::write(report_fd, bytes, left);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) break;
    bytes += written;
    left -= static_cast<size_t>(written);
  }
  ::_exit(127);
}

// Leaves 0, 1, 2 alone and lets exec close everything else, including the report
// pipe, so the child never holds the application's sockets or files.
int mark_inherited_descriptors_close_on_exec() {
  // Marks every descriptor from 3 upward in one call; if that fails, each number below the soft
  // RLIMIT_NOFILE is marked one at a time, ignoring errors on unopened ones.
  if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return 0;
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return errno;
  for (rlim_t fd = 3; fd < limit.rlim_cur; ++fd) ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
  return 0;
}

[[noreturn]] void become_program(const LaunchPlan& plan, char* const* argv, char* const* envp,
                                 int report_fd, pid_t parent_pid) {
  // The mask and ignored signals survive exec; the launcher thread blocks all
  // signals, and the application may ignore SIGPIPE.
  sigset_t none;
  // Without this the program would start with every signal blocked, inherited from the launcher
  // thread.
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  ::sigaction(SIGPIPE, &default_action, nullptr);

  if (plan.own_process_group && ::setpgid(0, 0) != 0) report_and_exit(report_fd, errno);
  if (plan.terminate_with_parent) {
    if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0) report_and_exit(report_fd, errno);
    // The parent may have died before the request took effect.
    if (::getppid() != parent_pid) ::_exit(127);
  }
  // The sources are all 3 or above, so no dup2 onto 0, 1 or 2 overwrites a source still to be
  // copied.
  for (int target = 0; target < 3; ++target) {
    int source = plan.stdio[static_cast<size_t>(target)];
    if (source >= 0 && ::dup2(source, target) < 0) report_and_exit(report_fd, errno);
  }
  // Runs after dup2 so the new 0, 1 and 2 survive exec while the original sources and the report
  // pipe close with it.
  if (int error_number = mark_inherited_descriptors_close_on_exec()) {
    report_and_exit(report_fd, error_number);
  }
  ::execve(plan.executable.c_str(), argv, envp);
  report_and_exit(report_fd, errno);
}

std::vector<char*> pointers_to(const std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  // One extra slot for the null terminator that execve needs; the pointers stay valid only while
  // texts is unchanged.
  pointers.reserve(texts.size() + 1);
  for (const std::string& text : texts) pointers.push_back(const_cast<char*>(text.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

// Reads the child's exec failure, if any: end of file means exec succeeded.
int read_launch_report(int report_fd) {
  int error_number = 0;
  char* bytes = reinterpret_cast<char*>(&error_number);
  size_t received = 0;
  while (received < sizeof error_number) {
    ssize_t count = ::read(report_fd, bytes + received, sizeof error_number - received);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    received += static_cast<size_t>(count);
  }
  // Only a complete int counts as a failure report; end of file or a partial read is taken as
  // success.
  return received == sizeof error_number ? error_number : 0;
}

}  // namespace

Result<UniqueFd> above_standard_streams(UniqueFd fd) {
  if (fd.get() > 2) return fd;
  // F_DUPFD_CLOEXEC takes the lowest free number of at least 3 and sets close-on-exec on it.
  UniqueFd moved(::fcntl(fd.get(), F_DUPFD_CLOEXEC, 3));
  if (!moved) return fail(os_error_text(errno));
  return moved;
}

Result<LaunchPlan> plan_launch(const Command& command) {
  LaunchPlan plan;
  plan.program = command.program;
  plan.own_process_group = command.own_process_group;
  plan.terminate_with_parent = command.terminate_with_parent;
  if (command.program.empty()) return launch_failure(command.program, ENOENT);

  if (has_nul(command.program)) return fail("the program name contains a NUL byte");
  plan.arguments.push_back(command.program);
  for (const std::string& argument : command.args) {
    if (has_nul(argument)) {
      return fail(command.program + ": an argument contains a NUL byte, which cannot be passed");
    }
    plan.arguments.push_back(argument);
  }

  for (char** entry = environ; entry && *entry; ++entry) plan.environment.emplace_back(*entry);
  for (const auto& [name, value] : command.env_changes) {
    if (name.empty() || name.find('=') != std::string::npos || has_nul(name) ||
        (value && has_nul(*value))) {
      return fail(command.program + ": cannot set the environment variable \"" + name +
                  "\": empty name, \"=\" in the name, or a NUL byte");
    }
    apply_environment_change(plan.environment, name, value);
  }

  // A name containing a slash is used as given, with no search.
  if (command.program.find('/') != std::string::npos) {
    plan.executable = command.program;
  } else {
    // The search uses PATH from the child's environment after the changes, not this process's own.
    auto search_path = environment_value(plan.environment, "PATH").value_or(kDefaultSearchPath);
    auto found = find_on_search_path(command.program, search_path);
    if (!found) return std::move(found).take_error();
    plan.executable = std::move(found).value();
  }
  return plan;
}

Result<pid_t> fork_and_exec(const LaunchPlan& plan) {
  int report_ends[2];
  // O_CLOEXEC means a successful execve closes the child's write end, so the parent's read sees
  // end of file.
  if (::pipe2(report_ends, O_CLOEXEC) != 0) return launch_failure(plan.program, errno);
  UniqueFd report_read(report_ends[0]);
  // Kept above 2 so the child's dup2 onto a standard stream cannot overwrite the report
  // descriptor.
  auto report_write = above_standard_streams(UniqueFd(report_ends[1]));
  if (!report_write) return fail(plan.program + ": " + report_write.error());

  // Built before the fork because the child may not allocate.
  std::vector<char*> argv = pointers_to(plan.arguments);
  std::vector<char*> envp = pointers_to(plan.environment);
  const pid_t parent_pid = ::getpid();

  pid_t pid = ::fork();
  if (pid < 0) return launch_failure(plan.program, errno);
  if (pid == 0) become_program(plan, argv.data(), envp.data(), report_write->get(), parent_pid);

  // The parent closes its copy of the write end, or the read below would never see end of file.
  report_write->reset();
  // Also from this side, so the group exists when spawn returns; the child may
  // already have exec'd (EACCES), which is fine.
  if (plan.own_process_group) ::setpgid(pid, pid);

  if (int error_number = read_launch_report(report_read.get())) {
    // Reaps the failed child, retrying only when interrupted.
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return launch_failure(plan.program, error_number);
  }
  return pid;
}

}  // namespace harlune::sys
