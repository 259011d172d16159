#pragma once
// The options the program answers by itself, before the toolkit starts and without a
// display: --version and --help (-h).

#include <optional>
#include <string>
#include <vector>

namespace harlune {

// The text that `args` (the whole command line, program name first) asks for, or
// nothing when it asks for neither. Options after "--" are not looked at.
std::optional<std::string> version_or_help_text(const std::vector<std::string>& args);

// Prints that text on standard output: the exit code then, or nothing when the
// program should start.
std::optional<int> answer_version_or_help(int argc, char** argv);

}  // namespace harlune
