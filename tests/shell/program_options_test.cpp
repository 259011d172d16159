// --version and --help: answered from the command line alone, by the real program
// too, without a display and before the toolkit starts.

#include "shell/program_options.hpp"

#include <gtest/gtest.h>

#include "config/app_identity.hpp"
#include "sys/process/process.hpp"

namespace harlune {
namespace {

using Args = std::vector<std::string>;

// Checks version_or_help_text, which returns the text to print for --version, --help or -h and
// nullopt when the program should go on to start. help() supplies the help text as an expected
// value. The case table pins how arguments are read, and the last test runs the built program
// without display variables to show it answers before the toolkit starts.
std::string help() { return version_or_help_text({"harlune-desktop", "--help"}).value_or(""); }

TEST(ProgramOptions, VersionIsTheNameAndTheVersion) {
  const auto identity = config::make_app_identity();
  EXPECT_EQ(version_or_help_text({"harlune-desktop", "--version"}), "harlune-desktop " + identity.version + "\n");
}

TEST(ProgramOptions, WhichArgumentsAskForWhat) {
  // The name printed does not come from argv[0]: the real program's output is compared below with
  // the text for "x".
  const std::string version = version_or_help_text({"x", "--version"}).value();
  // A link alone starts normally; an option after a link still answers; the first of --help and
  // --version wins; nothing after "--" is read as an option; only exact names match, so --versions
  // does not.
  const struct {
    Args args;
    std::optional<std::string> text;
  } cases[] = {
      {{"x"}, std::nullopt},
      {{"x", "harlune://auth/callback?code=1"}, std::nullopt},
      {{"x", "-h"}, help()},
      {{"x", "harlune://a", "--version"}, version},
      {{"x", "--help", "--version"}, help()},
      {{"x", "--", "--version"}, std::nullopt},
      {{"x", "--versions"}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(version_or_help_text(c.args), c.text) << testing::PrintToString(c.args);
  }
}

TEST(ProgramOptions, HelpNamesTheLinkAndTheVariablesTheProgramReads) {
  const std::string text = help();
  for (const char* named : {"harlune://LINK", "--version", "HARLUNE_API_BASE", "HARLUNE_SIDECAR", "HARLUNE_HOME",
                            "HARLUNE_ENV_MODELS", "HARLUNE_SERVER_QUEL_AUTH_BASE_URL",
                            "HARLUNE_SERVER_PLATFORM_PROXY_BASE_URL", "HARLUNE_SERVER_LANGFUSE_ENABLED",
                            "HARLUNE_SERVER_LANGFUSE_HOST", "HARLUNE_SERVER_LANGFUSE_PUBLIC_KEY",
                            "HARLUNE_SERVER_LANGFUSE_SECRET_KEY"}) {
    // The whole help text is printed on failure, to show what it lacks.
    EXPECT_NE(text.find(named), std::string::npos) << named << " is missing from:\n" << text;
  }
}

// Without a display the toolkit would refuse to start: the answer comes before it.
TEST(ProgramOptions, TheProgramAnswersWithoutADisplay) {
  for (const char* option : {"--version", "--help"}) {
    // A nullopt value unsets DISPLAY and WAYLAND_DISPLAY in the child; output is captured to
    // compare both streams.
    sys::Command command{.program = HARLUNE_APP_PROGRAM,
                         .args = {option},
                         .env_changes = {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}},
                         .stdin_spec = sys::Stdin::null(),
                         .stdout_spec = sys::Output::capture(),
                         .stderr_spec = sys::Output::capture()};
    // Sixty seconds only guards against a hang.
    const auto done = sys::run(command, std::chrono::seconds(60));
    ASSERT_TRUE(done.ok()) << done.error();
    EXPECT_TRUE(done->status.success()) << option << ": " << done->stderr_text;
    EXPECT_EQ(done->stdout_text, version_or_help_text({"x", option})) << option;
    EXPECT_EQ(done->stderr_text, "") << option;
  }
}

}  // namespace
}  // namespace harlune
