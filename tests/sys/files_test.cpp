/*
 * Exercises the file helpers: making directories and private directories, resolving a real path
 * that no other user can swap, appending lines, bounded reads, atomic replacement, and logs that
 * rotate to a ".1" file at a size limit. Every test builds its files in a TempDir and compares
 * results and error texts, which read as strerror text followed by "(os error N)". Failures are
 * provoked with a lowered RLIMIT_FSIZE, FIFOs, sockets, devices, symbolic links, a foreign flock
 * and several writer threads.
 */
#include "sys/files/files.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <future>
#include <cstdio>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "test_support.hpp"

namespace harlune::sys {
namespace {

using testing::current_umask;
using testing::file_bytes;
using testing::mode_of;
using testing::TempDir;

// Lists the entries directly inside `dir` and sorts them, so two listings compare equal whatever
// order the directory yields them in.
std::vector<std::string> names_in(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Files this process writes may not grow past a few bytes while it lives.
class FileSizeLimit {
 public:
  // Saves the current limit and the SIGXFSZ action before changing them. With SIGXFSZ ignored, a
  // write past the limit fails with EFBIG instead of ending the process. Only the soft limit
  // rlim_cur is lowered.
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGXFSZ, &ignore, &saved_action_);
    struct rlimit lowered = saved_;
    lowered.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &lowered);
  }
  // Restores both the limit and the signal action, so the limit lasts exactly as long as the
  // object.
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    ::sigaction(SIGXFSZ, &saved_action_, nullptr);
  }

 private:
  struct rlimit saved_ {};
  struct sigaction saved_action_ {};
};

TEST(FilesTest, CreateDirsMakesMissingParentsWithTheMode) {
  TempDir dir;
  const std::string nested = dir / "a/b/c";
  // The trailing slash is accepted, and all three missing levels are made in one call.
  ASSERT_TRUE(create_dirs(nested + "/", 0750).ok());
  ASSERT_TRUE(create_dirs(nested, 0750).ok()) << "an existing directory is fine";
  for (const std::string& created : {dir / "a", dir / "a/b", nested}) {
    // Each level, parents included, gets the mode cut by the umask: with umask 022, 0750 & ~022
    // stays 0750, and with umask 077 it becomes 0700.
    EXPECT_EQ(mode_of(created), 0750 & ~current_umask()) << created;
  }

  ASSERT_TRUE(append_line(dir / "file", "x").ok());
  struct Case {
    std::string path;
    std::string error;
  };
  // A file where a directory is wanted gives EEXIST (17), a path below a file gives ENOTDIR (20),
  // and an empty path gives ENOENT (2). These calls use create_dirs' default mode.
  const Case failures[] = {
      {dir / "file", "File exists (os error 17)"},
      {dir / "file/below", "Not a directory (os error 20)"},
      {"", "No such file or directory (os error 2)"},
  };
  for (const Case& c : failures) {
    auto made = create_dirs(c.path);
    ASSERT_FALSE(made.ok()) << c.path;
    EXPECT_EQ(made.error(), c.error) << c.path;
  }
}

TEST(FilesTest, MakePrivateDirCreatesOrNarrowsToOwnerOnly) {
  TempDir dir;
  // With umask 022 the 0755 and 0700 of the mkdir calls below stand as written. The old umask is
  // put back at the end.
  const mode_t saved_umask = ::umask(022);
  ASSERT_EQ(::mkdir((dir / "open").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((dir / "private").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir((dir / "linked").c_str(), 0755), 0);
  ASSERT_EQ(::symlink((dir / "linked").c_str(), (dir / "link").c_str()), 0);
  ASSERT_TRUE(append_line(dir / "file", "x").ok());
  ASSERT_EQ(::mkdir((dir / "theirs").c_str(), 0755), 0);
  // Only root can chown to uid and gid 65534, so the "theirs" case is added only when that
  // succeeded.
  const bool can_give_away = ::geteuid() == 0 && ::chown((dir / "theirs").c_str(), 65534, 65534) == 0;
  struct Case {
    std::string path;
    std::string error;  // empty: made private
  };
  // A missing nested path, a 0755 folder and an already private folder must all end at exactly
  // 0700. The link is refused without being followed, and a regular file gives EEXIST.
  std::vector<Case> cases = {
      {dir / "new/nested", ""},
      {dir / "open", ""},
      {dir / "private", ""},
      {dir / "link", "a symbolic link, not followed"},
      {dir / "file", "File exists (os error 17)"},
  };
  if (can_give_away) cases.push_back({dir / "theirs", "owned by another user"});
  for (const Case& c : cases) {
    auto made = make_private_dir(c.path);
    if (c.error.empty()) {
      EXPECT_TRUE(made.ok()) << c.path << ": " << made.error();
      EXPECT_EQ(mode_of(c.path), 0700u) << c.path;
    } else {
      ASSERT_FALSE(made.ok()) << c.path;
      EXPECT_EQ(made.error(), c.error) << c.path;
    }
  }
  // The missing parent "new" is made while making new/nested, and it also ends at 0700.
  EXPECT_EQ(mode_of(dir / "new"), 0700u) << "a missing parent is private too";
  EXPECT_EQ(mode_of(dir / "linked"), 0755u) << "the link's target is left alone";
  if (can_give_away) {
    EXPECT_EQ(mode_of(dir / "theirs"), 0755u) << "another user's folder is left alone";
  }
  ::umask(saved_umask);
}

// A folder is judged by every folder above it too: one that another user may rename
// away and replace is no place for private files, however private the folder itself.
TEST(FilesTest, ARealPathIsGivenOnlyWhenNoOtherUserCanSwapAFolderOnIt) {
  TempDir dir;
  // Canonical form, so the expected real paths match what the function resolves even if the
  // temporary folder's own path runs through a link.
  const std::string top = std::filesystem::canonical(dir.path()).string();
  // The modes are 0777, writable by others; 01777, sticky and writable by others; 0755; 0775,
  // writable by the group; and 0755 for a folder that root later gives away.
  const std::pair<const char*, mode_t> folders[] = {
      {"open", 0777}, {"sticky", 01777}, {"home", 0755}, {"group", 0775}, {"theirs", 0755},
  };
  for (const auto& [name, mode] : folders) {
    const std::string folder = top + "/" + name;
    // Each folder is made as 0700 and then chmodded, because chmod, unlike mkdir, is not cut by
    // the umask. The 0777 and 01777 bits therefore really land.
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0) << folder;
    ASSERT_EQ(::mkdir((folder + "/inner").c_str(), 0700), 0) << folder;
    ASSERT_EQ(::chmod(folder.c_str(), mode), 0) << folder;
  }
  // Cross links: one from the safe "home" into "open", and one from "open" into "home", to show
  // that only the link's destination is judged.
  ASSERT_EQ(::symlink((top + "/open/inner").c_str(), (top + "/home/to-open").c_str()), 0);
  ASSERT_EQ(::symlink((top + "/home/inner").c_str(), (top + "/open/to-home").c_str()), 0);
  // Only root can give a folder away; other runs leave that row out.
  const bool as_root = ::geteuid() == 0;
  if (as_root) {
    ASSERT_EQ(::chown((top + "/theirs").c_str(), 4242, 4242), 0);
  }

  struct Case {
    std::string path;
    std::string real_path;  // empty: refused with `error`
    std::string error;
  };
  // The sticky folder passes despite its 0777 bits, while the 0775 group folder fails. Each error
  // names the first folder on the path that fails the rule, not the folder asked about.
  std::vector<Case> cases = {
      {top + "/open/inner", "", top + "/open is writable by other users"},
      {top + "/group/inner", "", top + "/group is writable by other users"},
      {top + "/sticky/inner", top + "/sticky/inner", ""},
      {top + "/home/inner", top + "/home/inner", ""},
      {top + "/open", "", top + "/open is writable by other users"},
      // A link is judged by where it leads, and the path given back no longer reads it.
      {top + "/home/to-open", "", top + "/open is writable by other users"},
      {top + "/open/to-home", top + "/home/inner", ""},
      {top + "/missing", "", "No such file or directory (os error 2)"},
  };
  if (as_root) cases.push_back({top + "/theirs/inner", "", top + "/theirs is owned by another user"});
  for (const Case& c : cases) {
    auto real = real_path_no_other_user_can_swap(c.path);
    if (c.error.empty()) {
      ASSERT_TRUE(real.ok()) << c.path << ": " << real.error();
      EXPECT_EQ(*real, c.real_path) << c.path;
    } else {
      ASSERT_FALSE(real.ok()) << c.path << " gave " << *real;
      EXPECT_EQ(real.error(), c.error) << c.path;
    }
  }
}

TEST(FilesTest, AppendLineCreatesThenAppends) {
  TempDir dir;
  const std::string log = dir / "connection.log";
  ASSERT_TRUE(append_line(log, "one").ok());
  // A newly created file gets 0600, cut by the umask.
  EXPECT_EQ(mode_of(log), 0600 & ~current_umask());
  // An empty line still adds its "\n", so the file holds a blank line between the others.
  ASSERT_TRUE(append_line(log, "").ok());
  ASSERT_TRUE(append_line(log, "two 二").ok());
  EXPECT_EQ(file_bytes(log), "one\n\ntwo 二\n");

  // A missing parent folder is not created, and the append fails with ENOENT.
  auto missing = append_line(dir / "missing/connection.log", "x");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

TEST(FilesTest, ReadFileKeepsEveryByteUpToTheLimit) {
  TempDir dir;
  // The length is given explicitly because the literal has an embedded NUL. The five bytes include
  // NUL and 0xff to show that nothing is dropped or translated.
  const std::string content("a\0b\xff\n", 5);
  ASSERT_TRUE(replace_file_atomically(dir / "f", content, 0644).ok());
  struct Case {
    std::string path;
    std::size_t max_bytes;
    bool too_large;
  };
  // The limit is inclusive: a 5-byte file with max 5 passes, while max 4 and max 0 are too large.
  // When too_large is set, bytes stays empty.
  const Case cases[] = {
      {dir / "f", 5, false},
      {dir / "f", 4, true},
      {dir / "f", 0, true},
      // Its size says 0; only reading tells.
      {"/proc/self/status", 16, true},
  };
  for (const Case& c : cases) {
    auto read = read_file(c.path, c.max_bytes);
    ASSERT_TRUE(read.ok()) << c.path << ": " << read.error();
    EXPECT_EQ(read->too_large, c.too_large) << c.path << " " << c.max_bytes;
    EXPECT_EQ(read->bytes, c.too_large ? "" : content) << c.path << " " << c.max_bytes;
  }
  EXPECT_EQ(read_file(dir / "nothing", 64).error(), "No such file or directory (os error 2)");
  // Reading a directory fails with EISDIR (21) rather than returning empty bytes.
  EXPECT_EQ(read_file(dir.path(), 64).error(), "Is a directory (os error 21)");
}

// Runs `call` on a thread of its own and says whether it returned in time. A call
// stuck on the FIFO is freed afterwards: opening and closing the FIFO's other end
// ends a waiting open or read.
bool returns_promptly(const std::string& fifo, const std::function<void()>& call) {
  // The promise is set only once `call` returns, so the future tells whether it is still stuck.
  std::promise<void> returned;
  auto done = returned.get_future();
  std::thread caller([&] {
    call();
    returned.set_value();
  });
  // Waits up to 20 seconds. After that the loop keeps opening the FIFO non-blocking for both ends
  // and closing it, until the stuck call is freed and the thread can be joined.
  const bool in_time = done.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  while (done.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
    ::close(::open(fifo.c_str(), O_RDWR | O_NONBLOCK));
  }
  caller.join();
  return in_time;
}

TEST(FilesTest, OnlyRegularFilesAreOpenedAndNothingElseIsWaitedOn) {
  TempDir dir;
  const std::string fifo = dir / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::filesystem::create_symlink(fifo, dir / "link-to-fifo");
  // A Unix socket bound at dir/socket puts a socket file on disk for the append case.
  const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socket_path = dir / "socket";
  // Copies at most one byte less than sun_path, so the zeroed last byte keeps the path terminated.
  socket_path.copy(address.sun_path, sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

  const std::string not_regular = "not a regular file";
  struct Case {
    std::string name;
    std::function<std::string()> open;  // the error, or "" when it succeeded
  };
  // Turns a result into its error text, or "" when it succeeded.
  const auto error_of = [](const auto& result) { return result.ok() ? std::string() : result.error(); };
  // Each route, direct or through a link, by read, by append, or through the lower-level open
  // calls, must refuse the FIFO, the socket and the devices with the same text.
  const Case cases[] = {
      {"read a FIFO", [&] { return error_of(read_file(fifo, 64)); }},
      {"read a link to a FIFO", [&] { return error_of(read_file(dir / "link-to-fifo", 64)); }},
      {"append to a FIFO", [&] { return error_of(append_line(fifo, "x")); }},
      {"append to a link to a FIFO",
       [&] { return error_of(open_regular_file(dir / "link-to-fifo", O_WRONLY | O_APPEND)); }},
      {"append to a socket", [&] { return error_of(open_for_append(socket_path)); }},
      {"read a device", [&] { return error_of(read_file("/dev/zero", 64)); }},
      {"append to a device", [&] { return error_of(append_line("/dev/null", "x")); }},
  };
  for (const Case& c : cases) {
    std::string error;
    // An open that waited on the FIFO would hang until returns_promptly freed it, and this
    // assertion would then fail for that case.
    ASSERT_TRUE(returns_promptly(fifo, [&] { error = c.open(); })) << c.name << " waited on the file";
    EXPECT_EQ(error, not_regular) << c.name;
  }
  ::close(listener);

  // A regular file's descriptor blocks as usual: the engine gets its logs this way.
  auto opened = open_for_append(dir / "engine.stdout.log");
  ASSERT_TRUE(opened.ok()) << opened.error();
  // The returned descriptor has O_NONBLOCK cleared and FD_CLOEXEC set.
  EXPECT_EQ(::fcntl(opened->get(), F_GETFL) & O_NONBLOCK, 0);
  EXPECT_EQ(::fcntl(opened->get(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
}

TEST(FilesTest, AppendsNeverFollowASymbolicLink) {
  TempDir dir;
  const std::string target = dir / "someone-elses-file";
  ASSERT_TRUE(replace_file_atomically(target, "theirs\n", 0644).ok());
  // Each log name is a symbolic link to the same target, and is tried through both append_line and
  // open_log_for_append.
  for (const char* name : {"connection.log", "engine.stdout.log"}) {
    std::filesystem::create_symlink(target, dir / name);
    const auto error_of = [](const auto& result) { return result.ok() ? std::string("(opened)") : result.error(); };
    EXPECT_EQ(error_of(append_line(dir / name, "x")), "a symbolic link, not followed") << name;
    // 1 << 20 is a 1 MiB limit, far above the target's size, so a refusal here comes from the link
    // and not from rotation.
    EXPECT_EQ(error_of(open_log_for_append(dir / name, 1 << 20)), "a symbolic link, not followed") << name;
  }
  // The link's target keeps its content after every refused append.
  EXPECT_EQ(file_bytes(target), "theirs\n");
}

TEST(FilesTest, ALogThatReachedItsLimitMovesAsideBeforeTheNextLine) {
  const std::string limit_bytes(64, 'o');
  struct Case {
    const char* name;
    std::string before;  // the log's content; the old .1 holds "older\n"
    std::string log_after;
    std::string old_after;
  };
  // 63 bytes is under the limit: "new" is appended, and .1 keeps "older". At 64 or 65 bytes the
  // log moves to .1, replacing "older", and "new" starts a fresh log.
  const Case cases[] = {
      {"one byte short of the limit", limit_bytes.substr(1), limit_bytes.substr(1) + "new\n", "older\n"},
      {"at the limit", limit_bytes, "new\n", limit_bytes},
      {"past the limit", limit_bytes + "o", "new\n", limit_bytes + "o"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string log = dir / "engine.stdout.log";
    // As an older version left it: readable by everyone.
    ASSERT_TRUE(replace_file_atomically(log, c.before, 0644).ok());
    ASSERT_TRUE(replace_file_atomically(log + ".1", "older\n", 0600).ok());
    // The limit is 64 bytes, the size of limit_bytes.
    auto opened = open_log_for_append(log, static_cast<off_t>(limit_bytes.size()));
    ASSERT_TRUE(opened.ok()) << c.name << ": " << opened.error();
    ASSERT_TRUE(append_line(std::move(opened).value(), "new").ok()) << c.name;
    EXPECT_EQ(file_bytes(log), c.log_after) << c.name;
    EXPECT_EQ(file_bytes(log + ".1"), c.old_after) << c.name;
    // This is expected in all three cases, even the one without rotation, so the file's old 0644
    // ends narrowed to 0600 cut by the umask.
    EXPECT_EQ(mode_of(log), 0600 & ~current_umask()) << c.name;
  }
}

// Threads append numbered lines through several rotations. Each line lands whole,
// once, and what survives of a thread is its last lines (maybe none) without a gap:
// no rotation moved a file another writer had just begun.
TEST(FilesTest, ConcurrentWritersNeverLoseOrInterleaveLinesAcrossRotations) {
  TempDir dir;
  const std::string log = dir / "connection.log";
  constexpr int kThreads = 8;
  constexpr int kLines = 400;
  // Lines run 47 to 49 bytes, so 8 threads times 400 lines comes to about 153,000 bytes, roughly
  // nine rotations at 16 KiB.
  constexpr off_t kRotateAt = 16 * 1024;
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([&, t] {
      for (int n = 0; n < kLines; ++n) {
        // The log is opened afresh for every line, so each append makes its own rotation check and
        // the threads race on it.
        auto opened = open_log_for_append(log, kRotateAt);
        ASSERT_TRUE(opened.ok()) << opened.error();
        const std::string line = "t" + std::to_string(t) + " n" + std::to_string(n) + " " + std::string(40, 'x');
        ASSERT_TRUE(append_line(std::move(opened).value(), line).ok());
      }
    });
  }
  for (auto& writer : writers) writer.join();

  // The .1 file must hold at least the limit, because a log moves aside only once it has reached
  // it.
  EXPECT_GE(std::filesystem::file_size(log + ".1"), static_cast<std::uintmax_t>(kRotateAt));
  std::vector<std::vector<int>> seen(kThreads);
  // The .1 file is read before the live log, so each thread's surviving lines come oldest first.
  for (const std::string& file : {log + ".1", log}) {
    std::istringstream lines(file_bytes(file));
    for (std::string line; std::getline(lines, line);) {
      int thread = -1;
      int number = -1;
      char rest[64] = {};
      // All three fields must parse, and %63s fits rest's 64 bytes. A torn or merged line fails
      // here.
      ASSERT_EQ(std::sscanf(line.c_str(), "t%d n%d %63s", &thread, &number, rest), 3) << line;
      ASSERT_TRUE(thread >= 0 && thread < kThreads) << line;
      ASSERT_EQ(std::string(rest), std::string(40, 'x')) << line;
      seen[thread].push_back(number);
    }
  }
  for (int t = 0; t < kThreads; ++t) {
    for (std::size_t i = 0; i < seen[t].size(); ++i) {
      // The surviving numbers must be the thread's last ones, without gaps. If three survive they
      // must be 397, 398 and 399, since kLines is 400.
      EXPECT_EQ(seen[t][i], kLines - static_cast<int>(seen[t].size() - i)) << "thread " << t;
    }
  }
}

// Whoever can open an older, world-readable log can lock it; that holds up a
// writer for a while, never for good.
TEST(FilesTest, ALogLockedByAnotherHolderIsStillWritten) {
  TempDir dir;
  const std::string log = dir / "connection.log";
  ASSERT_TRUE(append_line(log, "first").ok());
  // A separate read-only descriptor takes an exclusive flock on the log, as any other holder
  // could.
  const UniqueFd reader(::open(log.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_EQ(::flock(reader.get(), LOCK_EX), 0);
  // The writer runs on its own thread, so a writer that waits for good cannot block the test.
  auto written = std::async(std::launch::async, [&] {
    auto opened = open_log_for_append(log, 1 << 20);
    return opened.ok() && append_line(std::move(opened).value(), "second").ok();
  });
  const bool in_time = written.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  ::flock(reader.get(), LOCK_UN);  // frees a writer that would wait for good
  EXPECT_TRUE(in_time) << "the writer waited for the lock's holder";
  EXPECT_TRUE(written.get());
  // Both lines end up in the log, in order, with nothing lost while the lock was held.
  EXPECT_EQ(file_bytes(log), "first\nsecond\n");
}

TEST(FilesTest, ReplaceFileAtomicallySetsContentAndExactMode) {
  TempDir dir;
  const std::string path = dir / "server.json";
  ASSERT_TRUE(append_line(path, "old").ok());
  // Each mode is one the umask would have cut or the old file did not have.
  for (mode_t mode : {mode_t{0600}, mode_t{0666}, mode_t{0640}}) {
    // The mode appears in decimal, so 0640 shows as 416, and each round's content differs.
    const std::string content = "{\n  \"mode\": " + std::to_string(mode) + "\n}";
    // Under umask 022 a plain creation would cut 0666 to 0644. Expecting the exact mode shows the
    // umask has no say.
    const mode_t saved = ::umask(022);
    auto replaced = replace_file_atomically(path, content, mode);
    ::umask(saved);
    ASSERT_TRUE(replaced.ok()) << replaced.error();
    EXPECT_EQ(file_bytes(path), content);
    EXPECT_EQ(mode_of(path), mode);
  }
  // No temporary file is left beside the target after three replacements.
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"server.json"});

  // The working directory is restored before the check, so a failing assertion cannot leave the
  // process in the test folder.
  const auto saved_cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  auto relative = replace_file_atomically("relative", "r", 0600);
  std::filesystem::current_path(saved_cwd);
  ASSERT_TRUE(relative.ok()) << relative.error();
  EXPECT_EQ(file_bytes(dir / "relative"), "r");
}

TEST(FilesTest, FailedReplaceLeavesTheOldFileAndNoTemporary) {
  struct Case {
    std::string name;
    std::string target;  // inside the test folder
    std::function<void(const TempDir&)> arrange;
    bool limit_file_size;
    std::string error;
  };
  const std::string big(4096, 'n');
  // A 16-byte size limit makes writing the 4096 bytes fail with EFBIG (27). A directory in the
  // target's place gives EISDIR (21), and a missing folder gives ENOENT (2).
  const Case cases[] = {
      {"write fails midway", "server.json", nullptr, true, "File too large (os error 27)"},
      {"target is a directory", "taken",
       [](const TempDir& dir) { std::filesystem::create_directory(dir / "taken"); }, false,
       "Is a directory (os error 21)"},
      {"folder is missing", "missing/server.json", nullptr, false,
       "No such file or directory (os error 2)"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    ASSERT_TRUE(append_line(dir / "server.json", "old").ok());
    if (c.arrange) c.arrange(dir);
    // The names are listed beforehand, so any temporary left behind by the failed replace shows as
    // a difference.
    const auto before = names_in(dir.path());
    Result<void> replaced;
    {
      std::optional<FileSizeLimit> limit;
      if (c.limit_file_size) limit.emplace(16);
      replaced = replace_file_atomically(dir / c.target, big, 0600);
    }
    ASSERT_FALSE(replaced.ok()) << c.name;
    EXPECT_EQ(replaced.error(), c.error) << c.name;
    // The old file keeps its content whichever step failed.
    EXPECT_EQ(file_bytes(dir / "server.json"), "old\n") << c.name;
    EXPECT_EQ(names_in(dir.path()), before) << c.name;
  }
}

}  // namespace
}  // namespace harlune::sys
