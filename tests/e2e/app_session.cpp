/*
 * Runs the desktop application end to end inside a private temporary root. Each AppSession gives
 * the run its own home, XDG and HARLUNE_HOME folders, points the environment at them and at a
 * recording opener, spawns the application, and then polls the files the run writes. Those files
 * are the application's stderr, the JSONL record named by STAND_IN_RECORD, and the list of opened
 * links. Each poll rereads them whole, and app_ended is handed to poll_for so a wait notices that
 * the application has exited. The destructor stops the application and any recorded process group
 * that still has live members, then removes the root unless E2E_KEEP is 1 or the current test
 * failed.
 */
#include "app_session.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>

namespace harlune::e2e {

// Reads the whole file as raw bytes. A file that is missing or not yet written gives an empty
// string, so pollers see no lines instead of an error.
std::string read_text(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

namespace {


// getline drops each newline and yields no empty line after a final one: "a\nb\n" gives {"a","b"},
// and "a\n\n" gives {"a",""}.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

// Replaces any earlier content and throws if the stream failed at any point, so a write that fails
// during setup stops the constructor.
void write_text(const fs::path& path, const std::string& text) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << text;
  if (!file) throw std::runtime_error("cannot write " + path.string());
}

// mkdtemp fills in the XXXXXX in place and creates a directory only the owner can enter. An unset
// or empty TMPDIR falls back to /tmp/harlune-e2e.XXXXXX.
fs::path make_private_root() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/harlune-e2e.XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed for " + pattern);
  return pattern;
}

// Called from the destructor, which still runs inside the test, so the test's failure state is
// already known.
bool keep_folders() {
  const char* keep = std::getenv("E2E_KEEP");
  if (keep != nullptr && std::string(keep) == "1") return true;
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  return test != nullptr && test->result()->Failed();
}

}  // namespace

// These paths come from build-time macros and do not depend on the session.
fs::path app_binary() { return HARLUNE_E2E_APP; }
fs::path stand_in_binary() { return HARLUNE_E2E_STAND_IN; }
fs::path scenario_file(const std::string& name) { return fs::path(HARLUNE_E2E_SOURCE_DIR) / "scenarios" / name; }
fs::path artifact_dir() { return HARLUNE_E2E_ARTIFACTS; }

std::vector<ProcessEntry> list_processes() {
  std::vector<ProcessEntry> entries;
  std::error_code error;
  // The error_code overload turns a missing /proc into an empty list instead of an exception.
  for (const auto& dir : fs::directory_iterator("/proc", error)) {
    const std::string name = dir.path().filename();
    // Only all-digit names are processes; entries such as "self" are skipped.
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    // "pid (comm) state ppid pgrp …"; comm may hold blanks and parentheses.
    const std::string stat = read_text(dir.path() / "stat");
    // The last ')' ends comm, so a comm that holds ") " still leaves state, ppid and pgrp after
    // it. A process that exits mid-scan leaves an empty stat and is skipped here.
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 1));
    ProcessEntry entry;
    entry.pid = std::stoi(name);
    pid_t ppid = 0;
    // ppid is read only to move past it to the process group.
    rest >> entry.state >> ppid >> entry.pgid;
    std::string cmdline = read_text(dir.path() / "cmdline");
    std::string arg;
    // Each argument ends with a NUL, so bytes after the last NUL are not kept. An empty cmdline
    // gives an empty vector.
    for (char c : cmdline) {
      if (c == '\0') {
        entry.cmdline.push_back(arg);
        arg.clear();
      } else {
        arg += c;
      }
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

bool process_alive(pid_t pid) {
  for (const auto& entry : list_processes()) {
    // Zombie ('Z') and dead ('X') entries count as gone. A pid missing from /proc is also gone.
    if (entry.pid == pid) return entry.state != 'Z' && entry.state != 'X';
  }
  return false;
}

std::vector<pid_t> live_group_members(pid_t pgid) {
  std::vector<pid_t> members;
  for (const auto& entry : list_processes()) {
    if (entry.pgid == pgid && entry.state != 'Z' && entry.state != 'X') members.push_back(entry.pid);
  }
  return members;
}

AppSession::AppSession(const std::string& scenario) : root_(make_private_root()), scenario_(scenario) {
  for (const char* dir : {"home", "xdg-data/applications", "xdg-config", "xdg-cache", "harlune-home"}) {
    // These must exist before write_recording_opener writes into xdg-data/applications and
    // xdg-config.
    fs::create_directories(root_ / dir);
  }
  record_path_ = root_ / "stand-in-record.jsonl";
  stderr_path_ = root_ / "app.stderr";
  opened_path_ = root_ / "opened.txt";
  write_recording_opener();

  env_["HOME"] = home().string();
  env_["XDG_DATA_HOME"] = (root_ / "xdg-data").string();
  env_["XDG_CONFIG_HOME"] = (root_ / "xdg-config").string();
  env_["XDG_CACHE_HOME"] = (root_ / "xdg-cache").string();
  env_["HARLUNE_HOME"] = harlune_home().string();
  env_["HARLUNE_SIDECAR"] = stand_in_binary().string();
  env_["STAND_IN_RECORD"] = record_path_.string();
  // With an empty scenario, STAND_IN_PAGE_SCRIPT is left to whatever set_env or the inherited
  // environment gives.
  if (!scenario.empty()) env_["STAND_IN_PAGE_SCRIPT"] = scenario_file(scenario).string();
  // Nothing of the machine's own setup may steer the run: no address, no models
  // file, and loopback traffic only, never through a proxy.
  for (const char* name : {"HARLUNE_API_BASE", "HARLUNE_ENV_MODELS", "http_proxy", "https_proxy", "HTTP_PROXY",
                           "HTTPS_PROXY", "ALL_PROXY", "all_proxy"}) {
    env_[name] = std::nullopt;
  }
}

AppSession::~AppSession() {
  // Stopping first lets the stderr file hold the application's final lines before they are printed
  // below.
  stop_leftovers();
  if (keep_folders()) {
    std::cerr << "e2e: kept " << root_ << "; the application's diagnostic lines:\n";
    for (const auto& line : stderr_lines()) {
      if (line.starts_with("harlune-desktop") || line.starts_with("Failed")) std::cerr << "  " << line << "\n";
    }
    return;
  }
  std::error_code ignored;
  fs::remove_all(root_, ignored);
}

// GIO picks the default handler from XDG_CONFIG_HOME/mimeapps.list and the
// desktop files in XDG_DATA_HOME, so the run's browser, file manager, mail and phone
// program is this script. It takes the deep-link scheme and kRecordedOtherScheme too,
// so that a link of them handed to the desktop shows in the record.
void AppSession::write_recording_opener() {
  const fs::path script = root_ / "record-opened.sh";
  // The opener appends each argument it gets as one line of opened.txt, which is what opened()
  // reads back.
  write_text(script, "#!/bin/sh\nfor arg in \"$@\"; do printf '%s\\n' \"$arg\" >> '" + opened_path_.string() +
                         "'; done\n");
  // owner_all makes the script executable, which the desktop file's Exec line needs.
  fs::permissions(script, fs::perms::owner_all);
  std::string mime_types;
  std::string defaults = "[Default Applications]\n";
  const std::vector<std::string> types{
      "x-scheme-handler/http", "x-scheme-handler/https",   "x-scheme-handler/mailto",
      "x-scheme-handler/tel",  "x-scheme-handler/harlune", "x-scheme-handler/" + std::string(kRecordedOtherScheme),
      "inode/directory"};
  // For "x-scheme-handler/http", this adds "x-scheme-handler/http;" to MimeType and
  // "x-scheme-handler/http=e2e-recorder.desktop" to the defaults.
  for (const auto& type : types) {
    mime_types += type + ";";
    defaults += type + "=e2e-recorder.desktop\n";
  }
  write_text(root_ / "xdg-data/applications/e2e-recorder.desktop",
             "[Desktop Entry]\nType=Application\nName=e2e recorder\nNoDisplay=true\nExec=" + script.string() +
                 " %u\nMimeType=" + mime_types + "\n");
  write_text(root_ / "xdg-config/mimeapps.list", defaults);
}

// Takes effect only if called before start, because start copies env_changes at spawn time.
void AppSession::set_env(const std::string& name, std::optional<std::string> value) { env_[name] = std::move(value); }

std::vector<std::pair<std::string, std::optional<std::string>>> AppSession::env_changes() const {
  return {env_.begin(), env_.end()};
}

void AppSession::start(std::vector<std::string> args) {
  // A session holds one run. Its exit status and end report are cached and never reset.
  if (app_) throw std::logic_error("the application runs already");
  // Each piece execs the next, so the application keeps the pid started here.
  std::vector<std::string> line = launcher_;
  // env changes the directory and then becomes the application.
  if (working_dir_) line.insert(line.end(), {"/usr/bin/env", "--chdir=" + working_dir_->string()});
  line.push_back(program_.string());
  // The first word of the assembled line becomes the program and the rest go before the caller's
  // args. For example, with no launcher and working_dir_ /w, the program is /usr/bin/env and args
  // are {"--chdir=/w", program_, ...}.
  args.insert(args.begin(), line.begin() + 1, line.end());
  sys::Command command{.program = line.front(),
                       .args = std::move(args),
                       .env_changes = env_changes(),
                       .stdin_spec = sys::Stdin::null(),
                       .stdout_spec = sys::Output::append_to((root_ / "app.stdout").string()),
                       .stderr_spec = sys::Output::append_to(stderr_path_.string())};
  auto child = sys::spawn(command);
  if (!child) throw std::runtime_error("cannot start the application: " + child.error());
  app_.emplace(std::move(*child));
}

// Returns -1 before start.
pid_t AppSession::pid() const { return app_ ? app_->pid() : -1; }

bool AppSession::running() {
  // Once the exit status is cached, the child has been reaped and is not waited on again.
  if (!app_ || exit_status_) return false;
  auto status = app_->try_wait();
  if (status && *status) exit_status_ = **status;
  return !exit_status_;
}

void AppSession::send_signal(int signal_number) {
  // The signal result is ignored; before start this does nothing.
  if (app_) (void)app_->signal(signal_number);
}

std::optional<sys::ExitStatus> AppSession::wait_exit(std::chrono::milliseconds patience) {
  if (!app_) return std::nullopt;
  // Returns the cached status at once if it is known, and otherwise nullopt when patience runs
  // out.
  if (!exit_status_) {
    auto status = app_->wait_for(patience);
    if (status && *status) exit_status_ = **status;
  }
  return exit_status_;
}

void AppSession::stop_leftovers() {
  if (running()) {
    send_signal(SIGTERM);
    // SIGTERM gets up to 20 s before SIGKILL, which is then waited on.
    if (!wait_exit(20s)) {
      send_signal(SIGKILL);
      wait_exit();
    }
  }
  for (const auto& entry : record()) {
    const std::string event = entry.value("event", "");
    if (event != "start" && event != "worker") continue;
    const pid_t pgid = entry.value("pgid", 0);
    // pgid 0 or 1 would make kill(-pgid) hit the test's own group or every process, and so would
    // the runner's own group; all of these are excluded.
    if (pgid > 1 && pgid != ::getpgrp() && !live_group_members(pgid).empty()) {
      std::cerr << "e2e: engine group " << pgid << " outlived the application; killing it\n";
      ::kill(-pgid, SIGKILL);
    }
  }
}

std::vector<std::string> AppSession::stderr_lines() const { return split_lines(stderr_text()); }
std::string AppSession::stderr_text() const { return read_text(stderr_path_); }

std::optional<std::string> AppSession::wait_for_line(const std::string& prefix, std::chrono::milliseconds patience) {
  return poll_for<std::string>(
      [&]() -> std::optional<std::string> {
        for (auto& line : stderr_lines()) {
          // The first matching line anywhere in stderr counts, including one written before this
          // call.
          if (line.starts_with(prefix)) return line;
        }
        return std::nullopt;
      },
      patience, app_ended());
}

std::function<bool()> AppSession::app_ended() {
  return [this] {
    // Before start, or while the child runs, this reports not ended. Once it ended, exit_status_
    // is set, which tell_end relies on.
    if (!app_ || running()) return false;
    tell_end();
    return true;
  };
}

// A failure after the application has ended is about why it ended: its last lines
// say, beside the test's own message.
void AppSession::tell_end() {
  // Polls ask again and again, so the tail is printed once per session.
  if (end_told_) return;
  end_told_ = true;
  constexpr std::size_t kLastLines = 20;
  const auto lines = stderr_lines();
  std::cerr << "e2e: the application ended (" << exit_status_->describe() << ") while the test waited for it; "
            << "its last lines of standard error:\n";
  // With 25 lines this starts at the sixth and prints 20; with 8 it prints all of them.
  for (auto line = lines.size() > kLastLines ? lines.end() - kLastLines : lines.begin(); line != lines.end(); ++line) {
    std::cerr << "  " << *line << "\n";
  }
}

std::vector<Json> AppSession::record() const {
  std::vector<Json> entries;
  for (const auto& line : split_lines(read_text(record_path_))) {
    // Parsing without exceptions drops a half-written last line, which the next poll reads whole.
    Json entry = Json::parse(line, nullptr, false);
    if (!entry.is_discarded()) entries.push_back(std::move(entry));
  }
  return entries;
}

std::optional<Json> AppSession::wait_for_record(const std::function<bool(const Json&)>& matches,
                                                std::chrono::milliseconds patience) {
  return poll_for<Json>(
      [&]() -> std::optional<Json> {
        for (auto& entry : record()) {
          if (matches(entry)) return entry;
        }
        return std::nullopt;
      },
      patience, app_ended());
}

std::optional<Json> AppSession::wait_for_engine_start() {
  return wait_for_record([](const Json& entry) { return entry.value("event", "") == "start"; });
}

std::optional<int> AppSession::engine_port() {
  const auto listening =
      wait_for_record([](const Json& entry) { return entry.value("event", "") == "listening"; });
  if (!listening) return std::nullopt;
  // A listening entry without a port gives 0.
  return listening->value("port", 0);
}

std::vector<Json> AppSession::reports() const {
  std::vector<Json> found;
  for (const auto& entry : record()) {
    if (entry.value("event", "") != "request" || entry.value("path", "") != "/__e2e/report") continue;
    Json body = Json::parse(entry.value("body", ""), nullptr, false);
    // An unparsable body is still reported, with its raw text as the value, so a test can see it.
    if (body.is_discarded()) body = Json{{"step", "unreadable report"}, {"value", entry.value("body", "")}};
    found.push_back(std::move(body));
  }
  return found;
}

std::optional<Json> AppSession::wait_for_report(const std::string& step, std::chrono::milliseconds patience) {
  return poll_for<Json>(
      [&]() -> std::optional<Json> {
        for (auto& report : reports()) {
          // The first report with this step wins. A report without "value" gives null.
          if (report.value("step", "") == step) return report["value"];
        }
        return std::nullopt;
      },
      patience, app_ended());
}

std::vector<std::string> AppSession::opened() const { return split_lines(read_text(opened_path_)); }

std::optional<std::string> AppSession::wait_for_webui() {
  const std::string navigate = "harlune-desktop: navigate → ";
  return poll_for<std::string>(
      [&]() -> std::optional<std::string> {
        const auto lines = stderr_lines();
        const auto sent = std::find_if(lines.begin(), lines.end(),
                                       [&](const std::string& line) { return line.starts_with(navigate); });
        if (sent == lines.end()) return std::nullopt;
        // Only the first navigate line counts. Its target, taken after the prefix bytes, must
        // reappear later in a page-load line, for example "navigate → X" followed by "page load
        // finished X".
        const auto loaded =
            std::find(sent, lines.end(), "harlune-desktop: page load finished " + sent->substr(navigate.size()));
        if (loaded == lines.end()) return std::nullopt;
        return *loaded;
      },
      kPatience, app_ended());
}

}  // namespace harlune::e2e
