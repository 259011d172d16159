// The real harlune-desktop in the surroundings a user's session may give it: started
// with its standard streams closed, under umask 022, and sent startup ids and links of
// megabytes by another process of the session.

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>

#include "app_session.hpp"
#include "x_tools.hpp"

namespace harlune::e2e {
namespace {

constexpr const char* kObjectPath = "/me/vostrel/harlune/desktop";

unsigned mode_of(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

std::string octal(unsigned mode) {
  std::ostringstream text;
  text << std::oct << mode;
  return text.str();
}

// Everything in the tree under `top` (itself included) that a user other than its
// owner can reach: a folder with read or search permission for group or others, a file
// with read permission, each seen only through folders such users may search.
std::vector<std::string> open_to_other_users(const fs::path& top) {
  std::vector<std::string> open;
  std::function<void(const fs::path&)> visit = [&](const fs::path& entry) {
    const unsigned mode = mode_of(entry);
    const bool folder = fs::is_directory(fs::symlink_status(entry));
    if ((mode & (folder ? 055u : 044u)) != 0) open.push_back(entry.string() + " " + octal(mode));
    if (!folder || (mode & 011u) == 0) return;
    for (const auto& child : fs::directory_iterator(entry)) visit(child.path());
  };
  visit(top);
  return open;
}

std::vector<fs::path> files_under(const fs::path& top) {
  std::vector<fs::path> files;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(top, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error)) {
    if (it->is_regular_file()) files.push_back(it->path());
  }
  return files;
}

// sh execs the application with the given redirections or settings in force.
std::vector<std::string> launched_by_sh(const std::string& before_exec, const std::string& redirections = "") {
  return {"sh", "-c", before_exec + "exec \"$@\"" + redirections, "sh"};
}

bool has_visible_window(pid_t pid) {
  return !run_tool("xdotool", {"search", "--onlyvisible", "--pid", std::to_string(pid)}).stdout_text.empty();
}

TEST(SurroundingsE2e, StartedWithItsStandardStreamsClosedItRunsAndLoadsTheWebUi) {
  AppSession session("webui_probe.js");
  session.set_launcher(launched_by_sh("", " 0<&- 1>&- 2>&-"));
  session.start();
  const auto page = session.wait_for_report("page /");
  ASSERT_TRUE(page.has_value()) << "the Web UI never reported; the application "
                                << (session.running() ? "still runs" : "ended");
  EXPECT_EQ(page->value("hostType", ""), "object") << page->dump();
  ASSERT_TRUE(session.running());
  for (const char* stream : {"0", "1", "2"}) {
    std::error_code error;
    EXPECT_EQ(fs::read_symlink(fs::path("/proc") / std::to_string(session.pid()) / "fd" / stream, error),
              "/dev/null")
        << "standard stream " << stream;
  }
}

struct CacheCase {
  const char* what;
  std::function<void(const fs::path& cache)> prepare;
};

void PrintTo(const CacheCase& c, std::ostream* out) { *out << c.what; }

class WebViewFolders : public ::testing::TestWithParam<CacheCase> {};

// WebKit writes its cache and site data under the umask; with 022 what it writes is
// readable by all, so only the folders around it can keep other users out.
TEST_P(WebViewFolders, AreTheUsersAloneWhateverTheUmask) {
  AppSession session("webui_probe.js");
  const fs::path cache = session.root() / "xdg-cache" / kAppIdentifier;
  const fs::path site_data = session.data_dir() / "webview";
  GetParam().prepare(cache);
  const auto planted = files_under(cache);
  session.set_launcher(launched_by_sh("umask 022 && "));
  session.start();
  ASSERT_TRUE(session.wait_for_report("page /")) << session.stderr_text();
  // The Web UI's responses land in the cache a little after the page loaded.
  const auto cached = poll_for<bool>([&]() -> std::optional<bool> {
    return files_under(cache).size() > planted.size() ? std::optional<bool>(true) : std::nullopt;
  });
  ASSERT_TRUE(cached) << "WebKit wrote nothing into " << cache;
  EXPECT_EQ(mode_of(cache), 0700u);
  EXPECT_EQ(mode_of(site_data), 0700u);
  for (const fs::path& folder : {cache, site_data}) {
    const auto open = open_to_other_users(folder);
    EXPECT_TRUE(open.empty()) << "open to other users: " << ::testing::PrintToString(open);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WebViewFolders,
    ::testing::Values(CacheCase{"Fresh", [](const fs::path&) {}},
                      // As an older version left it: a folder and a record for all to read.
                      CacheCase{"LeftOpen",
                                [](const fs::path& cache) {
                                  fs::create_directories(cache / "WebKitCache");
                                  std::ofstream(cache / "WebKitCache" / "old-record") << "token=session-old";
                                  for (const auto& folder : {cache, cache / "WebKitCache"}) {
                                    fs::permissions(folder, fs::perms(0755));
                                  }
                                  fs::permissions(cache / "WebKitCache" / "old-record", fs::perms(0644));
                                }},
                      // As /tmp: others may add their own entries there, but never rename ours.
                      CacheCase{"UnderAStickyFolder",
                                [](const fs::path& cache) {
                                  fs::permissions(cache.parent_path(), fs::perms(01777));
                                }}),
    [](const auto& info) { return std::string(info.param.what); });

struct UnfitCacheCase {
  const char* what;
  // Lays out the cache folder's surroundings; gives why the folder cannot be private.
  std::function<std::string(const fs::path& cache)> prepare;
};

void PrintTo(const UnfitCacheCase& c, std::ostream* out) { *out << c.what; }

class UnfitCacheFolder : public ::testing::TestWithParam<UnfitCacheCase> {};

TEST_P(UnfitCacheFolder, KeepsNothingAndSaysSoOnce) {
  AppSession session;
  const fs::path cache = session.root() / "xdg-cache" / kAppIdentifier;
  const std::string reason = GetParam().prepare(cache);
  session.start();
  ASSERT_TRUE(session.wait_for_webui()) << session.stderr_text();
  const auto lines = session.stderr_lines();
  const std::string expected =
      "harlune-desktop: cannot make " + cache.string() + " private: " + reason + "; site data and cache are not kept";
  EXPECT_EQ(std::count(lines.begin(), lines.end(), expected), 1) << session.stderr_text();
  for (const fs::path& folder : {session.data_dir() / "webview", cache}) {
    EXPECT_TRUE(files_under(folder).empty()) << "kept in " << folder;
  }
  if (fs::is_regular_file(cache)) {
    EXPECT_EQ(read_text(cache), "not a folder") << "the file in its place was changed";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnfitCacheFolder,
    ::testing::Values(UnfitCacheCase{"AFileInItsPlace",
                                     [](const fs::path& cache) {
                                       std::ofstream(cache) << "not a folder";
                                       return std::string("File exists (os error 17)");
                                     }},
                      // Another user could rename the private folder away and put an open one in its place.
                      UnfitCacheCase{"UnderAFolderOthersMayWrite",
                                     [](const fs::path& cache) {
                                       fs::permissions(cache.parent_path(), fs::perms(0777));
                                       return fs::canonical(cache.parent_path()).string() +
                                              " is writable by other users";
                                     }}),
    [](const auto& info) { return std::string(info.param.what); });

// Calls a method of the application's org.freedesktop.Application interface on the
// session bus, as any process of the session may; true when the call was answered.
bool call_application(const char* method, GVariant* parameters, std::string& error_text) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    error_text = error->message;
    g_error_free(error);
    g_variant_unref(g_variant_ref_sink(parameters));
    return false;
  }
  GVariant* reply = g_dbus_connection_call_sync(bus, kAppIdentifier, kObjectPath, "org.freedesktop.Application",
                                                method, parameters, nullptr, G_DBUS_CALL_FLAGS_NONE,
                                                static_cast<int>(kPatience.count()), nullptr, &error);
  g_object_unref(bus);
  if (reply == nullptr) {
    error_text = error->message;
    g_error_free(error);
    return false;
  }
  g_variant_unref(reply);
  return true;
}

GVariant* platform_data_with_startup_id(const std::string& startup_id) {
  GVariantBuilder data;
  g_variant_builder_init(&data, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&data, "{sv}", "desktop-startup-id", g_variant_new_string(startup_id.c_str()));
  return g_variant_builder_end(&data);
}

struct LaunchCase {
  const char* what;
  std::string ignored_line;  // after "harlune-desktop: ignored "
  std::function<void(AppSession& session)> send;
};

void PrintTo(const LaunchCase& c, std::ostream* out) { *out << c.what; }

class LongActivation : public ::testing::TestWithParam<LaunchCase> {};

TEST_P(LongActivation, IsIgnoredAndTheAppStays) {
  AppSession session;
  session.start();
  ASSERT_TRUE(session.wait_for_webui()) << session.stderr_text();
  ASSERT_TRUE(has_visible_window(session.pid()));

  GetParam().send(session);
  const auto ignored = session.wait_for_line("harlune-desktop: ignored ");
  ASSERT_TRUE(ignored.has_value()) << session.stderr_text();
  EXPECT_EQ(*ignored, "harlune-desktop: ignored " + GetParam().ignored_line + " (the limit is 4096)");
  // A later, ordinary activation is still answered, after the long one was handled.
  std::string error;
  ASSERT_TRUE(call_application("Activate", g_variant_new("(@a{sv})", platform_data_with_startup_id("e2e_TIME1")),
                               error))
      << error << "\n" << session.stderr_text();
  EXPECT_TRUE(session.running());
  EXPECT_TRUE(has_visible_window(session.pid()));
  const auto lines = session.stderr_lines();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& line) { return line.starts_with("harlune-desktop: ignored "); }),
            1);
  EXPECT_FALSE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
    return line.size() > 4096 && line.starts_with("harlune-desktop: ");
  })) << "a line carried the long value";
}

const std::string kHuge(20 * 1024 * 1024, 'x');

INSTANTIATE_TEST_SUITE_P(
    Cases, LongActivation,
    ::testing::Values(
        LaunchCase{"ActivateWithAStartupIdOf20MB", "a startup id of 20971520 bytes",
                   [](AppSession&) {
                     std::string error;
                     EXPECT_TRUE(call_application(
                         "Activate", g_variant_new("(@a{sv})", platform_data_with_startup_id(kHuge)), error))
                         << error;
                   }},
        LaunchCase{"OpenWithALinkOf20MB", "an activation argument of 20971530 bytes",
                   [](AppSession&) {
                     const std::string link = "harlune://" + kHuge;
                     const char* uris[] = {link.c_str(), nullptr};
                     std::string error;
                     EXPECT_TRUE(call_application(
                         "Open", g_variant_new("(^as@a{sv})", uris, platform_data_with_startup_id("e2e_TIME2")), error))
                         << error;
                   }},
        // The environment takes at most 128 KiB a variable.
        LaunchCase{"ASecondLaunchWithAStartupIdOf100KiB", "a startup id of 102400 bytes",
                   [](AppSession& session) {
                     auto env = session.env_changes();
                     env.emplace_back("DESKTOP_STARTUP_ID", std::string(100 * 1024, 'y'));
                     const auto second = run_tool(app_binary().string(), {}, env);
                     EXPECT_TRUE(second.status.success()) << second.status.describe() << second.stderr_text;
                   }}),
    [](const auto& info) { return std::string(info.param.what); });

}  // namespace
}  // namespace harlune::e2e
