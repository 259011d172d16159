#include "base/stderr_line.hpp"
#include "shell/program_options.hpp"
#include "shell/startup.hpp"
#include "sys/process/standard_streams.hpp"

int main(int argc, char** argv) {
  // Before anything opens a descriptor, so no socket or file takes a standard stream's number.
  if (auto streams = harlune::sys::open_closed_standard_streams(); !streams) {
    harlune::print_stderr_line("harlune-desktop: " + streams.error());
    return 1;
  }
  if (const auto answered = harlune::answer_version_or_help(argc, argv)) return *answered;
  harlune::run();
}
