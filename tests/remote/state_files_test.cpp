// The shared state's snapshot, server.json, connection.log and the engine home.

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <regex>
#include <stdexcept>

#include "remote/connect.hpp"
#include "remote/connection_log.hpp"
#include "remote/engine_stop.hpp"
#include "remote/remote_state.hpp"
#include "remote/server_config.hpp"
#include "remote_test_support.hpp"

namespace harlune::remote {
namespace {

using namespace testing;
using std::chrono::system_clock;

// Writing over an older file with mode 0644 and other content shows that the write replaces both:
// afterwards only the owner may read it, however the earlier file was set.
TEST(ServerJson, WritesFourLinesThatReadBackAndOnlyTheOwnerCanRead) {
  TempDir dir;
  const fs::path path = dir / "server.json";
  write_text(path, "old");
  ::chmod(path.c_str(), 0644);
  const std::string api_base = "http://127.0.0.1:8766/\"quoted\"\\é\n";
  const std::string token = "tok\t\x01";

  ASSERT_TRUE(write_server_json(path, api_base, token).ok());

  EXPECT_EQ(read_text(path),
            "{\n"
            "  \"api_base\": \"http://127.0.0.1:8766/\\\"quoted\\\"\\\\é\\n\",\n"
            "  \"instance_token\": \"tok\\t\\u0001\"\n"
            "}");
  // Reading the file back through parse_server_config proves the escapes return the exact original
  // bytes.
  const auto config = parse_server_config(read_text(path));
  ASSERT_TRUE(config.ok()) << config.error();
  EXPECT_EQ(config->api_base, api_base);
  EXPECT_EQ(config->instance_token, token);
  EXPECT_EQ(file_mode(path), 0600u);
  // Exactly one entry in the folder means no intermediate file from the write is left beside
  // server.json.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1)
      << "no temporary file may be left";
}

// Checks that the earlier content survives a write that fails partway, and that a missing parent
// folder is refused rather than created.
TEST(ServerJson, FailedWriteLeavesThePreviousFileWhole) {
  TempDir dir;
  const fs::path path = dir / "server.json";
  ASSERT_TRUE(write_server_json(path, "http://127.0.0.1:8766", kInstallationToken).ok());
  const std::string before = read_text(path);

  // A file size limit below the new content makes the write fail midway.
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  // Going past RLIMIT_FSIZE raises SIGXFSZ, which by default ends the process. Ignoring it makes
  // the over-limit write return an error instead, which write_server_json must report.
  const auto previous_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  small.rlim_cur = 64;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // The new content is well over 200 bytes against a 64-byte limit. The limit and the handler are
  // put back on the next two lines, before any ASSERT can return early, so later tests never run
  // under the small limit.
  const auto written = write_server_json(path, "http://127.0.0.1:8767/" + std::string(200, 'x'), "t");
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previous_handler);

  ASSERT_FALSE(written.ok());
  // rfind with position 0 is a starts-with check: the error must begin with "write server.json: ".
  EXPECT_EQ(written.error().rfind("write server.json: ", 0), 0u) << written.error();
  EXPECT_EQ(read_text(path), before);

  const auto missing_folder = write_server_json(dir / "absent" / "server.json", "a", "b");
  ASSERT_FALSE(missing_folder.ok());
  EXPECT_EQ(missing_folder.error().rfind("write server.json: ", 0), 0u) << missing_folder.error();
}

TEST(ServerJson, ReaderAcceptsAndRefuses) {
  struct Case {
    std::string text;
    bool accepted;
    std::string api_base;
    std::string instance_token;
  };
  const Case cases[] = {
      {R"({"api_base":"a","instance_token":"t"})", true, "a", "t"},
      {R"({"instance_token":"t","extra":[1,{"x":null}],"api_base":"a","extra":2})", true, "a", "t"},
      {R"({"api_base":"a"})", true, "a", ""},
      {R"({"api\u005fbase":"a"})", true, "a", ""},
      {" \t\r\n[\"a\",\"t\"]\r\n ", true, "a", "t"},
      {R"(["a"])", true, "a", ""},
      {R"({"api_base":"a","instance_token":null})", false, "", ""},
      {R"({"api_base":null})", false, "", ""},
      {R"({"API_BASE":"a"})", false, "", ""},
      {R"({"api_base":"a","api_base":"b"})", false, "", ""},
      {R"({"api_base":"a","instance_token":"t","instance_token":"u"})", false, "", ""},
      {R"({"api_base":1})", false, "", ""},
      {"[]", false, "", ""},
      {R"(["a","t","x"])", false, "", ""},
      {R"([1])", false, "", ""},
      {R"(["a",2])", false, "", ""},
      {R"("a")", false, "", ""},
      {"{\"api_base\":\"a\"}\f", false, "", ""},
      {"{\"api_base\":\"a\"} x", false, "", ""},
      {"", false, "", ""},
      // A byte-order mark is none of the four white-space characters.
      {"\xEF\xBB\xBF{\"api_base\":\"a\"}", false, "", ""},
      {"\xEF\xBB\xBF[\"a\",\"t\"]", false, "", ""},
      {" \xEF\xBB\xBF[\"a\"]", false, "", ""},
  };
  for (const auto& c : cases) {
    const auto config = parse_server_config(c.text);
    // ASSERT stops the test on a mismatch, because the lines below would otherwise read fields of
    // a failed result or the error of a successful one.
    ASSERT_EQ(config.ok(), c.accepted) << c.text << (config.ok() ? "" : " → " + config.error());
    if (!c.accepted) {
      EXPECT_FALSE(config.error().empty()) << c.text;
      continue;
    }
    EXPECT_EQ(config->api_base, c.api_base) << c.text;
    EXPECT_EQ(config->instance_token, c.instance_token) << c.text;
  }
}

// Every failure gives an empty token. These include a missing or oversized file, invalid JSON or
// UTF-8, a missing, null or all-blank token (U+3000 counts as blank), a header-breaking control
// byte, and more than 256 bytes. A token that is not blank keeps its surrounding spaces.
TEST(ServerJson, ReadInstanceToken) {
  struct Case {
    const char* name;
    std::optional<std::string> content;  // nullopt: no file
    std::string expected;
  };
  const Case cases[] = {
      {"missing file", std::nullopt, ""},
      {"not JSON", "api_base=x", ""},
      {"not UTF-8", "{\"api_base\":\"a\",\"instance_token\":\"t\xff\"}", ""},
      {"no token", R"({"api_base":"a"})", ""},
      {"null token", R"({"api_base":"a","instance_token":null})", ""},
      {"blank token", "{\"api_base\":\"a\",\"instance_token\":\" \\t\u3000\"}", ""},
      {"token with blanks", R"({"api_base":"a","instance_token":"  tok  "})", "  tok  "},
      {"api_base not looked at", R"({"api_base":"","instance_token":"tok"})", "tok"},
      // A token that cannot travel in a header counts as none.
      {"NUL in the token", R"({"api_base":"a","instance_token":"abc\u0000def"})", ""},
      {"line feed in the token", R"({"api_base":"a","instance_token":"abc\ndef"})", ""},
      {"carriage return in the token", R"({"api_base":"a","instance_token":"abc\rdef"})", ""},
      {"tab in the token", R"({"api_base":"a","instance_token":"abc\tdef"})", ""},
      {"DEL in the token", R"({"api_base":"a","instance_token":"abc\u007fdef"})", ""},
      {"256-byte token", R"({"api_base":"a","instance_token":")" + std::string(256, 't') + "\"}",
       std::string(256, 't')},
      {"257-byte token", R"({"api_base":"a","instance_token":")" + std::string(257, 't') + "\"}", ""},
      {"file larger than 64 KiB", R"({"api_base":"a","instance_token":"tok","pad":")" +
                                       std::string(kServerJsonMaxBytes, ' ') + "\"}",
       ""},
  };
  // Each case gets its own folder, so a nullopt case really finds no file.
  for (const auto& c : cases) {
    TempDir dir;
    if (c.content) write_text(dir / "server.json", *c.content);
    EXPECT_EQ(read_instance_token(dir / "server.json"), c.expected) << c.name;
  }
}

// Creates both missing folders, a and logs, on the first line. Each line is written as "[seconds]
// message\n".
TEST(ConnectionLog, FirstLineCreatesTheFolderAndIsStamped) {
  TempDir dir;
  const fs::path logs = dir / "a" / "logs";
  const auto before = system_clock::now();
  ASSERT_TRUE(append_connection_log(logs, "connect start api_base=http://x").ok());
  ASSERT_TRUE(append_connection_log(logs, "second").ok());
  const auto after = system_clock::now();

  const std::string text = read_text(logs / "connection.log");
  std::smatch match;
  ASSERT_TRUE(std::regex_match(text, match, std::regex(R"(\[(\d+)\] connect start api_base=http://x\n\[\d+\] second\n)")))
      << text;
  const long stamp = std::stol(match[1]);
  // duration_cast truncates the bounds to whole seconds, so a stamp taken in the same second as
  // before or after still falls within them.
  EXPECT_GE(stamp, std::chrono::duration_cast<std::chrono::seconds>(before.time_since_epoch()).count());
  EXPECT_LE(stamp, std::chrono::duration_cast<std::chrono::seconds>(after.time_since_epoch()).count());
}

// Only a failed open gets the "open connection log: " prefix. A failed write or folder creation
// carries the system text alone.
TEST(ConnectionLog, FailuresNameTheOpenButAWriteCarriesTheSystemTextAlone) {
  TempDir dir;
  const fs::path logs = dir / "logs";
  ASSERT_TRUE(append_connection_log(logs, "first").ok());

  // A file size limit at the log's current size makes the next write fail after the open.
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  const auto previous_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  // A limit equal to the current size lets the append-mode open succeed but makes any further byte
  // exceed it. That separates a write failure from an open failure.
  small.rlim_cur = fs::file_size(logs / "connection.log");
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const auto write_failed = append_connection_log(logs, "second");
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previous_handler);
  ASSERT_FALSE(write_failed.ok());
  EXPECT_EQ(write_failed.error(), "File too large (os error 27)");

  // A folder sitting where connection.log should be makes the open fail with EISDIR.
  fs::create_directories(dir / "folder-log" / "connection.log");
  const auto open_failed = append_connection_log(dir / "folder-log", "x");
  ASSERT_FALSE(open_failed.ok());
  EXPECT_EQ(open_failed.error(), "open connection log: Is a directory (os error 21)");

  // A regular file where the logs folder should be makes creating the folder fail with ENOTDIR.
  write_text(dir / "a-file", "");
  const auto folder_failed = append_connection_log(dir / "a-file" / "logs", "x");
  ASSERT_FALSE(folder_failed.ok());
  EXPECT_EQ(folder_failed.error(), "Not a directory (os error 20)");
}

// A newline in a message must not forge a second stamped line, so control bytes are written as
// backslash escapes and each call yields exactly one line.
TEST(ConnectionLog, NoMessageCanStartALineOfItsOwn) {
  TempDir dir;
  using namespace std::string_literals;
  // The s suffix keeps the embedded NUL in the second message; a plain literal would end at it.
  // The split before "d" stops the d being read as another hex digit of \x01.
  const struct {
    std::string message;
    std::string written;
  } cases[] = {
      {"connect start api_base=http://x\n[1700000000] bootstrap ok forged", R"(connect start api_base=http://x\n[1700000000] bootstrap ok forged)"},
      {"a\rb\tc\x01" "d\x1b[2Je\x7f\0f é\\n"s, R"(a\rb\tc\x01d\x1b[2Je\x7f\x00f é\n)"},
  };
  for (const auto& c : cases) {
    // Removing the log between cases leaves one line to match. The second case shows that \n, \r,
    // \t, \x01, \x1b, \x7f and \x00 become escapes, é stays raw, and a backslash already in the
    // message is written unchanged.
    fs::remove(dir / "connection.log");
    ASSERT_TRUE(append_connection_log(dir.path(), c.message).ok());
    const std::string text = read_text(dir / "connection.log");
    EXPECT_TRUE(std::regex_match(text, std::regex(R"(\[\d+\] [^\n]*\n)"))) << text;
    EXPECT_EQ(text.substr(text.find("] ") + 2), c.written + "\n");
  }
}

// Both created folders get 0700 and the file 0600, each reduced by the umask. A symbolic link at
// the log's path is refused, and the file it points to stays untouched.
TEST(ConnectionLog, PrivateFolderAndFileAndNoSymbolicLinkFollowed) {
  TempDir dir;
  const fs::path logs = dir / "data" / "logs";
  ASSERT_TRUE(append_connection_log(logs, "first").ok());
  EXPECT_EQ(file_mode(dir / "data"), 0700u & ~current_umask());
  EXPECT_EQ(file_mode(logs), 0700u & ~current_umask());
  EXPECT_EQ(file_mode(logs / "connection.log"), 0600u & ~current_umask());

  write_text(dir / "elsewhere", "theirs\n");
  fs::remove(logs / "connection.log");
  fs::create_symlink(dir / "elsewhere", logs / "connection.log");
  const auto refused = append_connection_log(logs, "second");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "open connection log: a symbolic link, not followed");
  EXPECT_EQ(read_text(dir / "elsewhere"), "theirs\n");
}

TEST(ConnectionLog, ALongLineIsCutWithAMarkerOnACharacterBoundary) {
  // The stamp is measured at the current time, so room and kept_when_cut match the prefix the
  // append writes.
  const std::size_t stamp_bytes = ("[" + connection_log_stamp(system_clock::now()) + "] ").size();
  const std::string marker(kConnectionLogCutMarker);
  const std::size_t room = kConnectionLogLineMax - stamp_bytes;  // message bytes a whole line holds
  // The limit covers stamp and message but not the final newline, hence the size check of
  // kConnectionLogLineMax + 1 below. A cut line keeps kConnectionLogLineMax minus the marker and
  // the stamp bytes, then adds the marker.
  const std::size_t kept_when_cut = kConnectionLogLineMax - marker.size() - stamp_bytes;
  struct Case {
    const char* name;
    std::string message;
    std::string written;
  };
  const Case cases[] = {
      {"exactly the limit", std::string(room, 'a'), std::string(room, 'a')},
      {"one byte over", std::string(room + 1, 'a'), std::string(kept_when_cut, 'a') + marker},
      {"a 4 MB address", "http://" + std::string(4 << 20, 'h'),
       "http://" + std::string(kept_when_cut - 7, 'h') + marker},
      {"a character across the cut", std::string(kept_when_cut - 1, 'a') + "é" + std::string(room, 'b'),
       std::string(kept_when_cut - 1, 'a') + marker},
      {"escapes count as written", std::string(room, '\x01'), [&] {
         std::string escaped;
         while (escaped.size() < kept_when_cut) escaped += "\\x01";
         return escaped.substr(0, kept_when_cut) + marker;
       }()},
  };
  for (const auto& c : cases) {
    TempDir dir;
    ASSERT_TRUE(append_connection_log(dir.path(), c.message).ok()) << c.name;
    const std::string text = read_text(dir / "connection.log");
    ASSERT_FALSE(text.empty()) << c.name;
    EXPECT_LE(text.size(), kConnectionLogLineMax + 1) << c.name;
    EXPECT_EQ(text.substr(text.find("] ") + 2), c.written + "\n") << c.name;
  }
}

// A log that has reached kConnectionLogRotateAt bytes replaces connection.log.1, dropping the
// older one, and the next line starts a fresh log.
TEST(ConnectionLog, AtOneMebibyteTheLogMovesAsideBeforeTheNextLine) {
  TempDir dir;
  const std::string full(static_cast<std::size_t>(kConnectionLogRotateAt), 'o');
  write_text(dir / "connection.log", full);
  write_text(dir / "connection.log.1", "older\n");
  ASSERT_TRUE(append_connection_log(dir.path(), "next").ok());
  EXPECT_EQ(read_text(dir / "connection.log.1"), full);
  EXPECT_TRUE(std::regex_match(read_text(dir / "connection.log"), std::regex(R"(\[\d+\] next\n)")));

  // One byte below the limit the line is appended in place, so connection.log.1 still holds the
  // full log from the first step.
  write_text(dir / "connection.log", full.substr(1));
  ASSERT_TRUE(append_connection_log(dir.path(), "below").ok());
  // Only the first full.size() − 1 bytes are compared, because the new stamped line follows them.
  EXPECT_EQ(read_text(dir / "connection.log").substr(0, full.size() - 1), full.substr(1));
  EXPECT_EQ(read_text(dir / "connection.log.1"), full) << "one byte short of the limit moves nothing";
}

// Stamps truncate to whole seconds (1999 ms gives "1"), and any moment before the epoch, even 1
// ms, gives "unknown".
TEST(ConnectionLog, StampIsWholeSecondsOrUnknownBefore1970) {
  const system_clock::time_point epoch{};
  struct Case {
    system_clock::time_point when;
    std::string stamp;
  };
  const Case cases[] = {
      {epoch, "0"},
      {epoch + std::chrono::milliseconds(1999), "1"},
      {epoch + std::chrono::seconds(1700000000), "1700000000"},
      {epoch - std::chrono::milliseconds(1), "unknown"},
      {epoch - std::chrono::hours(24 * 365), "unknown"},
  };
  for (const auto& c : cases) EXPECT_EQ(connection_log_stamp(c.when), c.stamp);
}

// A fresh state reports status "stopped" and python "none", and takes data_dir from HARLUNE_HOME.
// workspace_path is data_dir plus "/workspace", and the keys come in a fixed order with no spaces.
TEST(ServerInfo, FreshStateSnapshotAsCompactJson) {
  TempDir dir;
  ScopedEnv env(EnvChanges{{"HARLUNE_HOME", (dir / "home").string()}});
  const auto state = std::make_shared<RemoteState>(
      RemoteStateInit{"http://127.0.0.1:8766", "secret-token", dir / "logs", dir / "server.json", "1.2.3"});

  const auto info = server_info(*state);
  ASSERT_TRUE(info.ok()) << info.error();
  const std::string home = (dir / "home").string();
  EXPECT_EQ(server_info_json(*info),
            "{\"surface\":\"native\",\"app_version\":\"1.2.3\",\"engine_status\":\"stopped\","
            "\"data_dir\":\"" + home + "\",\"logs_dir\":\"" + (dir / "logs").string() +
                "\",\"config_path\":\"" + (dir / "server.json").string() + "\",\"workspace_path\":\"" + home +
                "/workspace\",\"python\":\"none\",\"api_base\":\"http://127.0.0.1:8766\"}");
}

// With HARLUNE_HOME unset, data_dir is HOME plus "/.harlune", and the invalid byte 0xff becomes
// U+FFFD, as in logs_dir.
TEST(ServerInfo, EscapesOnlyWhatJsonRequiresAndReplacesBadPathBytes) {
  ScopedEnv env(EnvChanges{{"HARLUNE_HOME", std::nullopt}, {"HOME", "/h\xff"}});
  RemoteState state(RemoteStateInit{"x", "t", "/l/\xfe", "/c", "\"\\/\b\f\n\r\t\x01\x1f\x7f é"});
  const auto info = server_info(state);
  ASSERT_TRUE(info.ok());
  const Json parsed = Json::parse(server_info_json(*info));
  EXPECT_EQ(parsed["data_dir"], "/h\uFFFD/.harlune");
  EXPECT_EQ(parsed["logs_dir"], "/l/\uFFFD");
  EXPECT_NE(server_info_json(*info).find(R"("app_version":"\"\\/\b\f\n\r\t\u0001\u001f)"
                                         "\x7f é\""),
            std::string::npos)
      << server_info_json(*info);
}

// HARLUNE_HOME is used after trimming blanks, U+3000 included. A blank or non-UTF-8 value falls
// back to HOME, then USERPROFILE. An empty HOME skips USERPROFILE and goes straight to the user
// database's home.
TEST(HarluneHome, ChosenFromTheEnvironmentElseTheUserDatabase) {
  const passwd* user = ::getpwuid(::getuid());
  ASSERT_NE(user, nullptr);
  const std::string database_home = user->pw_dir;
  struct Case {
    EnvChanges env;
    std::string expected;
  };
  const Case cases[] = {
      {{{"HARLUNE_HOME", "  /srv/h\u3000"}, {"HOME", "/home/u"}}, "/srv/h"},
      {{{"HARLUNE_HOME", " \t "}, {"HOME", "/home/u"}}, "/home/u/.harlune"},
      {{{"HARLUNE_HOME", "/bad\xff"}, {"HOME", "/home/u"}}, "/home/u/.harlune"},
      {{{"HARLUNE_HOME", std::nullopt}, {"HOME", std::nullopt}, {"USERPROFILE", "/w"}}, "/w/.harlune"},
      // No home in the environment: the user database's, never the working directory.
      {{{"HARLUNE_HOME", std::nullopt}, {"HOME", ""}, {"USERPROFILE", "/w"}}, database_home + "/.harlune"},
      {{{"HARLUNE_HOME", std::nullopt}, {"HOME", std::nullopt}, {"USERPROFILE", std::nullopt}},
       database_home + "/.harlune"},
      {{{"HARLUNE_HOME", std::nullopt}, {"HOME", std::nullopt}, {"USERPROFILE", ""}}, database_home + "/.harlune"},
  };
  // ScopedEnv restores the environment at the end of each pass, so no case sees another's
  // variables.
  for (const auto& c : cases) {
    ScopedEnv env(c.env);
    EXPECT_EQ(harlune_home_dir().string(), c.expected);
  }
}

// Stopping twice with no engine only sets the status back to stopped, and no log line is written,
// so the log file is never created.
TEST(StopLocalEngine, WithoutAnEngineOnlyResetsTheStatus) {
  TempDir dir;
  const auto state = make_state(dir, "http://127.0.0.1:8766");
  ASSERT_TRUE(set_engine_status(*state, EngineStatus::Ready).ok());
  for (int call = 0; call < 2; ++call) {
    ASSERT_TRUE(stop_local_engine(*state).ok());
    const auto info = server_info(*state);
    ASSERT_TRUE(info.ok());
    EXPECT_EQ(info->engine_status, EngineStatus::Stopped);
    EXPECT_EQ(info->python, "none");
  }
  EXPECT_FALSE(fs::exists(dir / "data" / "logs" / "connection.log"));
}

// Leaving the locked step by an exception poisons the lock. Every later entry point then fails
// with the poisoned error instead of using fields that may be half-changed.
TEST(RemoteStateLock, AnExceptionInsideALockedStepPoisonsEveryLaterUse) {
  TempDir dir;
  auto state = make_state(dir, "http://127.0.0.1:8766");
  try {
    auto guard = state->fields.lock(kRemoteStateLockPoisoned);
    ASSERT_TRUE(guard.ok());
    throw std::runtime_error("abandoned while holding the lock");
  } catch (const std::runtime_error&) {
  }
  const std::string poisoned = "remote state lock poisoned";
  // A success becomes a text no case expects, so a call that wrongly succeeds shows up in the
  // failure message instead of having its error() read.
  const auto error_of = [](const auto& result) { return result.ok() ? std::string("(succeeded)") : result.error(); };
  EXPECT_EQ(error_of(server_info(*state)), poisoned);
  EXPECT_EQ(error_of(connect_engine(*state)), poisoned);
  EXPECT_EQ(error_of(stop_local_engine(*state)), poisoned);
  EXPECT_EQ(error_of(set_engine_status(*state, EngineStatus::Ready)), poisoned);
  // Destroying the state while the lock is still poisoned must also finish without failing.
  state.reset();  // the last release must cope with the poisoned lock
}

}  // namespace
}  // namespace harlune::remote
