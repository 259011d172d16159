// A minimal shell for one test: connects on a short-lived thread, says so on
// standard output, then idles until it is killed.

#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <memory>
#include <thread>

#include "remote/connect.hpp"

int main(int argc, char** argv) {
  using namespace harlune::remote;
  if (argc != 2) {
    std::cerr << "usage: remote_connect_helper <folder>\n";
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  std::filesystem::create_directories(dir / "data" / "logs");
  auto state = std::make_shared<RemoteState>(RemoteStateInit{
      "http://127.0.0.1:8766", "helper-token", dir / "data" / "logs", dir / "data" / "server.json", "0.1.0-test"});

  std::string outcome;
  std::thread([&] {
    const auto connected = connect_engine(*state);
    outcome = connected.ok() ? "ready" : "failed: " + connected.error();
  }).join();
  std::cout << outcome << std::endl;
  for (;;) ::pause();
}
