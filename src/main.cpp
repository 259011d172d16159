#include "base/stderr_line.hpp"
#include "shell/startup.hpp"
#include "sys/standard_streams.hpp"

int main() {
  if (auto streams = harlune::sys::open_closed_standard_streams(); !streams) {
    harlune::print_stderr_line("harlune-desktop: " + streams.error());
    return 1;
  }
  harlune::run();
}
