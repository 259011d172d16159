#include "sys/files/files.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>

#include "base/stderr_line.hpp"
#include "base/text.hpp"
#include "sys/os_error.hpp"

namespace harlune::sys {
namespace {

constexpr const char* kNotRegularFile = "not a regular file";
constexpr const char* kSymbolicLink = "a symbolic link, not followed";
constexpr const char* kOtherOwner = "owned by another user";

Error os_failure(int error_number) { return fail(os_error_text(error_number)); }

bool is_directory(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string without_trailing_slashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// Why another user could rename or replace what this folder holds; null when nobody
// but its owner (this user or root) can. In a sticky folder only an entry's owner may.
const char* why_others_can_swap_entries(const struct stat& folder) {
  if (folder.st_uid != ::geteuid() && folder.st_uid != 0) return "is owned by another user";
  if ((folder.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (folder.st_mode & S_ISVTX) == 0) {
    return "is writable by other users";
  }
  return nullptr;
}

// Judges one folder of a path, opened (O_PATH, not followed) as `fd`.
Result<void> judge_folder_on_path(const UniqueFd& fd, int open_error, const std::string& folder) {
  if (!fd) return fail(folder + ": " + os_error_text(open_error));
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return fail(folder + ": " + os_error_text(errno));
  if (S_ISLNK(info.st_mode)) return fail(folder + " is " + kSymbolicLink);
  if (!S_ISDIR(info.st_mode)) return fail(folder + ": " + os_error_text(ENOTDIR));
  if (const char* why = why_others_can_swap_entries(info)) return fail(folder + " " + why);
  return {};
}

// Folder part of a path: "" for a bare name, "/" for a name in the root.
std::string parent_of(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

int close_checked(UniqueFd& fd) {
  int result = ::close(fd.release());
  return result == 0 || errno == EINTR ? 0 : errno;
}

// Removes the temporary file unless the rename took it over.
class TemporaryFile {
 public:
  explicit TemporaryFile(std::string path) : path_(std::move(path)) {}
  ~TemporaryFile() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  const std::string& path() const { return path_; }
  void keep() { path_.clear(); }

 private:
  std::string path_;
};

int flush_directory(const std::string& directory) {
  UniqueFd fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return errno;
  return ::fsync(fd.get()) == 0 ? 0 : errno;
}

// Waits for the other writers of a log, but not for ever: anyone who can read an
// older, world-readable log can lock it too, and must not stop the shell. Past the
// wait the file is used unlocked.
void lock_for_a_while(int fd) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if ((errno != EWOULDBLOCK && errno != EINTR) || std::chrono::steady_clock::now() >= give_up) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace

Result<void> create_dirs(const std::string& path, mode_t mode) {
  const std::string target = without_trailing_slashes(path);
  if (target.empty()) return os_failure(ENOENT);
  if (::mkdir(target.c_str(), mode) == 0) return {};
  int error_number = errno;
  if (error_number == EEXIST) return is_directory(target) ? Result<void>() : os_failure(EEXIST);
  if (error_number != ENOENT) return os_failure(error_number);

  const std::string parent = parent_of(target);
  if (parent.empty() || parent == target) return os_failure(error_number);
  if (auto made = create_dirs(parent, mode); !made) return made;
  if (::mkdir(target.c_str(), mode) == 0) return {};
  error_number = errno;
  // Another thread or process may have created it in the meantime.
  if (error_number == EEXIST && is_directory(target)) return {};
  return os_failure(error_number);
}

Result<void> make_private_dir(const std::string& path) {
  if (auto made = create_dirs(path, 0700); !made) return made;
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) {
    const int error_number = errno;
    // With O_DIRECTORY a link says "not a directory", whatever it points to.
    struct stat link {};
    if (::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) return fail(kSymbolicLink);
    return os_failure(error_number);
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return os_failure(errno);
  if (info.st_uid != ::geteuid()) return fail(kOtherOwner);
  if ((info.st_mode & 07777) != 0700 && ::fchmod(fd.get(), 0700) != 0) return os_failure(errno);
  return {};
}

Result<std::string> real_path_no_other_user_can_swap(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return os_failure(errno);
  const std::string real(resolved);
  ::free(resolved);
  // From the root down, each folder opened in the one judged before it.
  UniqueFd folder(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  int open_error = errno;
  std::size_t name_start = 1;
  std::string walked = "/";
  for (;;) {
    if (auto judged = judge_folder_on_path(folder, open_error, walked); !judged) {
      return std::move(judged).take_error();
    }
    if (name_start >= real.size()) return real;
    const std::size_t name_end = std::min(real.find('/', name_start), real.size());
    const std::string name = real.substr(name_start, name_end - name_start);
    UniqueFd next(::openat(folder.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    open_error = errno;
    folder = std::move(next);
    walked = real.substr(0, name_end);
    name_start = name_end + 1;
  }
}

Result<UniqueFd> open_regular_file(const std::string& path, int flags, mode_t mode) {
  UniqueFd fd(::open(path.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode));
  if (!fd) {
    // Opening for writing without blocking: a FIFO nobody reads, a socket, a device
    // without a driver.
    if (errno == ENXIO) return fail(kNotRegularFile);
    if (errno == ELOOP && (flags & O_NOFOLLOW) != 0) return fail(kSymbolicLink);
    return os_failure(errno);
  }
  // After the open, so that whatever a link pointed to is what gets judged.
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return os_failure(errno);
  if (S_ISDIR(info.st_mode)) return os_failure(EISDIR);
  if (!S_ISREG(info.st_mode)) return fail(kNotRegularFile);
  const int status_flags = ::fcntl(fd.get(), F_GETFL);
  if (status_flags < 0 || ::fcntl(fd.get(), F_SETFL, status_flags & ~O_NONBLOCK) != 0) return os_failure(errno);
  return fd;
}

Result<UniqueFd> open_for_append(const std::string& path) {
  return open_regular_file(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW, 0600);
}

Result<UniqueFd> open_log_for_append(const std::string& path, off_t rotate_at) {
  // Each further pass follows a move by another writer; a log that moves on every pass is given up on.
  constexpr int kAttempts = 64;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    auto opened = open_for_append(path);
    if (!opened) return opened;
    UniqueFd fd = std::move(opened).value();
    // A log an older version left readable by everyone becomes private before it is locked or written.
    (void)::fchmod(fd.get(), 0600);
    lock_for_a_while(fd.get());
    struct stat held {};
    struct stat named {};
    if (::fstat(fd.get(), &held) != 0) return os_failure(errno);
    if (::lstat(path.c_str(), &named) != 0) {
      if (errno == ENOENT) continue;  // moved away by another writer, none begun yet
      return os_failure(errno);
    }
    // Another writer moved this file away while this one waited for it.
    if (named.st_dev != held.st_dev || named.st_ino != held.st_ino) continue;
    if (held.st_size < rotate_at || !move_log_aside(path)) return fd;
  }
  return os_failure(EAGAIN);
}

bool move_log_aside(const std::string& path) {
  // The logs whose failed move was reported. Never deleted: the log pump's thread may move a log during the exit.
  struct Reported {
    std::mutex mutex;
    std::set<std::string> paths;
  };
  static auto* const reported = new Reported;
  const std::string older = path + ".1";
  const bool moved = ::rename(path.c_str(), older.c_str()) == 0;
  const int error_number = errno;
  std::lock_guard lock(reported->mutex);
  if (moved) {
    reported->paths.erase(path);
  } else if (reported->paths.insert(path).second) {
    print_stderr_line("harlune-desktop: cannot move " + escape_control_characters(path) + " to " +
                      escape_control_characters(older) + " (" + os_error_text(error_number) +
                      "); appending to it instead");
  }
  return moved;
}

void unlock_file(int fd) { (void)::flock(fd, LOCK_UN); }

int write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t written = ::write(fd, data.data(), data.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (written == 0) return EIO;
    data.remove_prefix(static_cast<size_t>(written));
  }
  return 0;
}

Result<void> append_line(const std::string& path, std::string_view line) {
  auto opened = open_for_append(path);
  if (!opened) return std::move(opened).take_error();
  return append_line(std::move(opened).value(), line);
}

Result<void> append_line(UniqueFd fd, std::string_view line) {
  std::string record;
  record.reserve(line.size() + 1);
  record.append(line).push_back('\n');
  if (int error_number = write_all(fd.get(), record)) return os_failure(error_number);
  if (int error_number = close_checked(fd)) return os_failure(error_number);
  return {};
}

Result<FileContent> read_file(const std::string& path, std::size_t max_bytes) {
  auto opened = open_regular_file(path, O_RDONLY);
  if (!opened) return std::move(opened).take_error();
  const UniqueFd fd = std::move(opened).value();
  FileContent content;
  char buffer[65536];
  for (;;) {
    // One byte past the limit tells a file of exactly `max_bytes` from a longer one.
    const std::size_t left = max_bytes - content.bytes.size();
    const std::size_t wanted = left < sizeof buffer ? left + 1 : sizeof buffer;
    ssize_t count = ::read(fd.get(), buffer, wanted);
    if (count < 0) {
      if (errno == EINTR) continue;
      return os_failure(errno);
    }
    if (count == 0) return content;
    content.bytes.append(buffer, static_cast<size_t>(count));
    if (content.bytes.size() > max_bytes) return FileContent{.bytes = {}, .too_large = true};
  }
}

Result<void> replace_file_atomically(const std::string& path, std::string_view content,
                                     mode_t mode) {
  if (path.empty()) return os_failure(ENOENT);
  if (path.back() == '/') return os_failure(EISDIR);
  std::string directory = parent_of(path);
  if (directory.empty()) directory = ".";
  const std::string name = path.substr(path.rfind('/') + 1);

  // Same folder, so the rename stays on one file system; the name is cut so that
  // a long file name still leaves room for the suffix.
  std::string pattern = directory + "/." + name.substr(0, 64) + ".tmp-XXXXXX";
  UniqueFd fd(::mkostemp(pattern.data(), O_CLOEXEC));
  if (!fd) return os_failure(errno);
  TemporaryFile temporary(pattern);

  if (int error_number = write_all(fd.get(), content)) return os_failure(error_number);
  // fchmod before fsync, so the flush covers the mode too.
  if (::fchmod(fd.get(), mode) != 0) return os_failure(errno);
  if (::fsync(fd.get()) != 0) return os_failure(errno);
  if (int error_number = close_checked(fd)) return os_failure(error_number);
  if (::rename(temporary.path().c_str(), path.c_str()) != 0) return os_failure(errno);
  temporary.keep();
  // The new content is in place; a failure here only means the rename may not
  // survive a crash, which the caller should still hear about.
  if (int error_number = flush_directory(directory)) return os_failure(error_number);
  return {};
}

}  // namespace harlune::sys
