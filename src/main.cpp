#include "shell/startup.hpp"

int main() { harlune::run(); }
