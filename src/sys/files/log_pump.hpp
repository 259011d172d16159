#pragma once
// Pipes into logs: what a child writes to its standard output or error goes
// through a pipe that one thread of this process (started on first use, never
// ending) drains into a RotatingLog, for every such pipe at once. A child never
// waits on a full pipe for longer than a write to its log takes, and, while this
// process lives, never meets a pipe without a reader (no SIGPIPE).

#include <chrono>

#include "base/result.hpp"
#include "sys/files/rotating_log.hpp"
#include "sys/unique_fd.hpp"

namespace harlune::sys {

// A new pipe whose read end the pump drains into `log` until every copy of the
// write end (returned here, close-on-exec) is closed; then the log is closed too.
Result<UniqueFd> pipe_into_log(RotatingLog log);

// Returns once what the pipes held when it was called is in the logs (a pipe that
// is written without pause is taken only so far), or after `limit`.
void flush_log_pipes(std::chrono::milliseconds limit);

}  // namespace harlune::sys
