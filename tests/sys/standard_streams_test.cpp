/*
 * Tests open_closed_standard_streams, which should give /dev/null to each of descriptors 0, 1 and
 * 2 that is closed and leave the open ones alone. Each case runs in a forked child, because
 * closing this process's own standard streams would disturb the test run. The child reports one
 * letter per stream and a success mark through a pipe, then leaves with _exit.
 */
#include "sys/process/standard_streams.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "test_support.hpp"

namespace harlune::sys {
namespace {

using testing::TempDir;

// What each standard stream is after the call, one letter per stream: 'n' /dev/null,
// 'k' kept (the file the test put there), 'c' still closed.
std::string streams_after_closing(const std::vector<int>& closed, const std::string& kept_file) {
  // The forked child has its own memory, so its findings come back only through this pipe.
  int report[2];
  if (::pipe(report) != 0) return "pipe failed";
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(report[0]);
    const int kept = ::open(kept_file.c_str(), O_RDWR);
    // All three streams first point at kept_file, so a stream that stays open can be told apart
    // from one reopened on /dev/null.
    for (int stream = 0; stream <= 2; ++stream) ::dup2(kept, stream);
    ::close(kept);
    for (int stream : closed) ::close(stream);
    const bool ok = open_closed_standard_streams().ok();
    struct stat null_info {}, kept_info {};
    ::stat("/dev/null", &null_info);
    ::stat(kept_file.c_str(), &kept_info);
    char letters[4] = {'?', '?', '?', ok ? '+' : '-'};
    for (int stream = 0; stream <= 2; ++stream) {
      struct stat info {};
      if (::fstat(stream, &info) != 0) {
        // Only EBADF counts as closed; any other fstat failure leaves '?'.
        letters[stream] = errno == EBADF ? 'c' : '?';
      } else if (S_ISCHR(info.st_mode) && info.st_rdev == null_info.st_rdev &&
                 (::fcntl(stream, F_GETFL) & O_ACCMODE) == O_RDWR) {
        // A stream counts as /dev/null only when it is that character device and open read-write,
        // so a read-only or write-only reopen gets no letter.
        letters[stream] = 'n';
      } else if (info.st_ino == kept_info.st_ino && info.st_dev == kept_info.st_dev) {
        letters[stream] = 'k';
      }
    }
    (void)!::write(report[1], letters, sizeof letters);
    ::_exit(0);
  }
  ::close(report[1]);
  char letters[4] = {};
  const ssize_t got = ::read(report[0], letters, sizeof letters);
  ::close(report[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  // A short read, as when the child died before writing, returns text that can equal no expected
  // string.
  if (got != sizeof letters) return "no report";
  return std::string(letters, sizeof letters);
}

TEST(StandardStreamsTest, ClosedOnesGetDevNullAndOpenOnesAreKept) {
  TempDir dir;
  const std::string kept = dir / "kept";
  ASSERT_TRUE(append_line(kept, "x").ok());
  struct Case {
    std::vector<int> closed;
    std::string expected;  // streams 0, 1, 2, then '+' for success
  };
  // For example, closing only 1 leaves 0 and 2 on the kept file, so the expected letters are k, n,
  // k and then '+'.
  const Case cases[] = {
      {{0, 1, 2}, "nnn+"},
      {{1}, "knk+"},
      {{0, 2}, "nkn+"},
      {{2}, "kkn+"},
      {{}, "kkk+"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(streams_after_closing(c.closed, kept), c.expected) << "closed: " << ::testing::PrintToString(c.closed);
  }
}

}  // namespace
}  // namespace harlune::sys
