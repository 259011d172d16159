/*
 * Answers --version and --help on its own, before the toolkit or a display is needed.
 * version_or_help_text scans the command line and builds the text from the app identity, and
 * answer_version_or_help prints it and turns the result into an exit code. Each text reads the
 * identity afresh on every call.
 */
#include "shell/program_options.hpp"

#include <cstdio>

#include "config/app_identity.hpp"
#include "shell/api_base.hpp"

namespace harlune {
namespace {

std::string version_text() {
  const config::AppIdentity identity = config::make_app_identity();
  return identity.source_package_name + " " + identity.version + "\n";
}

std::string help_text() {
  const config::AppIdentity identity = config::make_app_identity();
  return "Usage: " + identity.source_package_name + " [harlune://LINK]\n" +
         "\n" + identity.description + ".\n" +
         "It starts the local engine, or uses a remote gateway, and shows its Web UI.\n"
         "A harlune:// link (the desktop sign-in) goes to the instance that runs already, or\n"
         "to this one when none runs.\n"
         "\n"
         "Options:\n"
         "  -h, --help   show this help and exit\n"
         "  --version    show the name and version and exit\n"
         "\n"
         "Environment:\n"
         "  HARLUNE_API_BASE   the gateway's address, in place of the one in server.json\n"
         "                     (default " + std::string(kDefaultApiBase) + ")\n"
         "  HARLUNE_SIDECAR    the engine program to start, in place of a packaged one\n"
         "                     (harlune-sidecar beside the program) or harlune on PATH\n"
         "  HARLUNE_HOME       the engine's home folder (default ~/.harlune)\n"
         "  HARLUNE_ENV_MODELS an env file for the engine, read before HARLUNE_HOME/.env.models\n"
         "                     and HARLUNE_HOME/.env\n"
         "  HARLUNE_SERVER_QUEL_AUTH_BASE_URL, HARLUNE_SERVER_PLATFORM_PROXY_BASE_URL\n"
         "                     the sign-in service and the platform gateway the engine uses\n"
         "  HARLUNE_SERVER_LANGFUSE_ENABLED, HARLUNE_SERVER_LANGFUSE_HOST,\n"
         "  HARLUNE_SERVER_LANGFUSE_PUBLIC_KEY, HARLUNE_SERVER_LANGFUSE_SECRET_KEY\n"
         "                     the engine's tracing, in place of the built-in settings\n";
}

}  // namespace

std::optional<std::string> version_or_help_text(const std::vector<std::string>& args) {
  // Index 0 is the program name, so the scan starts at 1 and stops at "--". The first matching
  // option wins: {"prog", "--help", "--version"} gives the help text, while {"prog", "--",
  // "--version"} gives nullopt.
  for (std::size_t i = 1; i < args.size() && args[i] != "--"; ++i) {
    if (args[i] == "--version") return version_text();
    if (args[i] == "--help" || args[i] == "-h") return help_text();
  }
  return std::nullopt;
}

std::optional<int> answer_version_or_help(int argc, char** argv) {
  // argv, program name included, is copied into strings; with argc 0 the vector is empty and
  // nothing is answered.
  const auto text = version_or_help_text(std::vector<std::string>(argv, argv + argc));
  if (!text) return std::nullopt;
  std::fputs(text->c_str(), stdout);
  // Success is 0 only when the flush succeeds; a failed flush gives 1, so a text that never
  // reached standard output does not exit as success.
  return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace harlune
