#pragma once
// Appends what the stand-in saw as JSON lines, so tests can read it back.

#include <mutex>
#include <string>

#include "base/json.hpp"

namespace harlune::stand_in {

class Recorder {
 public:
  // An empty path records nothing.
  explicit Recorder(std::string path) : path_(std::move(path)) {}

  // One line per call; safe from several threads, and from a forked worker,
  // because each line is one O_APPEND write.
  void record(const Json& entry);

 private:
  std::string path_;
  std::mutex mutex_;
};

// The whole process environment as one JSON object (later duplicates win).
Json environment_json();

}  // namespace harlune::stand_in
