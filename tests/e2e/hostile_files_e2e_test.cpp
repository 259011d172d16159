// The real harlune-desktop with hostile files in its places: a FIFO where it reads
// or appends (which would block an open or a read for ever), and server.json files
// that cannot be used as they are.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <regex>

#include "app_session.hpp"

namespace harlune::e2e {
namespace {

void make_fifo(const fs::path& path) {
  fs::create_directories(path.parent_path());
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
}

// The run ends on SIGTERM (or has ended already, as after a failed setup).
void expect_sigterm_ends(AppSession& session) {
  if (session.running()) session.send_signal(SIGTERM);
  EXPECT_TRUE(session.wait_exit().has_value()) << "the application did not exit\n" << session.stderr_text();
}

struct StoredCase {
  const char* name;
  std::string content;
};

void PrintTo(const StoredCase& c, std::ostream* out) { *out << c.name; }

class UnusableServerJson : public ::testing::TestWithParam<StoredCase> {};

// Each file names another port and a token of its own; neither may be used.
TEST_P(UnusableServerJson, GivesTheDefaultAddressAndANewToken) {
  AppSession session;
  fs::create_directories(session.data_dir());
  {
    std::ofstream file(session.config_path(), std::ios::binary);
    file << GetParam().content;
  }
  session.start();
  const auto connected = session.wait_for_line("harlune-desktop: auto-connect ");
  ASSERT_TRUE(connected.has_value()) << session.stderr_text();
  EXPECT_EQ(*connected, "harlune-desktop: auto-connect ok → http://127.0.0.1:8766");

  const Json stored = Json::parse(read_text(session.config_path()), nullptr, false);
  const std::string token = stored.value("instance_token", "");
  EXPECT_TRUE(std::regex_match(token, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << read_text(session.config_path());
  EXPECT_EQ(stored.value("api_base", ""), "http://127.0.0.1:8766");
  const auto start = session.wait_for_engine_start();
  ASSERT_TRUE(start.has_value());
  EXPECT_EQ((*start)["env"].value("HARLUNE_SERVER_DESKTOP_INSTANCE_TOKEN", ""), token);
  struct stat info {};
  ASSERT_EQ(::stat(session.config_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  expect_sigterm_ends(session);
}

INSTANTIATE_TEST_SUITE_P(
    Files, UnusableServerJson,
    ::testing::Values(
        StoredCase{"LargerThan64KiB", R"({"api_base":"http://127.0.0.1:8790","instance_token":"stored","pad":")" +
                                          std::string(65 * 1024, ' ') + "\"}"},
        StoredCase{"ByteOrderMark", "\xEF\xBB\xBF{\"api_base\":\"http://127.0.0.1:8790\",\"instance_token\":\"stored\"}"},
        StoredCase{"TokenWithNul", R"({"api_base":"http://127.0.0.1:8766","instance_token":"abc\u0000def"})"},
        StoredCase{"TokenWithLineFeed", R"({"api_base":"http://127.0.0.1:8766","instance_token":"abc\ndef"})"},
        StoredCase{"TokenOf257Bytes",
                   R"({"api_base":"http://127.0.0.1:8766","instance_token":")" + std::string(257, 't') + "\"}"}),
    [](const auto& info) { return std::string(info.param.name); });

struct FifoCase {
  std::string name;
  // Makes the FIFO (and points the application at it where a variable names it).
  std::function<void(AppSession&)> arrange;
  // The line that tells how the start went.
  std::string outcome;
};

void PrintTo(const FifoCase& c, std::ostream* out) { *out << c.name; }

class FifoInPlace : public ::testing::TestWithParam<FifoCase> {};

TEST_P(FifoInPlace, IsRefusedAtOnceAndTheAppStillExits) {
  AppSession session;
  GetParam().arrange(session);
  session.start();
  const auto outcome = session.wait_for_line(GetParam().outcome);
  EXPECT_TRUE(outcome.has_value()) << session.stderr_text();
  expect_sigterm_ends(session);
}

const std::string kConnected = "harlune-desktop: auto-connect ok → http://127.0.0.1:";

INSTANTIATE_TEST_SUITE_P(
    Places, FifoInPlace,
    ::testing::Values(
        FifoCase{"ConnectionLog", [](AppSession& s) { make_fifo(s.logs_dir() / "connection.log"); }, kConnected},
        FifoCase{"HarluneHomeEnv", [](AppSession& s) { make_fifo(s.harlune_home() / ".env"); }, kConnected},
        FifoCase{"ModelsEnvFile",
                 [](AppSession& s) {
                   make_fifo(s.root() / "models.env");
                   s.set_env("HARLUNE_ENV_MODELS", (s.root() / "models.env").string());
                 },
                 kConnected},
        FifoCase{"EngineStderrLog", [](AppSession& s) { make_fifo(s.logs_dir() / "engine.stderr.log"); },
                 "harlune-desktop: auto-connect failed: open engine stderr log: not a regular file"},
        // Last of the binary: a start right after an application that ended during its
        // own start-up was seen to wait on the shared X server.
        FifoCase{"ServerJson", [](AppSession& s) { make_fifo(s.config_path()); },
                 "harlune-desktop setup warning: read server.json: not a regular file"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace harlune::e2e
