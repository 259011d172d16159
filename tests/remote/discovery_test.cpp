// Env files, where the engine is found, which addresses are local, and the
// exact curl commands of the probes.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <regex>

#include "build_settings.hpp"
#include "remote/connect.hpp"
#include "remote/deep_link.hpp"
#include "remote/engine_launch.hpp"
#include "remote/env_files.hpp"
#include "remote/probes.hpp"
#include "remote_test_support.hpp"

namespace harlune::remote {
namespace {

using namespace testing;

// Each line is parsed on its own, and none of these lines is reported as refused: blank,
// commented, key-less, value-less and malformed lines are dropped silently or kept as written. For
// example, "exportU=1" has no space after export, so the key is exportU, and "Q='x\"" has
// mismatched quotes, so the value keeps both quote characters.
TEST(EnvFiles, LinesThatSetAndLinesThatDoNot) {
  struct Case {
    std::string line;
    EnvEntries expected;
  };
  // Only a matching pair of quotes is stripped. A lone quote, as in "H=\"", stays in the value. An
  // escaped quote inside double quotes keeps its backslash. An empty value, bare or quoted as '',
  // sets nothing.
  const Case cases[] = {
      {"export A=1", {{"A", "1"}}},
      {"  B =  'two words'  ", {{"B", "two words"}}},
      {"C=\"x\"", {{"C", "x"}}},
      {"Q='x\"", {{"Q", "'x\""}}},
      {"R=\"a \\\" b\"", {{"R", "a \\\" b"}}},
      {"S=a=b", {{"S", "a=b"}}},
      {"T=1\r", {{"T", "1"}}},
      {"exportU=1", {{"exportU", "1"}}},
      {"export  V=1", {{"V", "1"}}},
      {"D=", {}},
      {"=5", {}},
      {"E", {}},
      {"# F=1", {}},
      {"G=''", {}},
      {"H=\"", {{"H", "\""}}},
      {"", {}},
  };
  for (const auto& c : cases) {
    const EnvFileEntries parsed = parse_env_file_text(c.line);
    // Streaming the line into the assertion names the failing case, since all cases share one
    // loop.
    EXPECT_EQ(parsed.entries, c.expected) << c.line;
    EXPECT_TRUE(parsed.refused.empty()) << c.line;
  }
}

// A line is refused, with its 1-based number and a reason, only when it is a setting the engine
// cannot take: a NUL byte in a key or value, or a value over kEnvValueMaxBytes. Lines that are not
// settings are dropped even when they hold a NUL.
TEST(EnvFiles, SettingsTheEngineCannotTakeAreRefusedByLineNumber) {
  // A value of exactly the limit is accepted, and one byte more is refused.
  const std::string longest(kEnvValueMaxBytes, 'v');
  using namespace std::string_literals;
  const std::string text = "A=1\n"
                           "B=x\0y\n"
                           "C\0D=1\n"
                           "# a comment with \0\n"
                           "NUL\0 without an equals sign\n"s +
                           "E=" + longest + "v\n" +
                           "F=" + longest + "\n" +
                           "G='" + longest + "'\r\n";
  const EnvFileEntries parsed = parse_env_file_text(text);
  // F and G are both kept. The surrounding quotes and the trailing CR of G's CRLF ending do not
  // count toward the value limit.
  EXPECT_EQ(parsed.entries, (EnvEntries{{"A", "1"}, {"F", longest}, {"G", longest}}));
  // The refusal text spells out the limit in bytes, so the expectation is built from the same
  // constant.
  const std::string too_long = "value longer than " + std::to_string(kEnvValueMaxBytes) + " bytes";
  EXPECT_EQ(parsed.refused, (std::vector<RefusedEnvLine>{{2, "NUL byte in the key or value"},
                                                         {3, "NUL byte in the key or value"},
                                                         {6, too_long}}));
}

// A file over kEnvFileMaxBytes is skipped whole, even its valid first line. A refused line is
// logged by file and line number, but its value is never written to the log.
TEST(EnvFiles, AFileTooLargeAndRefusedLinesAreLoggedWithoutTheirValues) {
  using namespace std::string_literals;
  TempDir dir;
  const fs::path models = dir / "home" / ".env.models";
  const fs::path dot_env = dir / "home" / ".env";
  // The first line plus kEnvFileMaxBytes comment bytes puts the file just over the limit.
  write_text(models, "HARLUNE_TEST_FROM_BIG=1\n" + std::string(kEnvFileMaxBytes, '#'));
  write_text(dot_env, "HARLUNE_TEST_KEPT=1\nHARLUNE_TEST_NUL=se\0cret\n"s);
  // Removes the three names from this process's environment for the scope, so values set outside
  // the test cannot change what loading records.
  ScopedEnv unset(EnvChanges{{"HARLUNE_TEST_FROM_BIG", std::nullopt},
                             {"HARLUNE_TEST_KEPT", std::nullopt},
                             {"HARLUNE_TEST_NUL", std::nullopt}});

  sys::Command command;
  // The count returned matches the single change recorded: FROM_BIG came from the skipped file and
  // NUL from a refused line, so only KEPT remains.
  EXPECT_EQ(load_env_files(command, std::nullopt, models, dot_env, dir / "logs"), 1u);
  EXPECT_EQ(command.env_changes,
            (decltype(command.env_changes){{"HARLUNE_TEST_KEPT", std::optional<std::string>("1")}}));
  const std::string log = read_text(dir / "logs" / "connection.log");
  // Each log line starts with a bracketed number. The expected lines follow the order the files
  // were passed in, with the models file first.
  const std::regex expected("\\[\\d+\\] env file " + models.string() + " skipped: larger than 1048576 bytes\n" +
                            "\\[\\d+\\] env file " + dot_env.string() +
                            " line 2 skipped: NUL byte in the key or value\n");
  EXPECT_TRUE(std::regex_match(log, expected)) << log;
  // "cret" is the part of the refused value after the NUL, so its absence shows the value was not
  // logged.
  EXPECT_EQ(log.find("cret"), std::string::npos) << log;
}

// Merging models and then .env, K takes the value from .env, the last one given, but stays in the
// first position it took. Keys seen for the first time are appended.
TEST(EnvFiles, LastValueWinsAndKeysKeepTheirFirstPlace) {
  const EnvEntries models = parse_env_file_text("K=models\nONLY_MODELS=1\nK=models-again\n").entries;
  const EnvEntries env = parse_env_file_text("NEW=1\nK=env\n").entries;
  EnvEntries merged;
  merge_env_entries(merged, models);
  merge_env_entries(merged, env);
  EXPECT_EQ(merged, (EnvEntries{{"K", "env"}, {"ONLY_MODELS", "1"}, {"NEW", "1"}}));
}

// Per the cases, folders tied to the executable's directory come first, in this order: a
// harlune-sidecar folder beside it, then the file beside it, then ../Resources, then
// ../Resources/resources, then resources beside it. The working directory is searched only when
// the executable lies inside it by whole path components. Within the working directory, the
// development tree is searched before its resources folder. A candidate counts only if it is an
// executable regular file.
TEST(PackagedSidecar, FoldersAreTriedInOrderAndOnlyExecutableRegularFilesCount) {
  const std::string dev = build_settings::DEV_SHELL_DIR;
  struct Case {
    const char* name;
    std::vector<std::string> files;  // under the test root, executable; "dir:" makes a folder, "plain:" a file
    // Paths relative to the test root. An empty optional stands for an executable directory,
    // working directory or result that is unknown or not found.
    std::optional<std::string> exe_dir;
    std::optional<std::string> cwd;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"sidecar folder beside the executable", {"app/MacOS/harlune-sidecar/harlune-sidecar"}, "app/MacOS", "cwd",
       "app/MacOS/harlune-sidecar/harlune-sidecar"},
      {"executable folder before Resources", {"app/MacOS/harlune-sidecar.exe", "app/Resources/harlune-sidecar"},
       "app/MacOS", "cwd", "app/MacOS/harlune-sidecar.exe"},
      {"an empty sidecar folder is passed over", {"dir:app/MacOS/harlune-sidecar", "app/MacOS/harlune-sidecar.exe"},
       "app/MacOS", "cwd", "app/MacOS/harlune-sidecar.exe"},
      {"Resources/harlune-sidecar before Resources/resources",
       {"app/Resources/resources/harlune-sidecar/harlune-sidecar", "app/Resources/harlune-sidecar/harlune-sidecar.exe"},
       "app/MacOS", "cwd", "app/Resources/harlune-sidecar/harlune-sidecar.exe"},
      {"Resources before resources beside the executable",
       {"app/MacOS/resources/harlune-sidecar/harlune-sidecar", "app/Resources/harlune-sidecar"}, "app/MacOS", "cwd",
       "app/Resources/harlune-sidecar"},
      {"a file that is not executable is passed over",
       {"plain:app/MacOS/harlune-sidecar", "app/Resources/harlune-sidecar"}, "app/MacOS", "cwd",
       "app/Resources/harlune-sidecar"},
      {"no executable candidate", {"plain:app/MacOS/harlune-sidecar.exe"}, "app/MacOS", "cwd", std::nullopt},
      {"an installed executable never looks in the working directory",
       {"cwd/resources/harlune-sidecar/harlune-sidecar", "cwd/" + dev + "/resources/harlune-sidecar/harlune-sidecar"},
       "app/MacOS", "cwd", std::nullopt},
      {"a folder that only begins like the working directory is outside it",
       {"cwd/resources/harlune-sidecar/harlune-sidecar"}, "cwd-other/build", "cwd", std::nullopt},
      {"development tree before the working directory's resources",
       {"cwd/resources/harlune-sidecar/harlune-sidecar", "cwd/" + dev + "/resources/harlune-sidecar/harlune-sidecar.exe"},
       "cwd/build", "cwd", "cwd/" + dev + "/resources/harlune-sidecar/harlune-sidecar.exe"},
      {"an executable right in the working directory", {"cwd/resources/harlune-sidecar/harlune-sidecar"}, "cwd", "cwd",
       "cwd/resources/harlune-sidecar/harlune-sidecar"},
      {"a file that is not executable in the development tree is passed over",
       {"plain:cwd/" + dev + "/resources/harlune-sidecar/harlune-sidecar", "cwd/resources/harlune-sidecar/harlune-sidecar"},
       "cwd/build", "cwd", "cwd/resources/harlune-sidecar/harlune-sidecar"},
      {"the executable's folders before the working directory's",
       {"cwd/resources/harlune-sidecar/harlune-sidecar", "cwd/build/resources/harlune-sidecar/harlune-sidecar"},
       "cwd/build", "cwd", "cwd/build/resources/harlune-sidecar/harlune-sidecar"},
      {"unknown executable path leaves out every folder",
       {"app/MacOS/harlune-sidecar", "cwd/resources/harlune-sidecar/harlune-sidecar"}, std::nullopt, "cwd",
       std::nullopt},
      {"unknown working directory leaves its folders out", {"cwd/resources/harlune-sidecar/harlune-sidecar"},
       "cwd/build", std::nullopt, std::nullopt},
      {"nothing there", {}, "app/MacOS", "cwd", std::nullopt},
  };
  for (const auto& c : cases) {
    TempDir root;
    for (const auto& entry : c.files) {
      if (entry.starts_with("dir:")) {
        fs::create_directories(root / entry.substr(4));
      } else if (entry.starts_with("plain:")) {
        write_text(root / entry.substr(6), "engine");
        ::chmod((root / entry.substr(6)).c_str(), 0644);
      } else {
        write_text(root / entry, "engine");
        ::chmod((root / entry).c_str(), 0755);
      }
    }
    // Creates both folders even when no candidate lies in them, as with "cwd-other/build", so that
    // only the candidates differ between cases.
    for (const auto& folder : {c.exe_dir, c.cwd}) {
      if (folder) fs::create_directories(root / *folder);
    }
    const auto found = find_packaged_sidecar_in(c.exe_dir ? std::optional(root / *c.exe_dir) : std::nullopt,
                                                c.cwd ? std::optional(root / *c.cwd) : std::nullopt);
    if (c.expected) {
      ASSERT_TRUE(found.has_value()) << c.name;
      EXPECT_EQ(*found, root / *c.expected) << c.name;
    } else {
      // gtest evaluates the streamed message only on failure, so found is dereferenced only when
      // it holds a value.
      EXPECT_FALSE(found.has_value()) << c.name << " found " << found->string();
    }
  }
}

// A symbolic link to an executable file is accepted and returned as the link's own path, not its
// target. A dangling link named harlune-sidecar.exe beside it does not displace it.
TEST(PackagedSidecar, SymbolicLinkToAFileCounts) {
  TempDir root;
  write_text(root / "real-engine", "engine");
  ::chmod((root / "real-engine").c_str(), 0755);
  fs::create_directories(root / "app/MacOS");
  fs::create_symlink(root / "real-engine", root / "app/MacOS/harlune-sidecar");
  fs::create_symlink(root / "missing", root / "app/MacOS/harlune-sidecar.exe");
  EXPECT_EQ(find_packaged_sidecar_in(root / "app/MacOS", std::nullopt), root / "app/MacOS/harlune-sidecar");
}

// Runs with the working directory changed for the length of the scope.
class ScopedWorkingDir {
 public:
  // The old directory is saved before the change, so the destructor can put it back.
  // fs::current_path throws if either change fails.
  explicit ScopedWorkingDir(const fs::path& dir) : saved_(fs::current_path()) { fs::current_path(dir); }
  ~ScopedWorkingDir() { fs::current_path(saved_); }

 private:
  fs::path saved_;
};

// The cases expect this order of lookup. First comes HARLUNE_SIDECAR, trimmed and not checked for
// existence; a blank or non-UTF-8 value is ignored. Next comes a packaged sidecar, and the copy
// under with-bundle is ignored because the working directory is no development tree. Last comes a
// search of PATH, which reports the bare name and the label "PATH:harlune".
TEST(EngineProgram, VariableThenPackagedThenSearchPath) {
  TempDir root;
  // Not a development tree: the test program lies elsewhere.
  write_text(root / "with-bundle/resources/harlune-sidecar/harlune-sidecar", "#!/bin/sh\n");
  ::chmod((root / "with-bundle/resources/harlune-sidecar/harlune-sidecar").c_str(), 0755);
  fs::create_directories(root / "empty");
  write_text(root / "bin/harlune", "#!/bin/sh\n");
  ::chmod((root / "bin/harlune").c_str(), 0755);
  const std::string system_path = "/usr/bin:/bin";
  // Puts the test's harlune script ahead of the system folders. system_path alone is the case
  // where nothing is found.
  const std::string with_harlune = (root / "bin").string() + ":" + system_path;

  struct Case {
    const char* name;
    std::optional<std::string> sidecar_variable;
    std::string working_dir;
    std::string path;
    std::string program;  // empty: not found
    std::string label;
  };
  const Case cases[] = {
      {"variable, trimmed, not checked", "  /nowhere/engine \t", "with-bundle", with_harlune, "/nowhere/engine",
       "HARLUNE_SIDECAR"},
      {"blank variable, an engine in a working directory that is no development tree", " ", "with-bundle",
       with_harlune, "harlune", "PATH:harlune"},
      {"search path", std::nullopt, "empty", with_harlune, "harlune", "PATH:harlune"},
      {"non-UTF-8 variable is ignored", "/e\xff", "empty", with_harlune, "harlune", "PATH:harlune"},
      {"nowhere", std::nullopt, "empty", system_path, "", ""},
  };
  for (const auto& c : cases) {
    // A nullopt unsets the variable for the scope, so a HARLUNE_SIDECAR set outside the test
    // cannot leak into the search-path cases.
    ScopedEnv env(EnvChanges{{"HARLUNE_SIDECAR", c.sidecar_variable}, {"PATH", c.path}});
    ScopedWorkingDir cwd(root / c.working_dir);
    const auto found = find_engine_program();
    if (c.program.empty()) {
      ASSERT_FALSE(found.ok()) << c.name;
      // When nothing is found, the error is this one fixed message, whatever was tried.
      EXPECT_EQ(found.error(), "未找到本地引擎。请打包 sidecar、将 harlune 加入 PATH，或设置 HARLUNE_SIDECAR。");
      continue;
    }
    ASSERT_TRUE(found.ok()) << c.name << ": " << found.error();
    EXPECT_EQ(found->program, c.program) << c.name;
    EXPECT_EQ(found->label, c.label) << c.name;
  }
}

TEST(LocalAddress, ComparedOnTheSerialisedHost) {
  const std::pair<const char*, bool> cases[] = {
      {"http://127.0.0.1:8766", true},
      {"http://localhost:9000/", true},
      {"http://[::1]:8766", true},
      {"http://LOCALHOST", true},
      {"https://127.1", true},
      {"http://[0:0:0:0:0:0:0:1]:1", true},
      {"http://127.0.0.2:8766", false},
      {"http://localhost.:8766", false},
      {"http://gateway.example", false},
      {"file:///tmp", false},
      {"127.0.0.1:8766", false},
      {"not a url", false},
  };
  for (const auto& [base, local] : cases) EXPECT_EQ(is_local_api_base(base), local) << base;
}

// True only when every one of the six proxy names, in both upper and lower case, appears as an
// explicit removal. Other changes in the command are not examined.
bool removes_every_proxy_variable(const sys::Command& command) {
  for (const char* name : {"ALL_PROXY", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "http_proxy", "https_proxy"}) {
    const auto removal = std::find(command.env_changes.begin(), command.env_changes.end(),
                                   std::pair<std::string, std::optional<std::string>>(name, std::nullopt));
    if (removal == command.env_changes.end()) return false;
  }
  return true;
}

TEST(ProbeCommands, IdentityTokenTravelsOnStandardInputOnly) {
  // The doubled trailing slash of the base is collapsed before the API path is appended.
  const auto command = identity_probe_command("http://127.0.0.1:8766//", kInstallationToken, PinnedRoute{});
  EXPECT_EQ(command.program, "/usr/bin/curl");
  // -q must come first for curl to skip reading its configuration file. --globoff keeps brackets,
  // as in [::1], from being read as URL patterns. "-H @-" makes curl read the header from standard
  // input, which carries the token.
  EXPECT_EQ(command.args, (std::vector<std::string>{"-q", "--globoff", "-sS", "-o", "/dev/null", "-w", "%{http_code}",
                                                    "--noproxy", "*", "--connect-timeout", "1", "--max-time", "2",
                                                    "-H", "@-", "http://127.0.0.1:8766/api/desktop/identity"}));
  EXPECT_EQ(command.stdin_spec.kind, sys::Stdin::Kind::Bytes);
  EXPECT_EQ(command.stdin_spec.bytes, "X-Harlune-Instance-Token: " + kInstallationToken + "\n");
  // The token appears in no argument, and every environment change is a removal.
  for (const auto& arg : command.args) EXPECT_EQ(arg.find(kInstallationToken), std::string::npos) << arg;
  for (const auto& [name, value] : command.env_changes) EXPECT_FALSE(value.has_value()) << name;
  EXPECT_TRUE(removes_every_proxy_variable(command));

  // Held to the addresses whose listeners were checked.
  const auto pinned = identity_probe_command("http://localhost:8766", kInstallationToken,
                                             PinnedRoute{{"--resolve", "localhost:8766:127.0.0.1"}});
  // The route arguments go just before the URL, which stays last, so the probe connects only to
  // the address already checked.
  EXPECT_EQ(std::vector<std::string>(pinned.args.end() - 3, pinned.args.end()),
            (std::vector<std::string>{"--resolve", "localhost:8766:127.0.0.1",
                                      "http://localhost:8766/api/desktop/identity"}));
}

TEST(ProbeCommands, DirectAndProxiedBootstrapProbes) {
  const std::vector<std::string> common = {"-q", "--globoff", "-sS", "-o", "/dev/null", "-w", "%{http_code}",
                                           "--connect-timeout", "3", "--max-time", "5", "-H", "Accept: application/json"};
  const std::string url = "http://gw.example/base/webui/bootstrap";

  // The direct probe adds --noproxy and removes the proxy variables. The proxied one leaves the
  // environment alone, so curl uses whatever proxy is set. Both probes use longer timeouts than
  // the identity probe.
  const auto direct = http_status_probe_command(url, true);
  auto expected_direct = common;
  expected_direct.insert(expected_direct.end(), {"--noproxy", "*", url});
  EXPECT_EQ(direct.args, expected_direct);
  EXPECT_TRUE(removes_every_proxy_variable(direct));

  const auto proxied = http_status_probe_command(url, false);
  auto expected_proxied = common;
  expected_proxied.push_back(url);
  EXPECT_EQ(proxied.args, expected_proxied);
  EXPECT_TRUE(proxied.env_changes.empty());
  EXPECT_EQ(proxied.program, "/usr/bin/curl");
  EXPECT_EQ(proxied.stdin_spec.kind, sys::Stdin::Kind::Null);
}

// A .curlrc in the user's home that adds a header: no curl of the shell reads it.
TEST(ProbeCommands, NoCurlReadsTheUsersConfiguration) {
  // HOME points at a folder holding a .curlrc. CURL_HOME and XDG_CONFIG_HOME are unset, so a curl
  // that did read its configuration would find this file.
  TempDir home;
  write_text(home / ".curlrc", "header = \"X-Evil: 1\"\n");
  ScopedEnv env(EnvChanges{{"HOME", home.path().string()}, {"CURL_HOME", std::nullopt},
                           {"XDG_CONFIG_HOME", std::nullopt}});
  const std::string port = std::to_string(unused_port());
  const fs::path record = home / "gateway.jsonl";
  StandIn gateway({{"HARLUNE_SERVER_PORT", port}}, record);
  ASSERT_TRUE(gateway.wait_listening());
  const std::string base = "http://127.0.0.1:" + port;

  (void)engine_answers_identity(base, kInstallationToken, PinnedRoute{});
  (void)probe_http_status(base + "/webui/bootstrap", true);
  (void)probe_http_status(base + "/webui/bootstrap", false);
  const auto state = make_state(home, base);
  (void)exchange_desktop_oauth("harlune://auth/callback?code=a&state=b", *state);

  const auto requests = recorded(record, "request");
  // Four requests: the identity probe, two bootstrap probes and the sign-in exchange.
  ASSERT_EQ(requests.size(), 4u);
  // The token header, sent on standard input, did reach the gateway, so the absence of X-Evil is
  // not just an empty header set.
  EXPECT_TRUE(requests[0]["headers"].contains("X-Harlune-Instance-Token")) << requests[0].dump();
  for (const auto& request : requests) EXPECT_FALSE(request["headers"].contains("X-Evil")) << request.dump();
}

// With /usr/bin/curl unrunnable (a mount namespace lays /dev/null over it), the probe
// and the sign-in POST name the failure with the system's text alone, not the path.
TEST(CurlStartFailure, MessagesCarryTheSystemTextAlone) {
  // This branch is the inner run, started below inside a mount namespace in which /usr/bin/curl
  // cannot be run.
  if (std::getenv("HARLUNE_TEST_CURL_UNRUNNABLE") != nullptr) {
    const auto probed = probe_http_status("http://127.0.0.1:9/webui/bootstrap", true);
    ASSERT_FALSE(probed.ok());
    EXPECT_EQ(probed.error(), "curl probe failed to start: Permission denied (os error 13)");
    TempDir dir;
    // A documentation address, not this machine, where a port nobody holds would get no POST at all.
    const auto state = make_state(dir, "http://203.0.113.1:9");
    const auto exchanged = exchange_desktop_oauth("harlune://auth/callback?code=a&state=b", *state);
    ASSERT_FALSE(exchanged.ok());
    EXPECT_EQ(exchanged.error(), "curl POST failed to start: Permission denied (os error 13)");
    return;
  }
  std::vector<std::string> unshare_args;
  // An unprivileged user needs a user namespace mapped to root before it can create a mount
  // namespace.
  if (::getuid() != 0) unshare_args.push_back("--map-root-user");
  unshare_args.push_back("--mount");
  // Runs a command under unshare with the inner-run variable set and both output streams captured,
  // for at most two minutes.
  const auto in_namespace = [&](std::vector<std::string> command) {
    sys::Command run{.program = "unshare", .args = unshare_args};
    run.args.insert(run.args.end(), command.begin(), command.end());
    run.env_changes = {{"HARLUNE_TEST_CURL_UNRUNNABLE", "1"}};
    run.stdin_spec = sys::Stdin::null();
    run.stdout_spec = sys::Output::capture();
    run.stderr_spec = sys::Output::capture();
    return sys::run(run, std::chrono::minutes(2));
  };
  // A trial mount, discarded when its process ends, shows whether this machine permits the
  // namespace. If it does not, the test is skipped rather than failed.
  const auto allowed = in_namespace({"mount", "--bind", "/dev/null", "/usr/bin/curl"});
  if (!allowed || !allowed->status.success()) GTEST_SKIP() << "no mount namespace here";

  const std::string self = fs::read_symlink("/proc/self/exe").string();
  // With sh -c, the words after the script become $0 and $1, so the shell execs this test binary
  // with a filter that runs only this test.
  const auto inner = in_namespace({"sh", "-c", R"(mount --bind /dev/null /usr/bin/curl && exec "$0" "$1")", self,
                                   "--gtest_filter=CurlStartFailure.*"});
  ASSERT_TRUE(inner.ok()) << inner.error();
  EXPECT_TRUE(inner->status.success()) << inner->stdout_text << inner->stderr_text;
  // Requiring the line "1 test." passing rules out an inner run that skipped or matched no test.
  EXPECT_NE(inner->stdout_text.find("[  PASSED  ] 1 test."), std::string::npos) << inner->stdout_text;
}

}  // namespace
}  // namespace harlune::remote
