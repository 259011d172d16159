// Starts a child that must end with this process, from a thread that ends first,
// prints the child's pid and exits.
//   sys_parent_fixture MARKER
// The child writes MARKER.ready once its SIGTERM trap is set, and "TERM" into
// MARKER when the signal arrives.

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>

#include "sys/process/process.hpp"

using harlune::Result;
using namespace harlune::sys;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s MARKER\n", argv[0]);
    return 2;
  }
  const std::string marker = argv[1];
  Command command{
      .program = "/bin/sh",
      .args = {"-c",
               "trap 'echo TERM > \"$0\"; kill $!; exit 0' TERM; : > \"$0.ready\"; sleep 60 & wait",
               marker},
      .stdin_spec = Stdin::null(),
      .stdout_spec = Output::null(),
      .stderr_spec = Output::null(),
      .terminate_with_parent = true,
  };
  std::optional<Result<Child>> spawned;
  std::thread([&] { spawned.emplace(spawn(command)); }).join();
  if (!spawned->ok()) {
    std::fprintf(stderr, "%s\n", spawned->error().c_str());
    return 1;
  }
  const std::string ready = marker + ".ready";
  for (int tries = 0; ::access(ready.c_str(), F_OK) != 0; ++tries) {
    if (tries == 10000) return 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  std::printf("%d\n", static_cast<int>((*spawned)->pid()));
  return 0;
}
