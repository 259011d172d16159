/*
 * Checks spawn, run and the Child handle against real programs: how arguments, environment changes
 * and PATH lookup reach the child, where its output goes, process groups, descriptor inheritance,
 * waiting and signalling, and ending a child along with its parent. Each test builds a Command
 * with designated initialisers. It uses run when it only needs captured output or a final status,
 * and spawn when it must act on the live Child before waiting. Tests that start long sleepers kill
 * and reap them before they end, and helpers from test_support poll for effects made by other
 * processes.
 */
#include "sys/process/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include "sys/files/files.hpp"
#include "test_support.hpp"

namespace harlune::sys {
namespace {

using testing::current_umask;
using testing::eventually;
using testing::file_bytes;
using testing::process_ended;
using testing::mode_of;
using testing::TempDir;

// Writes an sh script with the given body and sets its permission bits; mode 0644 yields a file
// that exists but cannot be executed, which the PATH cases rely on.
void write_script(const std::string& path, const std::string& body, mode_t mode) {
  std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
  ::chmod(path.c_str(), mode);
}

// Returns 0 while the file is missing or still empty, so a caller polling with eventually keeps
// waiting until the shell has written the pid; atoi also yields 0 for text with no leading digits.
pid_t read_pid(const std::string& path) {
  const std::string text = file_bytes(path);
  return !text.empty() ? static_cast<pid_t>(std::atoi(text.c_str())) : 0;
}

// Each argument holds something a shell would treat specially, one of them empty; printf applies
// the [%s] format to every remaining argument, so any splitting, expansion or dropped argument
// changes the bracketed output.
TEST(SpawnTest, ArgumentsArriveVerbatim) {
  const std::vector<std::string> arguments = {
      "two words", "\"double\"", "'single'", "$HOME", "", "*", "back\\slash", "semi;colon", "new\nline",
  };
  Command command{.program = "printf", .args = {"[%s]\n"}, .stdout_spec = Output::capture()};
  std::string expected;
  for (const auto& argument : arguments) {
    command.args.push_back(argument);
    expected += "[" + argument + "]\n";
  }
  auto done = run(command);
  ASSERT_TRUE(done.ok()) << done.error();
  EXPECT_TRUE(done->status.success()) << done->status.describe();
  EXPECT_EQ(done->stdout_text, expected);
}

// The two setenv calls put values into this process's environment before run, so the child can see
// KEPT only if inherited variables are passed on; they are unset right after run, before any
// assertion can return early.
TEST(SpawnTest, EnvironmentChangesApplyInOrderOverTheInheritedOnes) {
  ::setenv("HARLUNE_SYS_TEST_KEPT", "kept", 1);
  ::setenv("HARLUNE_SYS_TEST_REMOVED", "removed", 1);
  auto done = run({.program = "env",
                   .env_changes = {{"HARLUNE_SYS_TEST_SET", "first"},
                                   {"HARLUNE_SYS_TEST_SET", "a b=c"},
                                   {"HARLUNE_SYS_TEST_REMOVED", std::nullopt},
                                   {"HARLUNE_SYS_TEST_EMPTY", ""}},
                   .stdout_spec = Output::capture()});
  ::unsetenv("HARLUNE_SYS_TEST_KEPT");
  ::unsetenv("HARLUNE_SYS_TEST_REMOVED");
  ASSERT_TRUE(done.ok()) << done.error();
  // A newline is put in front so that every variable, including the first line of env's output,
  // can be matched as a whole line by searching for a newline, NAME=value and a newline.
  const std::string seen = "\n" + done->stdout_text;
  EXPECT_NE(seen.find("\nHARLUNE_SYS_TEST_KEPT=kept\n"), std::string::npos) << seen;
  EXPECT_NE(seen.find("\nHARLUNE_SYS_TEST_SET=a b=c\n"), std::string::npos) << seen;
  EXPECT_NE(seen.find("\nHARLUNE_SYS_TEST_EMPTY=\n"), std::string::npos) << seen;
  // Two changes set the same name, and the later one must win: first is gone and a b=c is kept
  // with its space and its second = intact.
  EXPECT_EQ(seen.find("HARLUNE_SYS_TEST_SET=first"), std::string::npos) << seen;
  EXPECT_EQ(seen.find("HARLUNE_SYS_TEST_REMOVED"), std::string::npos) << seen;
}

// Each case sets or removes PATH only in the child's environment, and the outcome is either the
// captured output or run's error text; for example printf with PATH set to the temp directory
// alone is not found there, giving printf: No such file or directory (os error 2), even though
// this process's own PATH would find it.
TEST(SpawnTest, ProgramsAreFoundOnTheChildsPathOrReportedWithTheSystemError) {
  TempDir dir;
  write_script(dir / "harlune-probe", "echo found", 0755);
  write_script(dir / "harlune-no-exec", "echo ran", 0644);
  struct Case {
    std::string program;
    std::optional<std::string> path;  // the child's PATH; nullopt removes it
    // With false the inherited PATH is left as it is; with true and a nullopt path, PATH is
    // removed from the child.
    bool change_path;
    std::string outcome;  // the output, or the error text
  };
  const Case cases[] = {
      {"harlune-probe", dir.path(), true, "found\n"},
      {"harlune-probe", "/nonexistent:" + dir.path(), true, "found\n"},
      {"harlune-probe", {}, false, "harlune-probe: No such file or directory (os error 2)"},
      {"printf", dir.path(), true, "printf: No such file or directory (os error 2)"},
      {"harlune-no-exec", dir.path(), true, "harlune-no-exec: Permission denied (os error 13)"},
      {"printf", std::nullopt, true, "ok\n"},  // execvp's default search path
      {dir / "missing", {}, false, dir.path() + "/missing: No such file or directory (os error 2)"},
      {dir / "harlune-no-exec", {}, false,
       dir.path() + "/harlune-no-exec: Permission denied (os error 13)"},
      {dir.path(), {}, false, dir.path() + ": Permission denied (os error 13)"},
      {"", {}, false, "(empty program name): No such file or directory (os error 2)"},
  };
  for (const Case& c : cases) {
    Command command{.program = c.program, .args = {"ok\n"}, .stdout_spec = Output::capture()};
    if (c.change_path) command.env_changes.emplace_back("PATH", c.path);
    auto done = run(command);
    // Both branches become one string, so a single expected text covers success and failure alike.
    std::string outcome = done.ok() ? done->stdout_text : done.error();
    EXPECT_EQ(outcome, c.outcome) << c.program << " with PATH " << c.path.value_or("(unset)");
  }
}

// append_to must add to an existing file and create a missing one with mode 0600 less the umask,
// but it does not create the folder, so the first spawn fails on new/. After create_dirs the same
// command runs twice and then once more with stdout on a caller's descriptor, giving err.log three
// lines and out.log its old line plus two.
TEST(SpawnTest, OutputAppendsToPrivateFiles) {
  TempDir dir;
  ASSERT_TRUE(append_line(dir / "out.log", "old").ok());
  auto opened = open_for_append(dir / "fd.log");
  ASSERT_TRUE(opened.ok()) << opened.error();
  const Command command{
      .program = "/bin/sh",
      .args = {"-c", "echo out; echo err >&2"},
      .stdout_spec = Output::append_to(dir / "out.log"),
      .stderr_spec = Output::append_to(dir / "new/err.log"),
  };
  auto missing_folder = spawn(command);
  ASSERT_FALSE(missing_folder.ok());
  EXPECT_NE(missing_folder.error().find("No such file or directory (os error 2)"), std::string::npos)
      << missing_folder.error();

  ASSERT_TRUE(create_dirs(dir / "new").ok());
  for (int i = 0; i < 2; ++i) {
    auto child = spawn(command);
    ASSERT_TRUE(child.ok()) << child.error();
    EXPECT_TRUE(child->wait()->success());
  }
  Command to_fd = command;
  // to_fd takes the raw descriptor while opened keeps owning it.
  to_fd.stdout_spec = Output::to_fd(opened->get());
  auto child = spawn(to_fd);
  ASSERT_TRUE(child.ok()) << child.error();
  EXPECT_TRUE(child->wait()->success());

  EXPECT_EQ(file_bytes(dir / "out.log"), "old\nout\nout\n");
  EXPECT_EQ(file_bytes(dir / "new/err.log"), "err\nerr\nerr\n");
  EXPECT_EQ(file_bytes(dir / "fd.log"), "out\n");
  EXPECT_EQ(mode_of(dir / "new/err.log"), 0600 & ~current_umask());
  // F_GETFD returning exactly FD_CLOEXEC shows the descriptor is still open in this process, with
  // its flag unchanged after being handed to a child.
  EXPECT_EQ(::fcntl(opened->get(), F_GETFD), FD_CLOEXEC) << "the caller's descriptor stays open";
}

// With own true the child leads a new group whose id equals its pid; with false it stays in this
// process's group. The sleeper is killed and reaped in each round.
TEST(SpawnTest, OwnProcessGroupOnRequest) {
  for (bool own : {true, false}) {
    auto child = spawn({.program = "/bin/sleep", .args = {"30"}, .own_process_group = own});
    ASSERT_TRUE(child.ok()) << child.error();
    EXPECT_EQ(::getpgid(child->pid()), own ? child->pid() : ::getpgrp()) << "own group: " << own;
    ASSERT_TRUE(child->signal(SIGKILL).ok());
    ASSERT_TRUE(child->wait().ok());
  }
}

// Stdin::from_bytes and Output::capture need someone to feed or drain a pipe, which run does;
// spawn is expected to refuse each of these commands.
TEST(SpawnTest, PipesAreOnlyForRun) {
  for (const Command& command : {Command{.program = "/bin/cat", .stdin_spec = Stdin::from_bytes("x")},
                                 Command{.program = "/bin/cat", .stdout_spec = Output::capture()},
                                 Command{.program = "/bin/cat", .stderr_spec = Output::capture()}}) {
    auto child = spawn(command);
    EXPECT_FALSE(child.ok());
  }
}

// readlink fails and prints nothing when /proc/self/fd/200 does not exist in the child, which
// shows that descriptor 200, open here without close-on-exec, was closed before exec.
TEST(SpawnTest, ApplicationDescriptorsAreNotInherited) {
  // A descriptor without close-on-exec, as a careless library might leave one.
  constexpr int kLeaky = 200;
  int opened = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(opened, 0);
  // dup2 puts the copy at a fixed number that the child can name in its argument.
  ASSERT_EQ(::dup2(opened, kLeaky), kLeaky);
  ::close(opened);
  auto done = run({.program = "readlink",
                   .args = {"/proc/self/fd/" + std::to_string(kLeaky)},
                   .stdout_spec = Output::capture(),
                   .stderr_spec = Output::null()});
  ::close(kLeaky);
  ASSERT_TRUE(done.ok()) << done.error();
  EXPECT_FALSE(done->status.success());
  EXPECT_EQ(done->stdout_text, "");
}

// Before the signal, try_wait and wait_for with a 20 ms bound both succeed with no status yet. A
// SIGTERM death sets signal and leaves code empty, and describe gives signal: 15 (SIGTERM); exit 3
// gives code 3 and exit status: 3.
TEST(ChildTest, WaitsReportHowTheChildEnded) {
  auto sleeper = spawn({.program = "/bin/sleep", .args = {"30"}});
  ASSERT_TRUE(sleeper.ok()) << sleeper.error();
  auto running = sleeper->try_wait();
  ASSERT_TRUE(running.ok()) << running.error();
  EXPECT_FALSE(running->has_value());
  auto still_running = sleeper->wait_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(still_running.ok()) << still_running.error();
  EXPECT_FALSE(still_running->has_value());

  ASSERT_TRUE(sleeper->signal(SIGTERM).ok());
  auto ended = sleeper->wait();
  ASSERT_TRUE(ended.ok()) << ended.error();
  EXPECT_EQ(ended->signal, SIGTERM);
  EXPECT_FALSE(ended->code.has_value());
  EXPECT_FALSE(ended->success());
  EXPECT_EQ(ended->describe(), "signal: 15 (SIGTERM)");
  EXPECT_TRUE(sleeper->reaped());
  // After reaping, try_wait returns the stored status again, and signal reports success for the
  // reaped child.
  EXPECT_EQ(sleeper->try_wait()->value().signal, SIGTERM) << "the status is kept after reaping";
  EXPECT_TRUE(sleeper->signal(SIGKILL).ok()) << "a reaped child is not signalled";

  auto exiter = spawn({.program = "/bin/sh", .args = {"-c", "exit 3"}});
  ASSERT_TRUE(exiter.ok()) << exiter.error();
  auto exited = exiter->wait_for(std::chrono::seconds(60));
  ASSERT_TRUE(exited.ok()) << exited.error();
  ASSERT_TRUE(exited->has_value());
  EXPECT_EQ((*exited)->code, 3);
  EXPECT_EQ((*exited)->describe(), "exit status: 3");

  // Moving the handle hands over the child; the moved-from handle must fail to wait instead of
  // waiting for any process.
  Child moved = std::move(*exiter);
  EXPECT_EQ(moved.wait()->code, 3);
  EXPECT_FALSE(exiter->wait().ok()) << "a moved-from handle must not wait for any child";
}

// The shell runs in its own group, starts a background sleeper and writes its pid to the file, so
// signal_group can be checked on a process that is not this test's child; process_ended is used
// because the grandchild cannot be waited for here.
TEST(ChildTest, SignalGroupReachesGrandchildren) {
  TempDir dir;
  const std::string pid_file = dir / "grandchild.pid";
  auto child = spawn({.program = "/bin/sh",
                      .args = {"-c", "sleep 60 & echo $! > \"$0\"; wait", pid_file},
                      .own_process_group = true});
  ASSERT_TRUE(child.ok()) << child.error();
  ASSERT_TRUE(eventually([&] { return read_pid(pid_file) > 0; }));
  const pid_t grandchild = read_pid(pid_file);

  ASSERT_TRUE(child->signal_group(SIGKILL).ok());
  EXPECT_EQ(child->wait()->signal, SIGKILL);
  EXPECT_TRUE(eventually([&] { return process_ended(grandchild); }));

  auto lone = spawn({.program = "/bin/sleep", .args = {"30"}});
  ASSERT_TRUE(lone.ok()) << lone.error();
  // Without its own group the child's pid is not a group id, and signal_group must fail rather
  // than reach this test's own group.
  EXPECT_FALSE(lone->signal_group(SIGKILL).ok()) << "without its own group it shares ours";
  ASSERT_TRUE(lone->signal(SIGKILL).ok());
  EXPECT_EQ(lone->wait()->describe(), "signal: 9 (SIGKILL)");
}

// The spawning thread ends before the child does; once the thread's task entry is gone, the test
// kills the child itself and expects the status to come from that SIGKILL.
TEST(TerminateWithParentTest, ChildOutlivesTheThreadThatAskedForIt) {
  std::optional<Result<Child>> spawned;
  pid_t thread_id = 0;
  std::thread([&] {
    thread_id = ::gettid();
    spawned.emplace(spawn({.program = "/bin/sleep", .args = {"30"}, .terminate_with_parent = true}));
  }).join();
  ASSERT_TRUE(spawned->ok()) << spawned->error();
  // std::move(*spawned).value() moves the Child out of the Result.
  Child child = std::move(*spawned).value();
  // The thread's task entry goes only after the kernel sent any parent-death
  // signal, and a fatal signal fixes the exit status when it is sent.
  const std::string task = "/proc/self/task/" + std::to_string(thread_id);
  ASSERT_TRUE(eventually([&] { return ::access(task.c_str(), F_OK) != 0; }));
  ASSERT_TRUE(child.signal(SIGKILL).ok());
  EXPECT_EQ(child.wait()->describe(), "signal: 9 (SIGKILL)");
}

// The program named by PARENT_FIXTURE gets the marker path; it must succeed and print the pid of a
// child it left running. The test then waits for that child to write TERM into the marker, and
// sends it SIGKILL if that never happens, so it does not linger after the test.
TEST(TerminateWithParentTest, ChildGetsSigtermWhenItsParentProcessEnds) {
  TempDir dir;
  const std::string marker = dir / "marker";
  auto parent = run({.program = PARENT_FIXTURE, .args = {marker}, .stdout_spec = Output::capture()},
                    std::chrono::seconds(60));
  ASSERT_TRUE(parent.ok()) << parent.error();
  ASSERT_TRUE(parent->status.success()) << parent->status.describe() << parent->stderr_text;
  // atoi stops at the newline after the printed pid.
  const pid_t orphan = static_cast<pid_t>(std::atoi(parent->stdout_text.c_str()));
  ASSERT_GT(orphan, 0);

  bool signalled = eventually([&] {
    return file_bytes(marker) == "TERM\n";
  });
  if (!signalled) ::kill(orphan, SIGKILL);
  EXPECT_TRUE(signalled);
}

}  // namespace
}  // namespace harlune::sys
