/*
 * Appends JSON entries to a file as lines and snapshots the process environment as one JSON
 * object.
 */
#include "recorder.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

extern char** environ;

namespace harlune::stand_in {

void Recorder::record(const Json& entry) {
  if (path_.empty()) return;
  const std::string line = to_json_text(entry) + "\n";
  std::lock_guard lock(mutex_);
  // Opened with O_APPEND on every call, so each line lands at the current end even when another
  // process writes the same file.
  const int fd = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) {
    std::perror("stand-in-engine: open STAND_IN_RECORD");
    return;
  }
  if (::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
    std::perror("stand-in-engine: write STAND_IN_RECORD");
  }
  ::close(fd);
}

Json environment_json() {
  Json env = Json::object();
  // Entries without '=' are skipped, and a name seen twice keeps the later value.
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text(*entry);
    const auto equals = text.find('=');
    if (equals == std::string::npos) continue;
    env[lossy_utf8(text.substr(0, equals))] = lossy_utf8(text.substr(equals + 1));
  }
  return env;
}

}  // namespace harlune::stand_in
