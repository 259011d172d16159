// The real harlune-desktop under Xvfb with the stand-in engine: start-up to the Web
// UI, the host commands from the page, a failed start and Retry, the sign-in deep
// link, and the exits. Each test runs the application with its own private folders.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include "app_session.hpp"
#include "x_tools.hpp"

namespace harlune::e2e {
namespace {

Json read_json_file(const fs::path& path) { return Json::parse(read_text(path), nullptr, false); }

unsigned file_mode(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> keys;
  if (object.is_object()) {
    for (const auto& item : object.items()) keys.push_back(item.key());
  }
  return keys;
}

std::vector<std::string> lines_starting(const std::vector<std::string>& lines, const std::string& prefix) {
  std::vector<std::string> found;
  for (const auto& line : lines) {
    if (line.starts_with(prefix)) found.push_back(line);
  }
  return found;
}

const std::string kBootPage = "harlune-app://localhost/index.html";

std::string local_base(int port) { return "http://127.0.0.1:" + std::to_string(port); }

// The rows of one section of a diagnostics record, by key.
std::map<std::string, std::string> section_rows(const Json& report, const std::string& id) {
  std::map<std::string, std::string> rows;
  for (const auto& section : report.value("sections", Json::array())) {
    if (section.value("id", "") != id) continue;
    for (const auto& row : section.value("rows", Json::array())) rows[row.value("key", "")] = row.value("value", "");
  }
  return rows;
}

// What the injected scripts did to one document, as webui_probe.js saw it.
void expect_host_page(const std::optional<Json>& page, const std::string& where) {
  ASSERT_TRUE(page.has_value()) << "no report from " << where;
  SCOPED_TRACE(where + ": " + page->dump());
  EXPECT_EQ(page->value("hostType", ""), "object");
  const auto members = page->value("hostMembers", std::vector<std::string>{});
  for (const char* member : {"getRuntimeInfo", "restartEngine", "reconnect", "pickFolder", "openLogs",
                             "getDiagnostics", "exportDiagnostics", "openLogin", "openInBrowser", "startWindowDrag"}) {
    EXPECT_NE(std::find(members.begin(), members.end(), member), members.end()) << "harluneHost lacks " << member;
  }
  EXPECT_TRUE(page->value("restartIsReconnect", false));
  EXPECT_GE(page->value("hostReady", 0), 1) << "harlune-host-ready never fired after the page script listened";
  EXPECT_EQ(page->value("shellFlag", Json()), "1");
  EXPECT_TRUE(page->value("overlaySeen", false)) << "no boot overlay on an http page";
  EXPECT_TRUE(page->value("overlayGone", false)) << "the boot overlay stayed after #root rendered";
  EXPECT_EQ(page->value("rendered", Json()), "true");
  EXPECT_TRUE(page->value("polishStyle", false));
  EXPECT_EQ(page->value("title", Json()), "");
  EXPECT_GE(page->value("textTop", 0), 46) << "the page's text lies under the title-bar strip";
}

TEST(E2eHarness, RecordingOpenerIsGiosDefaultHandler) {
  AppSession session;
  const fs::path folder = session.root() / "a folder";
  fs::create_directories(folder);
  std::vector<std::string> expected{"https://login.example.test/x?y=1",
                                    "http://127.0.0.1:9/",
                                    "mailto:help@example.com",
                                    "tel:+49301234567",
                                    "harlune://auth/callback?code=e2e",
                                    std::string(kRecordedOtherScheme) + ":open",
                                    folder.string()};
  for (const auto& target : expected) {
    const auto opened = run_tool("gio", {"open", target}, session.env_changes());
    EXPECT_TRUE(opened.status.success()) << target << ": " << opened.stderr_text;
  }
  const auto all = poll_for<std::vector<std::string>>([&]() -> std::optional<std::vector<std::string>> {
    auto opened = session.opened();
    if (opened.size() < expected.size()) return std::nullopt;
    std::sort(opened.begin(), opened.end());
    return opened;
  });
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(all, expected);
}

// A wait on an application that has ended gives up at once, however long its patience,
// and says how the application ended and what it wrote last.
TEST(E2eHarness, AWaitEndsWhenTheApplicationHasEnded) {
  AppSession session;
  session.set_program("/bin/sh");
  session.start({"-c", "echo 'harlune-desktop: first words' >&2; echo 'harlune-desktop: last words' >&2; exit 3"});
  testing::internal::CaptureStderr();
  const auto never = session.wait_until<bool>([] { return std::optional<bool>(); }, std::chrono::hours(1));
  const std::string told = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(never.has_value());
  EXPECT_NE(told.find("the application ended (exit status: 3)"), std::string::npos) << told;
  EXPECT_NE(told.find("  harlune-desktop: first words\n  harlune-desktop: last words\n"), std::string::npos) << told;
}

TEST(AppE2e, StartsOnTheBootPageThenShowsTheWebUiWithTheBridge) {
  AppSession session("webui_probe.js");
  session.start();
  ASSERT_TRUE(session.wait_for_webui()) << session.stderr_text();
  const auto port = session.engine_port();
  ASSERT_TRUE(port.has_value());
  const std::string base = local_base(*port);
  expect_host_page(session.wait_for_report("page /"), "the Web UI page");
  screenshot("webui");

  // The diagnostic lines of a start, in the order the start makes them. (The boot
  // page's own load line comes only when it finished loading before the Web UI came.)
  const std::vector<std::string> expected_order{
      "harlune-desktop: setup begin",
      "harlune-desktop: splash opened",
      "harlune-desktop: auto-connect ok → " + base,
      "harlune-desktop: navigate → " + base + "/",
      "harlune-desktop: page load finished " + base + "/",
  };
  const auto lines = session.stderr_lines();
  auto at = lines.begin();
  for (const auto& wanted : expected_order) {
    at = std::find(at, lines.end(), wanted);
    EXPECT_TRUE(at != lines.end()) << "missing, or out of order: " << wanted << "\n" << session.stderr_text();
    if (at == lines.end()) break;
  }
  // One finished-load line per document, naming it: the boot page at most once,
  // the Web UI once per time the stand-in served it.
  for (const auto& line : lines_starting(lines, "harlune-desktop: page load finished ")) {
    const std::string url = line.substr(std::string("harlune-desktop: page load finished ").size());
    EXPECT_TRUE(url == kBootPage || url == base + "/") << "a load of no such page: " << line;
  }
  EXPECT_LE(std::count(lines.begin(), lines.end(), "harlune-desktop: page load finished " + kBootPage), 1);
  const auto webui_loads = std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
    return line == "harlune-desktop: page load finished " + base + "/";
  });
  const auto record = session.record();
  const auto webui_served = std::count_if(record.begin(), record.end(), [](const Json& entry) {
    return entry.value("event", "") == "request" && entry.value("path", "") == "/";
  });
  EXPECT_EQ(webui_loads, webui_served) << session.stderr_text();

  // server.json: private, the chosen address and a fresh v4 token the engine got too.
  EXPECT_EQ(file_mode(session.config_path()), 0600u);
  const Json config = read_json_file(session.config_path());
  EXPECT_EQ(config.value("api_base", ""), base);
  const std::string token = config.value("instance_token", "");
  const std::regex uuid_v4("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  EXPECT_TRUE(std::regex_match(token, uuid_v4)) << token;
  const auto engine = session.wait_for_engine_start();
  ASSERT_TRUE(engine.has_value());
  const Json& env = (*engine)["env"];
  EXPECT_EQ(env.value("HARLUNE_SERVER_HOST", ""), "127.0.0.1");
  EXPECT_EQ(env.value("HARLUNE_SERVER_PORT", ""), std::to_string(*port));
  EXPECT_EQ(env.value("HARLUNE_SERVER_DATA_DIR", ""), session.harlune_home().string());
  EXPECT_EQ(env.value("HARLUNE_SERVER_DESKTOP_INSTANCE_TOKEN", ""), token);

  // The connection log: "[seconds] message" lines telling the connect's story.
  const std::string log = read_text(session.logs_dir() / "connection.log");
  std::istringstream log_lines(log);
  for (std::string line; std::getline(log_lines, line);) {
    EXPECT_TRUE(std::regex_match(line, std::regex(R"(\[[0-9]+\] .+)"))) << line;
  }
  EXPECT_NE(log.find("] connect start api_base=http://127.0.0.1:8766\n"), std::string::npos) << log;
  EXPECT_NE(log.find("] bootstrap ok " + base + "/webui/bootstrap\n"), std::string::npos) << log;
  EXPECT_TRUE(fs::is_regular_file(session.logs_dir() / "engine.stdout.log"));
  EXPECT_TRUE(fs::is_regular_file(session.logs_dir() / "engine.stderr.log"));
  EXPECT_TRUE(fs::is_directory(session.data_dir() / "engine"));
  // What the shell writes is the user's alone.
  for (const fs::path& folder : {session.data_dir(), session.logs_dir(), session.data_dir() / "engine"}) {
    EXPECT_EQ(file_mode(folder), 0700u) << folder;
  }
  for (const char* log : {"connection.log", "engine.stdout.log", "engine.stderr.log"}) {
    EXPECT_EQ(file_mode(session.logs_dir() / log), 0600u) << log;
  }
}

TEST(AppE2e, HostCommandsAnswerTheWebUiPage) {
  AppSession session("host_commands.js");
  session.start();
  ASSERT_TRUE(session.wait_for_webui()) << session.stderr_text();
  const auto port = session.engine_port();
  ASSERT_TRUE(port.has_value());
  const std::string base = local_base(*port);
  const std::string token_at_start = read_json_file(session.config_path()).value("instance_token", "");

  // The folder pickers hold the scenario: look at the files, see another command
  // answer while they wait for the user, then cancel them one by one (one is shown at a
  // time, the next when the one before it closed).
  const auto pickers = session.wait_for_report("pick-folder-waiting");
  ASSERT_TRUE(pickers.has_value()) << session.stderr_text();
  EXPECT_EQ(file_mode(session.config_path()), 0600u);
  EXPECT_EQ(read_json_file(session.config_path()),
            (Json{{"api_base", base}, {"instance_token", token_at_start}}));
  EXPECT_EQ(session.wait_for_report("open-logs-while-picking"), (Json{{"ok", nullptr}}))
      << pickers->dump() << " waiting folder pickers kept host_open_logs from answering";
  const auto picked = session.wait_until<Json>([&]() -> std::optional<Json> {
    if (auto answers = session.wait_for_report("pick-folder", 0ms)) return answers;
    // Without --sync: it fails once no picker is left to find.
    (void)xdotool({"search", "--onlyvisible", "--name", "Choose project folder", "windowfocus", "--sync", "key",
                   "Escape"});
    return std::nullopt;
  });
  ASSERT_TRUE(picked.has_value()) << session.stderr_text();
  EXPECT_EQ(*picked, Json(std::vector<Json>(pickers->get<std::size_t>(), Json{{"ok", nullptr}})));

  const auto reconnect_events = session.wait_for_report("reconnect-events");
  for (const auto& failure : session.reports()) {
    EXPECT_NE(failure.value("step", ""), "scenario-failed") << failure.dump();
  }
  ASSERT_TRUE(reconnect_events.has_value()) << session.stderr_text();
  EXPECT_EQ(session.wait_for_report("connect-events"), (Json{"starting", "ready"}));
  EXPECT_EQ(reconnect_events, (Json{"restarting", "ready"}));

  const auto server_info = session.wait_for_report("server-info");
  ASSERT_TRUE(server_info.has_value());
  const Json info = server_info->value("ok", Json());
  EXPECT_EQ(keys_of(info), (std::vector<std::string>{"surface", "app_version", "engine_status", "data_dir", "logs_dir",
                                                     "config_path", "workspace_path", "python", "api_base"}))
      << info.dump();
  EXPECT_EQ(info.value("surface", ""), "native");
  EXPECT_FALSE(info.value("app_version", "").empty());
  EXPECT_EQ(info.value("engine_status", ""), "ready");
  EXPECT_EQ(info.value("data_dir", ""), session.harlune_home().string());
  EXPECT_EQ(info.value("logs_dir", ""), session.logs_dir().string());
  EXPECT_EQ(info.value("config_path", ""), session.config_path().string());
  EXPECT_EQ(info.value("workspace_path", ""), (session.harlune_home() / "workspace").string());
  EXPECT_EQ(info.value("python", ""), "HARLUNE_SIDECAR");
  EXPECT_EQ(info.value("api_base", ""), base);
  EXPECT_EQ(session.wait_for_report("runtime-info"), server_info);

  const auto set_reply = session.wait_for_report("set-api-base");
  ASSERT_TRUE(set_reply.has_value());
  EXPECT_EQ(keys_of(set_reply->value("ok", Json())), keys_of(info));
  EXPECT_EQ(set_reply->value("ok", Json()).value("api_base", ""), base);

  // Every rejection reaches the page as the plain message text.
  const std::vector<std::pair<std::string, Json>> answers{
      {"open-in-browser", Json{{"ok", nullptr}}},
      {"open-logs", Json{{"ok", nullptr}}},
      {"open-login", Json{{"ok", nullptr}}},
      {"open-login-file", Json{{"error", "login url must be http or https"}}},
      {"open-login-blank", Json{{"error", "login url is empty"}}},
      {"set-api-base-ftp", Json{{"error", "api_base must be http or https"}}},
      {"chrome-dark", Json{{"ok", nullptr}}},
      {"chrome-sidebar", Json{{"ok", nullptr}}},
      // Names outside the access table are refused at the gate, before any lookup.
      {"misspelt", Json{{"error", "Command host_get_runtime_Info not allowed by the access rule"}}},
      // The whole name, never cut at a NUL into a name the table knows.
      {"nul-in-name", Json{{"error", "Command get_server_info\\x00x not allowed by the access rule"}}},
  };
  for (const auto& [step, expected] : answers) {
    EXPECT_EQ(session.wait_for_report(step), expected) << step;
  }
  // Only the accepted targets reached the desktop's default handler.
  std::vector<std::string> expected_opened{base + "/", session.logs_dir().string(), session.logs_dir().string(),
                                           "https://login.example.test/start?from=e2e"};
  std::sort(expected_opened.begin(), expected_opened.end());
  auto opened = session.opened();
  std::sort(opened.begin(), opened.end());
  EXPECT_EQ(opened, expected_opened);

  const auto diagnostics = session.wait_for_report("diagnostics");
  ASSERT_TRUE(diagnostics.has_value());
  const Json report = diagnostics->value("ok", Json());
  EXPECT_EQ(keys_of(report),
            (std::vector<std::string>{"generated_at_ms", "app_version", "sections", "issues", "report"}));
  std::vector<std::string> section_ids;
  for (const auto& section : report.value("sections", Json::array())) {
    section_ids.push_back(section.value("id", "") + "/" + section.value("title", ""));
  }
  EXPECT_EQ(section_ids, (std::vector<std::string>{"environment/Environment", "system/System", "runtime/Runtime"}));
  auto runtime = section_rows(report, "runtime");
  EXPECT_EQ(runtime["Engine status"], "Ready");
  EXPECT_EQ(runtime["API base"], base);
  EXPECT_EQ(runtime["Sidecar"], "HARLUNE_SIDECAR");
  EXPECT_EQ(runtime["Last error"], "(none)");
  EXPECT_NE(runtime["Connection log (tail)"].find("bootstrap ok " + base + "/webui/bootstrap"), std::string::npos);
  EXPECT_EQ(section_rows(report, "environment").count("OS"), 1u) << report.dump();
  EXPECT_TRUE(report.value("report", "").starts_with("# harlune Desktop Report\nGenerated: ")) << report.dump();

  const auto exported = session.wait_for_report("export-diagnostics");
  ASSERT_TRUE(exported.has_value());
  const std::string markdown = exported->value("ok", "");
  EXPECT_TRUE(markdown.starts_with("# harlune Desktop Report\nGenerated: ")) << exported->dump();
  EXPECT_NE(markdown.find("\n## Runtime\n- Engine status: Ready\n- API base: " + base + "\n"), std::string::npos)
      << markdown;

  // connect_server adopted the running engine; host_reconnect replaced it.
  const auto lines = session.stderr_lines();
  EXPECT_EQ(lines_starting(lines, "harlune-desktop: navigate → " + base + "/").size(), 3u) << session.stderr_text();
  std::vector<Json> starts;
  for (const auto& entry : session.record()) {
    if (entry.value("event", "") == "start") starts.push_back(entry);
  }
  ASSERT_EQ(starts.size(), 2u);
  EXPECT_FALSE(process_alive(starts[0].value("pid", 0)));
  EXPECT_TRUE(process_alive(starts[1].value("pid", 0)));
}

TEST(AppE2e, FailedStartShowsTheErrorAndRetryConnects) {
  AppSession session("webui_probe.js");
  const fs::path engine = session.root() / "engine-installed-later";
  session.set_env("HARLUNE_SIDECAR", engine.string());
  session.start();
  const auto failed = session.wait_for_line("harlune-desktop: auto-connect failed: ");
  ASSERT_TRUE(failed.has_value()) << session.stderr_text();
  EXPECT_NE(failed->find("HARLUNE_SIDECAR"), std::string::npos) << *failed;
  ASSERT_TRUE(session.wait_for_line("harlune-desktop: page load finished " + kBootPage));
  // The page renders the error a moment after the event; the picture is for people.
  std::this_thread::sleep_for(1s);
  screenshot("boot-error");

  fs::create_symlink(stand_in_binary(), engine);
  // Keyboard only. A press before the error panel is shown does nothing; try again then.
  std::optional<std::string> navigated;
  for (int attempt = 0; attempt < 3 && !navigated; ++attempt) {
    ASSERT_TRUE(press_boot_page_retry(session.pid()));
    navigated = session.wait_for_line("harlune-desktop: navigate → ", 10s);
  }
  if (!navigated) screenshot("boot-error-after-retry");
  ASSERT_TRUE(navigated.has_value()) << "Retry never took effect: the boot page showed no error panel to press it "
                                         "on (see screenshots/boot-error*.png)\n"
                                      << session.stderr_text();
  const auto port = session.engine_port();
  ASSERT_TRUE(port.has_value());
  EXPECT_EQ(*navigated, "harlune-desktop: navigate → " + local_base(*port) + "/");
  expect_host_page(session.wait_for_report("page /"), "the Web UI page after Retry");
  EXPECT_EQ(lines_starting(session.stderr_lines(), "harlune-desktop: auto-connect ok").size(), 0u);
}

TEST(AppE2e, AWebUiThatNeverRendersGetsTheOverlaysRetryWhichReconnects) {
  AppSession session("boot_overlay.js");
  session.set_env("STAND_IN_RENDER_DELAY_MS", "never");
  session.start();
  ASSERT_TRUE(session.wait_for_webui()) << session.stderr_text();
  // The overlay gives up 15 s after the page has loaded.
  EXPECT_EQ(session.wait_for_report("overlay-gave-up"),
            (Json{{"message", "Taking longer than expected"},
                  {"error", "Check that the local engine started, then retry."},
                  {"actions", "flex"},
                  {"retry", "Retry"}}))
      << session.stderr_text();
  screenshot("boot-overlay-gave-up");

  // Keyboard only: a click on the overlay, Tab to Retry, Enter. The engine is started
  // anew and the window shows the Web UI again.
  const auto engine_starts = [&] {
    const auto record = session.record();
    return std::count_if(record.begin(), record.end(),
                         [](const Json& entry) { return entry.value("event", "") == "start"; });
  };
  ASSERT_EQ(engine_starts(), 1);
  ASSERT_TRUE(xdotool({"search", "--sync", "--onlyvisible", "--pid", std::to_string(session.pid()), "--class",
                       "harlune-desktop", "windowfocus", "--sync", "mousemove", "--window", "%1", "400", "400",
                       "click", "1", "key", "Tab", "Return"}));
  const auto restarted = session.wait_until<bool>([&]() -> std::optional<bool> {
    if (engine_starts() == 2 &&
        lines_starting(session.stderr_lines(), "harlune-desktop: navigate → ").size() == 2) {
      return true;
    }
    return std::nullopt;
  });
  EXPECT_TRUE(restarted.has_value()) << "Retry did not reconnect; see screenshots/boot-overlay-gave-up.png\n"
                                     << session.stderr_text();
}

TEST(AppE2e, EngineThatExitsAtOnceFailsTheStartWithoutTheLongWait) {
  AppSession session;
  session.set_env("STAND_IN_EXIT_AT_START", "3");
  session.start();
  // Generous, yet far below the 90 s the start used to wait for an engine that had gone.
  const auto failed = session.wait_for_line("harlune-desktop: auto-connect failed: ", 30s);
  ASSERT_TRUE(failed.has_value()) << session.stderr_text();
  EXPECT_EQ(*failed, "harlune-desktop: auto-connect failed: 本地引擎已退出（exit status: 3）: 详见 " +
                         (session.logs_dir() / "engine.stderr.log").string());
  // The pipe into the log may still hold the engine's last line for a moment.
  EXPECT_TRUE(poll_for<bool>([&]() -> std::optional<bool> {
    if (read_text(session.logs_dir() / "engine.stderr.log").find("STAND_IN_EXIT_AT_START") == std::string::npos) {
      return std::nullopt;
    }
    return true;
  }));
}

// A gateway on 127.0.0.2 is remote to the shell: nothing is launched and the address,
// password included, stays the one it connects to; no line shows the password.
TEST(AppE2e, APasswordInTheGatewayAddressIsShownRedacted) {
  AppSession session;
  const fs::path gateway_record = session.root() / "gateway.jsonl";
  sys::Command gateway{.program = stand_in_binary().string(),
                       .env_changes = {{"HARLUNE_SERVER_HOST", "127.0.0.2"},
                                       {"HARLUNE_SERVER_PORT", "8790"},
                                       {"STAND_IN_RECORD", gateway_record.string()}},
                       .stdin_spec = sys::Stdin::null(),
                       .own_process_group = true};
  auto child = sys::spawn(gateway);
  ASSERT_TRUE(child.ok()) << child.error();
  struct EndGateway {
    sys::Child& child;
    ~EndGateway() {
      (void)child.signal_group(SIGKILL);
      (void)child.wait();
    }
  } end_gateway{*child};
  ASSERT_TRUE(poll_for<bool>([&]() -> std::optional<bool> {
    if (read_text(gateway_record).find("\"listening\"") == std::string::npos) return std::nullopt;
    return true;
  }));

  session.set_env("HARLUNE_API_BASE", "http://alice:s3cr3t@127.0.0.2:8790");
  session.start();
  const auto connected = session.wait_for_line("harlune-desktop: auto-connect ok → ");
  ASSERT_TRUE(connected.has_value()) << session.stderr_text();
  EXPECT_EQ(*connected, "harlune-desktop: auto-connect ok → http://alice:redacted@127.0.0.2:8790");
  ASSERT_TRUE(session.wait_for_line("harlune-desktop: page load finished http://")) << session.stderr_text();
  EXPECT_EQ(session.stderr_text().find("s3cr3t"), std::string::npos) << session.stderr_text();
  const std::string log = read_text(session.logs_dir() / "connection.log");
  EXPECT_NE(log.find("] bootstrap ok http://alice:redacted@127.0.0.2:8790/webui/bootstrap\n"), std::string::npos)
      << log;
  EXPECT_EQ(log.find("s3cr3t"), std::string::npos) << log;
  EXPECT_EQ(read_json_file(session.config_path()).value("api_base", ""), "http://alice:s3cr3t@127.0.0.2:8790");
}

TEST(AppE2e, SignInDeepLinkExchangesTheCodeAndOpensTheSession) {
  AppSession session("webui_probe.js");
  // A slow answer keeps curl alive long enough to read its command line.
  session.set_env("STAND_IN_COMPLETE_DELAY_MS", "1500");
  session.start();
  ASSERT_TRUE(session.wait_for_webui()) << session.stderr_text();
  const auto port = session.engine_port();
  ASSERT_TRUE(port.has_value());
  const std::string code = "e2e+code/7Q";
  const std::string state = "st-K4 x";
  const std::string link = "harlune://auth/callback?code=e2e%2Bcode%2F7Q&state=st-K4%20x";

  const auto second = run_tool(app_binary().string(), {link}, session.env_changes());
  EXPECT_TRUE(second.status.success()) << second.status.describe() << "\n" << second.stderr_text;
  EXPECT_EQ(second.stderr_text.find("harlune-desktop: setup begin"), std::string::npos)
      << "the second start ran an application of its own";

  // Watch every curl that talks to the completion endpoint while the exchange runs.
  std::vector<std::vector<std::string>> curl_lines;
  const auto posted = session.wait_until<Json>([&]() -> std::optional<Json> {
    for (const auto& process : list_processes()) {
      const auto& args = process.cmdline;
      const bool completion = std::any_of(args.begin(), args.end(), [](const std::string& arg) {
        return arg.find("/auth/desktop/complete") != std::string::npos;
      });
      if (completion && std::find(curl_lines.begin(), curl_lines.end(), args) == curl_lines.end()) {
        curl_lines.push_back(args);
      }
    }
    for (const auto& entry : session.record()) {
      if (entry.value("path", "") == "/auth/desktop/session") return entry;
    }
    return std::nullopt;
  });
  ASSERT_TRUE(posted.has_value()) << session.stderr_text();
  EXPECT_EQ(posted->value("target", ""), "/auth/desktop/session?token=session-e2e%2Bcode%2F7Q&next=%2F");

  const auto completion = session.wait_for_record(
      [](const Json& entry) { return entry.value("path", "") == "/auth/desktop/complete"; });
  ASSERT_TRUE(completion.has_value());
  EXPECT_EQ(completion->value("method", ""), "POST");
  EXPECT_EQ(completion->value("body", ""), "{\"code\":\"e2e+code/7Q\",\"state\":\"st-K4 x\"}");

  ASSERT_FALSE(curl_lines.empty()) << "no curl to /auth/desktop/complete was seen running";
  for (const auto& args : curl_lines) {
    EXPECT_NE(std::find(args.begin(), args.end(), "@-"), args.end()) << "the body does not come from standard input";
    for (const auto& arg : args) {
      EXPECT_EQ(arg.find(code), std::string::npos) << "the code is on curl's command line: " << arg;
      EXPECT_EQ(arg.find(state), std::string::npos) << "the state is on curl's command line: " << arg;
    }
  }
  EXPECT_TRUE(session.wait_for_line("harlune-desktop: deep link harlune://auth/callback?code=redacted&state=redacted"))
      << session.stderr_text();
  // The session address carries the session token: stderr shows neither it nor the link's code or state.
  const std::string session_url = local_base(*port) + "/auth/desktop/session?token=redacted&next=redacted";
  EXPECT_TRUE(session.wait_for_line("harlune-desktop: navigate → " + session_url)) << session.stderr_text();
  EXPECT_TRUE(session.wait_for_line("harlune-desktop: page load finished " + session_url)) << session.stderr_text();
  const std::string all_stderr = session.stderr_text();
  for (const std::string& secret : {code, state, std::string("code=e2e"), std::string("state=st"),
                                    std::string("session-e2e")}) {
    EXPECT_EQ(all_stderr.find(secret), std::string::npos) << secret;
  }
  expect_host_page(session.wait_for_report("page /auth/desktop/session"), "the session page");
  EXPECT_NE(read_text(session.logs_dir() / "connection.log").find("] desktop oauth complete → session handoff\n"),
            std::string::npos);
}

// What the stand-in received at the sign-in exchange.
std::vector<Json> complete_requests(const AppSession& session) {
  std::vector<Json> found;
  for (const auto& entry : session.record()) {
    if (entry.value("path", "") == "/auth/desktop/complete") found.push_back(entry);
  }
  return found;
}

TEST(AppE2e, APageCannotHandTheShellASignInLink) {
  AppSession session("forged_deep_link.js");
  session.start();
  const auto heard = session.wait_for_report("page-heard");
  ASSERT_TRUE(heard.has_value()) << session.stderr_text();
  EXPECT_EQ(*heard, (Json{"harlune://auth/callback?code=forged-code&state=forged-state"}));
  // The shell's listener runs inside the emit, before any page hears the event.
  EXPECT_TRUE(lines_starting(session.stderr_lines(), "harlune-desktop: deep link").empty()) << session.stderr_text();
  EXPECT_TRUE(complete_requests(session).empty());
}

TEST(AppE2e, ASecondStartRefusesALinkThatIsNotUtf8) {
  AppSession session;
  session.start();
  ASSERT_TRUE(session.wait_for_line("harlune-desktop: splash opened")) << session.stderr_text();
  const auto refused =
      run_tool(app_binary().string(), {"harlune://auth/callback?code=\xFF&state=b"}, session.env_changes());
  EXPECT_EQ(refused.status.code, 2) << refused.status.describe();
  EXPECT_EQ(refused.stderr_text, "harlune-desktop: refused a link that is not valid UTF-8; nothing was handed over\n");

  // The next link arrives alone: nothing of the refused one came before it.
  const auto handed = run_tool(app_binary().string(), {"harlune://auth/done"}, session.env_changes());
  EXPECT_TRUE(handed.status.success()) << handed.status.describe() << "\n" << handed.stderr_text;
  ASSERT_TRUE(session.wait_for_line("harlune-desktop: deep link harlune://auth/done")) << session.stderr_text();
  EXPECT_EQ(lines_starting(session.stderr_lines(), "harlune-desktop: deep link "),
            std::vector<std::string>{"harlune-desktop: deep link harlune://auth/done"});
}

// The usual way a sign-in arrives: the link starts the app, before any engine runs.
TEST(AppE2e, ASignInLinkThatStartsTheAppIsExchangedOnceTheEngineIsReady) {
  AppSession session;
  session.start({"harlune://auth/callback?code=cold-start&state=s1"});
  const auto failed = [&] { return session.stderr_text().find("oauth complete failed") != std::string::npos; };
  const auto posted = poll_for<Json>(
      [&]() -> std::optional<Json> {
        const auto requests = complete_requests(session);
        if (requests.empty()) return std::nullopt;
        return requests.front();
      },
      kPatience, failed);
  ASSERT_TRUE(posted.has_value()) << session.stderr_text();
  EXPECT_EQ(posted->value("body", ""), R"({"code":"cold-start","state":"s1"})");
  ASSERT_TRUE(session.wait_for_record([](const Json& entry) {
    return entry.value("path", "") == "/auth/desktop/session";
  })) << session.stderr_text();

  // In the record: the engine answered its bootstrap before the one exchange.
  const auto record = session.record();
  const auto bootstrap_ok = std::find_if(record.begin(), record.end(), [](const Json& entry) {
    return entry.value("path", "") == "/webui/bootstrap" && entry.value("status", 0) == 200;
  });
  const auto exchange = std::find_if(record.begin(), record.end(), [](const Json& entry) {
    return entry.value("path", "") == "/auth/desktop/complete";
  });
  EXPECT_LT(bootstrap_ok, exchange) << "the exchange came before the engine was ready";
  EXPECT_EQ(complete_requests(session).size(), 1u);
  EXPECT_FALSE(failed()) << session.stderr_text();
  // The Web UI's own first navigation does not replace the signed-in session.
  const auto navigations = lines_starting(session.stderr_lines(), "harlune-desktop: navigate → ");
  ASSERT_FALSE(navigations.empty());
  EXPECT_NE(navigations.back().find("/auth/desktop/session?token="), std::string::npos) << session.stderr_text();
}

TEST(AppE2e, ASignInLinkThatStartsTheAppNamesTheFailedConnect) {
  AppSession session;
  session.set_env("HARLUNE_SIDECAR", (session.root() / "no-engine-here").string());
  session.start({"harlune://auth/callback?code=cold-start&state=s1"});
  const auto connect_failed = session.wait_for_line("harlune-desktop: auto-connect failed: ");
  ASSERT_TRUE(connect_failed.has_value()) << session.stderr_text();
  const std::string reason = connect_failed->substr(std::string("harlune-desktop: auto-connect failed: ").size());
  const auto oauth_failed = session.wait_for_line("harlune-desktop: oauth complete failed: ");
  ASSERT_TRUE(oauth_failed.has_value()) << session.stderr_text();
  EXPECT_EQ(*oauth_failed, "harlune-desktop: oauth complete failed: connect failed: " + reason);
  EXPECT_EQ(lines_starting(session.stderr_lines(), "harlune-desktop: oauth complete failed: ").size(), 1u);
}

enum class ExitMeans { CloseButton, Sigterm, Sigint, Sigkill };

class AppExit : public ::testing::TestWithParam<ExitMeans> {};

TEST_P(AppExit, EndsTheAppAndLeavesNoEngineProcess) {
  AppSession session;
  // An engine that detaches itself into a session of its own and starts a worker there.
  session.set_env("STAND_IN_LEAVE_GROUP", "1");
  session.set_env("STAND_IN_SPAWN_WORKER", "1");
  session.start();
  ASSERT_TRUE(session.wait_for_webui()) << session.stderr_text();
  const auto engine = session.wait_for_engine_start();
  const auto worker = session.wait_for_record([](const Json& entry) { return entry.value("event", "") == "worker"; });
  ASSERT_TRUE(engine && worker);
  const pid_t engine_pid = engine->value("pid", 0);
  const pid_t engine_group = engine->value("pgid", 0);
  ASSERT_TRUE(process_alive(engine_pid));
  ASSERT_TRUE(process_alive(worker->value("pid", 0)));

  switch (GetParam()) {
    case ExitMeans::CloseButton:
      ASSERT_TRUE(close_windows_of(session.pid()));
      break;
    case ExitMeans::Sigterm:
      session.send_signal(SIGTERM);
      break;
    case ExitMeans::Sigint:
      session.send_signal(SIGINT);
      break;
    case ExitMeans::Sigkill:
      session.send_signal(SIGKILL);
      break;
  }
  const auto status = session.wait_exit();
  ASSERT_TRUE(status.has_value()) << "the application did not exit\n" << session.stderr_text();
  const bool killed = GetParam() == ExitMeans::Sigkill;
  EXPECT_EQ(status->success(), !killed) << status->describe();
  // A clean exit has ended them by now; after kill -9 the keeper does, within the grace and a second.
  const auto all_gone = poll_for<bool>(
      [&]() -> std::optional<bool> {
        if (process_alive(engine_pid) || process_alive(worker->value("pid", 0))) return std::nullopt;
        if (!live_group_members(engine_group).empty()) return std::nullopt;
        return true;
      },
      killed ? std::chrono::seconds(3) : std::chrono::milliseconds(0));
  EXPECT_TRUE(all_gone.has_value()) << "the engine or its worker outlived the app";
  if (!killed) {
    EXPECT_NE(read_text(session.logs_dir() / "connection.log").find("] stopping local engine\n"), std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(Means, AppExit,
                         ::testing::Values(ExitMeans::CloseButton, ExitMeans::Sigterm, ExitMeans::Sigint,
                                           ExitMeans::Sigkill),
                         [](const auto& info) {
                           switch (info.param) {
                             case ExitMeans::CloseButton: return std::string("CloseButton");
                             case ExitMeans::Sigterm: return std::string("Sigterm");
                             case ExitMeans::Sigint: return std::string("Sigint");
                             case ExitMeans::Sigkill: return std::string("Sigkill");
                           }
                           return std::string("Unknown");
                         });

}  // namespace
}  // namespace harlune::e2e
