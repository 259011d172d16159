// The dispatcher and the host commands, on a platform core without a display.

#include "shell/host_commands.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "recording_core.hpp"
#include "remote/remote_state.hpp"
#include "shell/chrome_adapters.hpp"

namespace harlune {
namespace {

namespace fs = std::filesystem;
using testing::Answers;
using testing::RecordingCore;

std::string read_text(const fs::path& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

bool stored(PoisonMutex<bool>& flag) { return **flag.lock("poisoned"); }

class HostCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("harlune-host-commands-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    // Tasks let go of their app handles just after answering; the core must not end
    // on one of its own worker threads.
    const auto patience = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (core_.use_count() > 1 && std::chrono::steady_clock::now() < patience) std::this_thread::yield();
    fs::remove_all(dir_);
  }

  std::shared_ptr<remote::RemoteState> manage_state(fs::path config_path, std::string api_base = "http://127.0.0.1:8766") {
    auto state = std::make_shared<remote::RemoteState>(remote::RemoteStateInit{
        .api_base = std::move(api_base),
        .instance_token = "token-1",
        .logs_dir = dir_ / "logs",
        .config_path = std::move(config_path),
        .app_version = "1.0.20",
    });
    core_->handle().manage(state);
    return state;
  }

  // Dispatches and returns whether the name was known; answers land in `answers_`.
  bool dispatch(const std::string& command, Json args) {
    platform::Invocation call(command, std::move(args), core_->handle(), "main", "main",
                              platform::PageOrigin{true, "harlune-app://localhost/index.html"},
                              answers_.responder(command));
    return dispatch_host_command(call);
  }

  platform::Reply answer() {
    auto first = answers_.first();
    EXPECT_TRUE(first.has_value()) << "no answer";
    return first ? first->reply : platform::Reply{false, "no answer"};
  }

  fs::path dir_;
  std::shared_ptr<RecordingCore> core_ = std::make_shared<RecordingCore>();
  Answers answers_;
};

TEST_F(HostCommands, NamesMatchExactlyOrAreLeftToThePlatform) {
  for (const char* name : {"Get_server_info", "GET_SERVER_INFO", " get_server_info", "get_server_info ",
                           "get_server", "host_", "plugin:app|name", ""}) {
    EXPECT_FALSE(dispatch(name, Json::object())) << "'" << name << "'";
  }
}

TEST_F(HostCommands, ArgumentErrorsNameKeyAndCommandAndChangeNothing) {
  auto state = manage_state(dir_ / "server.json");
  struct Case {
    const char* command;
    Json args;
    const char* key;
  };
  const Case cases[] = {
      {"set_api_base", Json::object(), "apiBase"},
      {"set_api_base", Json{{"apiBase", 8766}}, "apiBase"},
      {"set_api_base", Json{{"apibase", "http://127.0.0.1:9000"}}, "apiBase"},
      {"host_open_login", Json{{"url", true}}, "url"},
      {"host_set_native_chrome_dark", Json{{"dark", "true"}}, "dark"},
      {"host_set_native_chrome_sidebar_open", Json::object(), "open"},
  };
  const bool dark_before = stored(macos_chrome::CHROME_DARK);
  for (const auto& c : cases) {
    Answers answers;
    platform::Invocation call(c.command, c.args, core_->handle(), "main", "main", platform::PageOrigin{true, ""},
                              answers.responder(c.command));
    ASSERT_TRUE(dispatch_host_command(call)) << c.command;
    const auto reply = answers.first();
    ASSERT_TRUE(reply) << c.command;
    EXPECT_FALSE(reply->reply.ok) << c.command;
    EXPECT_NE(reply->reply.text.find(c.key), std::string::npos) << reply->reply.text;
    EXPECT_NE(reply->reply.text.find(c.command), std::string::npos) << reply->reply.text;
  }
  EXPECT_EQ((**state->fields.lock("poisoned")).api_base, "http://127.0.0.1:8766");
  EXPECT_FALSE(fs::exists(dir_ / "server.json"));
  EXPECT_TRUE(core_->opened.empty());
  EXPECT_EQ(stored(macos_chrome::CHROME_DARK), dark_before);
}

TEST_F(HostCommands, StateCommandsWithoutManagedStateNameTheParameter) {
  ASSERT_TRUE(dispatch("get_server_info", Json::object()));
  const auto reply = answer();
  EXPECT_FALSE(reply.ok);
  EXPECT_NE(reply.text.find("state"), std::string::npos) << reply.text;
}

TEST_F(HostCommands, SetApiBaseStoresWritesAndClearsTheLastError) {
  auto state = manage_state(dir_ / "server.json");
  (**state->fields.lock("poisoned")).last_error = "earlier failure";
  ASSERT_TRUE(dispatch("set_api_base", Json{{"apiBase", "  HTTP://127.0.0.1:9000/// "}}));
  const auto reply = answer();
  ASSERT_TRUE(reply.ok) << reply.text;
  EXPECT_EQ(Json::parse(reply.text)["api_base"], "http://127.0.0.1:9000");
  EXPECT_NE(read_text(dir_ / "server.json").find("\"http://127.0.0.1:9000\""), std::string::npos);
  EXPECT_NE(read_text(dir_ / "server.json").find("\"token-1\""), std::string::npos);
  EXPECT_FALSE((**state->fields.lock("poisoned")).last_error.has_value());
}

TEST_F(HostCommands, SetApiBaseThatCannotWriteKeepsTheAddressInMemoryAndTheLastError) {
  auto state = manage_state(dir_ / "missing-folder" / "server.json");
  (**state->fields.lock("poisoned")).last_error = "earlier failure";
  ASSERT_TRUE(dispatch("set_api_base", Json{{"apiBase", "http://127.0.0.1:9000"}}));
  const auto reply = answer();
  EXPECT_FALSE(reply.ok);
  EXPECT_NE(reply.text.find("No such file or directory"), std::string::npos) << reply.text;
  const auto& fields = **state->fields.lock("poisoned");
  EXPECT_EQ(fields.api_base, "http://127.0.0.1:9000");
  EXPECT_EQ(fields.last_error, "earlier failure");
}

TEST_F(HostCommands, SetApiBaseRefusesAnAddressItCannotUse) {
  auto state = manage_state(dir_ / "server.json");
  ASSERT_TRUE(dispatch("set_api_base", Json{{"apiBase", "ftp://127.0.0.1:9000"}}));
  EXPECT_EQ(answer().text, "api_base must be http or https");
  EXPECT_EQ((**state->fields.lock("poisoned")).api_base, "http://127.0.0.1:8766");
  EXPECT_FALSE(fs::exists(dir_ / "server.json"));
}

TEST_F(HostCommands, OpenInBrowserOpensTheBaseWithOneSlash) {
  manage_state(dir_ / "server.json", "http://127.0.0.1:8766/base//");
  ASSERT_TRUE(dispatch("open_in_browser", Json::object()));
  EXPECT_EQ(answer().text, "null");
  EXPECT_EQ(core_->opened, std::vector<std::string>{"http://127.0.0.1:8766/base/"});
}

TEST_F(HostCommands, OpenLoginOpensOnlyWebAddresses) {
  struct Case {
    const char* url;
    std::optional<std::string> opened;  // nothing: refused with `error`
    std::string error;
  };
  const Case cases[] = {
      {"  https://auth.example/login?state=a b  ", "https://auth.example/login?state=a%20b", ""},
      {"HTTP://Auth.Example", "http://auth.example/", ""},
      {"", std::nullopt, "login url is empty"},
      {" \u3000 ", std::nullopt, "login url is empty"},
      {"file:///etc/passwd", std::nullopt, "login url must be http or https"},
      {"javascript:alert(1)", std::nullopt, "login url must be http or https"},
      {"/usr/bin/xterm", std::nullopt, "login url must be http or https"},
      {"xterm", std::nullopt, "login url must be http or https"},
      {"mailto:someone@example.com", std::nullopt, "login url must be http or https"},
  };
  for (const auto& c : cases) {
    core_->opened.clear();
    Answers answers;
    platform::Invocation call("host_open_login", Json{{"url", c.url}}, core_->handle(), "main", "main",
                              platform::PageOrigin{true, ""}, answers.responder("host_open_login"));
    ASSERT_TRUE(dispatch_host_command(call));
    const auto reply = answers.first();
    ASSERT_TRUE(reply) << c.url;
    if (c.opened) {
      EXPECT_EQ(reply->reply.text, "null") << c.url;
      EXPECT_EQ(core_->opened, std::vector<std::string>{*c.opened}) << c.url;
    } else {
      EXPECT_EQ(reply->reply.text, c.error) << c.url;
      EXPECT_TRUE(core_->opened.empty()) << c.url;
    }
  }
}

TEST_F(HostCommands, OpenerFailuresAreNamedByTheCommand) {
  manage_state(dir_ / "server.json");
  core_->fail_open = "no handler for http";
  ASSERT_TRUE(dispatch("host_open_login", Json{{"url", "https://auth.example/"}}));
  EXPECT_EQ(answer().text, "open login browser failed: no handler for http");
}

TEST_F(HostCommands, TitleBarCommandsStoreTheirFlags) {
  ASSERT_TRUE(dispatch("host_set_native_chrome_dark", Json{{"dark", true}}));
  EXPECT_EQ(answer().text, "null");
  EXPECT_TRUE(stored(macos_chrome::CHROME_DARK));

  const bool sidebar_before = stored(macos_chrome::SIDEBAR_OPEN);
  Answers without_window;
  platform::Invocation early("host_set_native_chrome_sidebar_open", Json{{"open", !sidebar_before}}, core_->handle(),
                             "main", "main", platform::PageOrigin{true, ""},
                             without_window.responder("host_set_native_chrome_sidebar_open"));
  ASSERT_TRUE(dispatch_host_command(early));
  EXPECT_EQ(without_window.first()->reply.text, "null");
  EXPECT_EQ(stored(macos_chrome::SIDEBAR_OPEN), sidebar_before);

  core_->add_main_window();
  Answers with_window;
  platform::Invocation later("host_set_native_chrome_sidebar_open", Json{{"open", !sidebar_before}}, core_->handle(),
                             "main", "main", platform::PageOrigin{true, ""},
                             with_window.responder("host_set_native_chrome_sidebar_open"));
  ASSERT_TRUE(dispatch_host_command(later));
  EXPECT_EQ(with_window.first()->reply.text, "null");
  EXPECT_EQ(stored(macos_chrome::SIDEBAR_OPEN), !sidebar_before);
}

TEST_F(HostCommands, DiagnosticsAreBuiltOffTheCallingThread) {
  manage_state(dir_ / "server.json");
  for (const char* command : {"host_get_diagnostics", "host_export_diagnostics"}) {
    Answers answers;
    platform::Invocation call(command, Json::object(), core_->handle(), "main", "main",
                              platform::PageOrigin{true, ""}, answers.responder(command));
    ASSERT_TRUE(dispatch_host_command(call));
    const auto reply = answers.first();
    ASSERT_TRUE(reply) << command;
    ASSERT_TRUE(reply->reply.ok) << reply->reply.text;
    EXPECT_NE(reply->thread, std::this_thread::get_id()) << command;
    const Json value = Json::parse(reply->reply.text);
    const std::string markdown = value.is_string() ? value.get<std::string>() : value.at("report").get<std::string>();
    EXPECT_NE(markdown.find("http://127.0.0.1:8766"), std::string::npos) << command;
  }
}

TEST_F(HostCommands, FolderPickerThatCannotBeShownAnswersThatItClosed) {
  // This core has no dialog plugin: the picker's job is dropped unshown.
  ASSERT_TRUE(dispatch("host_pick_folder", Json::object()));
  const auto reply = answer();
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.text, "folder picker closed unexpectedly");
}

}  // namespace
}  // namespace harlune
