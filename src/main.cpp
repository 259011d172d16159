#include "shell/program_options.hpp"
#include "shell/startup.hpp"

int main(int argc, char** argv) {
  if (const auto answered = harlune::answer_version_or_help(argc, argv)) return *answered;
  harlune::run();
}
