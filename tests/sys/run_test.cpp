/*
 * Exercises run, which starts a command, feeds its stdin, gathers stdout and stderr, and enforces
 * a time limit and per-stream output limits. It returns the status, both texts and the timed_out
 * and output_cut flags. Cases cover flows larger than the pipe buffers, keeping the two outputs
 * apart from the status, a child that never reads its input, and killing a child, or its whole
 * process group, when a limit is hit. Each test checks the returned result, plus pending signals
 * or process state for side effects.
 */
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>

#include "sys/process/process.hpp"
#include "test_support.hpp"

namespace harlune::sys {
namespace {

using testing::eventually;
using testing::process_ended;

// Deterministic bytes covering every value; the i / 4096 term shifts the pattern every 4096 bytes,
// so a block repeated or dropped at that boundary changes the data. For i = 4097 the byte is
// (536707 + 1) & 0xff = 132.
std::string patterned_bytes(size_t size) {
  std::string data(size, '\0');
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 131 + i / 4096) & 0xff);
  return data;
}

// tee copies its stdin to stdout and, through /dev/stderr, to stderr, so run must keep writing
// input while reading both outputs; handling one stream at a time would fill a pipe and block both
// sides.
TEST(RunTest, LargeInputAndBothOutputsFlowAtOnce) {
  // Well beyond the pipe buffers in each direction: a sequential feeder would stall.
  const std::string input = patterned_bytes(3 * 1024 * 1024 + 17);
  auto done = run({.program = "tee",
                   .args = {"/dev/stderr"},
                   .stdin_spec = Stdin::from_bytes(input),
                   .stdout_spec = Output::capture(),
                   .stderr_spec = Output::capture()});
  ASSERT_TRUE(done.ok()) << done.error();
  EXPECT_TRUE(done->status.success()) << done->status.describe();
  EXPECT_FALSE(done->timed_out);
  // EXPECT_TRUE on == is used instead of EXPECT_EQ so a failure prints only the size, not
  // megabytes of data.
  EXPECT_TRUE(done->stdout_text == input) << "stdout differs, " << done->stdout_text.size() << " bytes";
  EXPECT_TRUE(done->stderr_text == input) << "stderr differs, " << done->stderr_text.size() << " bytes";
}

TEST(RunTest, OutputsAndStatusAreKeptApart) {
  auto done = run({.program = "/bin/sh",
                   .args = {"-c", "read line; echo \"out $line\"; echo err >&2; exit 4"},
                   .stdin_spec = Stdin::from_bytes("given\n"),
                   .stdout_spec = Output::capture(),
                   .stderr_spec = Output::capture()});
  ASSERT_TRUE(done.ok()) << done.error();
  EXPECT_EQ(done->stdout_text, "out given\n");
  EXPECT_EQ(done->stderr_text, "err\n");
  EXPECT_EQ(done->status.code, 4);
}

// true exits without reading, so later writes go to a pipe with no reader; run must not let
// SIGPIPE kill this process or leave it pending, which sigpending checks. 2 << 20 is 2 MiB.
TEST(RunTest, ChildThatIgnoresItsInputDoesNotHurtTheCaller) {
  // Our writes hit a closed pipe; SIGPIPE must not end this process.
  auto done = run({.program = "true", .stdin_spec = Stdin::from_bytes(patterned_bytes(2 << 20))});
  ASSERT_TRUE(done.ok()) << done.error();
  EXPECT_TRUE(done->status.success());
  sigset_t pending;
  sigpending(&pending);
  EXPECT_FALSE(sigismember(&pending, SIGPIPE)) << "no SIGPIPE left behind";
}

// A 100 ms limit on a 30 s sleeper must time out and end in SIGKILL whether or not output is
// captured; a quick exit under a 60 s limit reports no timeout.
TEST(RunTest, TimeLimitKillsAnOverrunningChildOnly) {
  struct Case {
    Command command;
    bool timed_out;
    std::string status;
  };
  const Case cases[] = {
      {{.program = "/bin/sleep", .args = {"30"}}, true, "signal: 9 (SIGKILL)"},
      {{.program = "/bin/sleep", .args = {"30"}, .stdout_spec = Output::capture()}, true,
       "signal: 9 (SIGKILL)"},
      {{.program = "/bin/sh", .args = {"-c", "exit 0"}, .stdout_spec = Output::capture()}, false,
       "exit status: 0"},
  };
  for (const Case& c : cases) {
    const auto limit = c.timed_out ? std::chrono::milliseconds(100) : std::chrono::milliseconds(60000);
    auto done = run(c.command, limit);
    ASSERT_TRUE(done.ok()) << done.error();
    // args.back() names the case in failure messages.
    EXPECT_EQ(done->timed_out, c.timed_out) << c.command.args.back();
    EXPECT_EQ(done->status.describe(), c.status) << c.command.args.back();
  }
}

// capture(1000) caps that stream at 1000 bytes. A child that writes 300000 bytes and then sleeps
// must be killed once it passes the cap, with output_cut set and timed_out clear. Exactly 1000
// bytes followed by a normal exit does not count as cut.
TEST(RunTest, OutputPastItsLimitIsCutAndEndsTheChild) {
  struct Case {
    const char* name;
    Command command;
    std::size_t stdout_size;
    std::size_t stderr_size;
    bool cut;
    std::string status;
  };
  // Each child would go on for minutes after writing.
  const Case cases[] = {
      {"standard output",
       {.program = "/bin/sh",
        .args = {"-c", "head -c 300000 /dev/zero; exec sleep 120"},
        .stdout_spec = Output::capture(1000),
        .stderr_spec = Output::capture()},
       1000, 0, true, "signal: 9 (SIGKILL)"},
      {"standard error",
       {.program = "/bin/sh",
        .args = {"-c", "head -c 300000 /dev/zero >&2; exec sleep 120"},
        .stdout_spec = Output::capture(),
        .stderr_spec = Output::capture(1000)},
       0, 1000, true, "signal: 9 (SIGKILL)"},
      {"exactly the limit",
       {.program = "/bin/sh", .args = {"-c", "head -c 1000 /dev/zero"}, .stdout_spec = Output::capture(1000)},
       1000, 0, false, "exit status: 0"},
  };
  for (const Case& c : cases) {
    auto done = run(c.command, std::chrono::seconds(60));
    ASSERT_TRUE(done.ok()) << c.name << ": " << done.error();
    EXPECT_EQ(done->stdout_text, std::string(c.stdout_size, '\0')) << c.name;
    EXPECT_EQ(done->stderr_text, std::string(c.stderr_size, '\0')) << c.name;
    EXPECT_EQ(done->output_cut, c.cut) << c.name;
    EXPECT_FALSE(done->timed_out) << c.name;
    EXPECT_EQ(done->status.describe(), c.status) << c.name;
  }
}

// The background sleeper inherits stdout, so the pipe stays open after the shell dies; only
// killing the whole group at the 500 ms limit lets run finish. The pid echoed before the limit
// must survive in stdout_text, and that grandchild must then end.
TEST(RunTest, TimeLimitKillsTheOwnGroupToo) {
  // The grandchild keeps the output pipe open, so only the kill ends the run.
  auto done = run({.program = "/bin/sh",
                   .args = {"-c", "sleep 60 & echo $!; wait"},
                   .stdout_spec = Output::capture(),
                   .own_process_group = true},
                  std::chrono::milliseconds(500));
  ASSERT_TRUE(done.ok()) << done.error();
  EXPECT_TRUE(done->timed_out);
  EXPECT_EQ(done->status.signal, SIGKILL);
  const pid_t grandchild = static_cast<pid_t>(std::atoi(done->stdout_text.c_str()));
  ASSERT_GT(grandchild, 0) << "output read before the limit is kept: '" << done->stdout_text << "'";
  EXPECT_TRUE(eventually([&] { return process_ended(grandchild); }));
}

}  // namespace
}  // namespace harlune::sys
