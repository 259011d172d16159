#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "base/json.hpp"
#include "shell/diagnostics.hpp"
#include "sys/files/files.hpp"

namespace harlune {

namespace {

constexpr off_t LOG_TAIL_BYTES = 8000;
constexpr const char* NO_LOG = "(no log)";

}  // namespace

std::string read_connection_log_tail(const std::filesystem::path& logs_dir) {
  const auto path = logs_dir / "connection.log";
  // A FIFO or a device in the log's place is refused, not waited on.
  auto opened = sys::open_regular_file(path.string(), O_RDONLY);
  if (!opened) return NO_LOG;
  const sys::UniqueFd fd = std::move(opened).value();
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return NO_LOG;
  // Only the tail is read, not the whole file.
  const off_t start = info.st_size > LOG_TAIL_BYTES ? info.st_size - LOG_TAIL_BYTES : 0;
  if (::lseek(fd.get(), start, SEEK_SET) < 0) return NO_LOG;
  std::string bytes;
  char buffer[8192];
  for (;;) {
    const ssize_t count = ::read(fd.get(), buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return NO_LOG;
    if (count == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(count));
  }
  // The file may have grown since fstat.
  if (bytes.size() > static_cast<std::size_t>(LOG_TAIL_BYTES)) bytes.erase(0, bytes.size() - LOG_TAIL_BYTES);
  return lossy_utf8(bytes);
}

Result<DiagnosticsReport> collect_diagnostics(remote::RemoteState& state, const DiagnosticsSystem& system) {
  remote::ServerInfo snapshot;
  std::optional<std::string> last_error;
  std::string log_tail;
  {
    auto fields = state.fields.lock(remote::kRemoteStateLockPoisoned);
    if (!fields) return std::move(fields).take_error();
    snapshot = remote::build_server_info(**fields);
    last_error = (*fields)->last_error;
    log_tail = read_connection_log_tail((*fields)->logs_dir);
  }
  // The tools run without the lock: they may take seconds each.
  return build_diagnostics_report(std::move(snapshot), std::move(last_error), std::move(log_tail), system);
}

}  // namespace harlune
