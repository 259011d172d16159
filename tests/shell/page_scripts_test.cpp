// The injected scripts are JavaScript that parses; running them is the e2e tests' job.

#include "shell/page_scripts.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace harlune {
namespace {

namespace fs = std::filesystem;

// Writes each injected script to a temporary directory and runs node --check on it, which parses
// without executing; a nonzero exit fails that script by name. The test is skipped when node is
// not on the PATH, and the directory is removed at the end.
TEST(PageScripts, EachParsesAsJavaScript) {
  if (std::system("command -v node >/dev/null 2>&1") != 0) GTEST_SKIP() << "node is not installed";
  // The process id in the name keeps concurrent runs from sharing files.
  const fs::path dir = fs::temp_directory_path() / ("harlune-page-scripts-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const struct {
    const char* name;
    std::string source;
  } scripts[] = {
      {"boot_overlay", boot_overlay_script()},
      {"host_bridge", host_bridge_script()},
      {"chrome_polish", chrome_polish_script()},
  };
  for (const auto& script : scripts) {
    const fs::path file = dir / (std::string(script.name) + ".js");
    std::ofstream(file) << script.source;
    const std::string command = "node --check '" + file.string() + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << script.name << " does not parse";
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace harlune
