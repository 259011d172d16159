#include "sys/files/rotating_log.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "sys/files/log_pump.hpp"
#include "sys/process/process.hpp"
#include "test_support.hpp"

namespace harlune::sys {
namespace {

using testing::file_bytes;
using testing::TempDir;

constexpr off_t kLimit = 256 * 1024;

// Numbered lines of varied length, `count` of them.
std::string numbered_lines(int count) {
  std::string text;
  for (int n = 0; n < count; ++n) text += "line " + std::to_string(n) + " " + std::string(20 + n % 97, 'x') + "\n";
  return text;
}

// Whole lines only: it starts a line and ends one.
bool holds_whole_lines(const std::string& text) {
  return text.empty() || (text.starts_with("line ") && text.ends_with('\n'));
}

// Output written in pieces of every size, through several moves: each file stays
// within the limit, a move waits for a line end unless the line is too long for that,
// and the older copy with the current file is exactly the end of what was written.
TEST(RotatingLogTest, TheLogStaysWithinItsLimitAndMovesAtLineEnds) {
  const std::string long_line = "line long " + std::string(RotatingLog::kLineEndWindow * 2, 'y') + "\n";
  struct Case {
    const char* name;
    std::string output;
    bool whole_lines;  // the files begin and end at line ends
  };
  const Case cases[] = {
      {"short lines", numbered_lines(40000), true},
      {"a line longer than a move waits for", numbered_lines(5000) + long_line + numbered_lines(3000), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir / "engine.stdout.log";
    auto log = RotatingLog::open(path, kLimit);
    ASSERT_TRUE(log.ok()) << log.error();
    // Piece sizes that fall anywhere in a line, up to more than a pipe's read.
    std::size_t piece = 1;
    for (std::size_t at = 0; at < c.output.size(); at += piece, piece = piece * 7 % 100003 + 1) {
      log->append(std::string_view(c.output).substr(at, piece));
    }
    const std::string current = file_bytes(path);
    const std::string older = file_bytes(path + ".1");
    EXPECT_LE(current.size(), static_cast<std::size_t>(kLimit));
    EXPECT_LE(older.size(), static_cast<std::size_t>(kLimit));
    EXPECT_FALSE(older.empty()) << "never moved";
    EXPECT_TRUE(c.output.ends_with(older + current)) << "lost bytes between the two files";
    if (c.whole_lines) {
      EXPECT_TRUE(holds_whole_lines(older)) << older.substr(0, 40) << " … " << older.substr(older.size() - 40);
      EXPECT_TRUE(holds_whole_lines(current)) << current.substr(0, 40);
    }
  }
}

TEST(RotatingLogTest, ALogThatCannotBeMovedTakesEverythingAndSaysWhyOnce) {
  TempDir dir;
  const std::string path = dir / "engine.stdout.log";
  std::filesystem::create_directory(path + ".1");
  auto log = RotatingLog::open(path, kLimit);
  ASSERT_TRUE(log.ok()) << log.error();
  const std::string output = numbered_lines(10000);
  ::testing::internal::CaptureStderr();
  for (std::size_t at = 0; at < output.size(); at += 4096) log->append(std::string_view(output).substr(at, 4096));
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(file_bytes(path), output);
  EXPECT_EQ(said, "harlune-desktop: cannot move " + path + " to " + path +
                      ".1 (Is a directory (os error 21)); appending to it instead\n");
}

// A child that writes far more than the limit, as fast as it can, through the pump:
// it is never held up for good nor killed by SIGPIPE, and the logs stay bounded.
TEST(RotatingLogTest, APipeIntoALogIsDrainedWhateverTheWriterSends) {
  TempDir dir;
  const std::string path = dir / "engine.stdout.log";
  auto log = RotatingLog::open(path, kLimit);
  ASSERT_TRUE(log.ok()) << log.error();
  auto pipe = pipe_into_log(std::move(log).value());
  ASSERT_TRUE(pipe.ok()) << pipe.error();
  const Command writer{
      .program = "/bin/sh",
      .args = {"-c", "yes 'a line of the flood' | head -c 3000000"},
      .stdout_spec = Output::to_fd(pipe->get()),
  };
  const auto finished = run(writer, std::chrono::seconds(60));
  ASSERT_TRUE(finished.ok()) << finished.error();
  EXPECT_TRUE(finished->status.success()) << finished->status.describe();
  pipe->reset();
  flush_log_pipes(std::chrono::seconds(10));
  const std::string current = file_bytes(path);
  const std::string older = file_bytes(path + ".1");
  EXPECT_LE(current.size(), static_cast<std::size_t>(kLimit));
  EXPECT_LE(older.size(), static_cast<std::size_t>(kLimit));
  const std::size_t line = std::string_view("a line of the flood\n").size();
  EXPECT_EQ(older.size() % line, 0u) << "a line was cut";
  EXPECT_EQ(current.size() % line, 0u) << "a line was cut";
  EXPECT_TRUE(current.ends_with("flood\n")) << "the flush left the end behind";
}

}  // namespace
}  // namespace harlune::sys
