// The title-bar buttons in the real window: drawn in the transparent bar over the page
// once the Web UI has loaded, real clicks reaching the page while the keyboard stays
// with it, named in the accessibility tree, and the page's tint request redrawing
// them; the rest of the bar's strip is the page's: its own button there takes clicks
// and its drag strip there moves the window. Buttons are found on screen by their
// colour, so the test checks the tint, the spacing and the centre line of the buttons
// as it finds them. The window controls take the buttons' tint under a light and a
// dark GTK theme alike.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include "app_session.hpp"
#include "x_tools.hpp"

namespace harlune::e2e {
namespace {

struct Rgb {
  int r, g, b;
};

// The symbols' ink: dark grey on a light page, white on a dark one.
constexpr Rgb kLightInk{31, 33, 38};
constexpr Rgb kDarkInk{255, 255, 255};
// The scenario page's colours, light and then dark.
constexpr Rgb kLightPage{255, 255, 255};
constexpr Rgb kDarkPage{18, 18, 18};
// The page's own button in the title bar's strip, and where the page puts its top left corner.
constexpr Rgb kPageButton{0, 110, 230};
constexpr int kPageButtonLeft = 440;
constexpr int kPageButtonTop = 9;

struct Image {
  int width = 0;
  int height = 0;
  std::string pixels;  // RGB, row by row

  Rgb at(int x, int y) const {
    const auto* p = reinterpret_cast<const unsigned char*>(pixels.data()) + (std::size_t(y) * width + x) * 3;
    return {p[0], p[1], p[2]};
  }
};

// Reads a binary PPM as `import` writes it.
Image read_ppm(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::string magic;
  int max_value = 0;
  Image image;
  file >> magic >> image.width >> image.height >> max_value;
  file.get();
  if (magic != "P6" || max_value != 255) throw std::runtime_error("not an 8-bit PPM: " + path.string());
  image.pixels.resize(std::size_t(image.width) * image.height * 3);
  file.read(image.pixels.data(), static_cast<std::streamsize>(image.pixels.size()));
  return image;
}

bool operator==(Rgb a, Rgb b) { return a.r == b.r && a.g == b.g && a.b == b.b; }

bool near(Rgb a, Rgb b) { return std::abs(a.r - b.r) <= 3 && std::abs(a.g - b.g) <= 3 && std::abs(a.b - b.b) <= 3; }

// An icon found on screen: the columns and rows its ink covers.
struct Icon {
  int left, right, top, bottom;
  int centre_x() const { return (left + right) / 2; }
  int centre_y() const { return (top + bottom) / 2; }
};

struct Area {
  int left, top, right, bottom;
};

// Icons drawn in `ink` within `area`, left to right: runs of columns holding ink,
// a gap of more than 6 columns ending one.
std::vector<Icon> find_icons(const Image& image, Rgb ink, Area area) {
  std::vector<Icon> icons;
  int last_inked = -100;
  for (int x = std::max(area.left, 0); x < std::min(area.right, image.width); ++x) {
    for (int y = std::max(area.top, 0); y < std::min(area.bottom, image.height); ++y) {
      if (!near(image.at(x, y), ink)) continue;
      if (x - last_inked > 6) icons.push_back({x, x, y, y});
      Icon& icon = icons.back();
      icon.right = x;
      icon.top = std::min(icon.top, y);
      icon.bottom = std::max(icon.bottom, y);
      last_inked = x;
    }
  }
  return icons;
}

// The value of `key` in the desktop entry that `make install` puts in place.
std::string desktop_entry_value(const std::string& key) {
  const fs::path entry = fs::path(HARLUNE_E2E_SOURCE_DIR) / "../../src/shell/install/harlune-desktop.desktop";
  std::istringstream lines(read_text(entry));
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with(key + "=")) return line.substr(key.size() + 1);
  }
  return "";
}

// The application's window, found by the window class its desktop entry names, so
// the desktop can tell the window is the entry's.
std::string window_of(AppSession& session) {
  const std::string wm_class = desktop_entry_value("StartupWMClass");
  EXPECT_FALSE(wm_class.empty()) << "the desktop entry names no StartupWMClass";
  return session
      .wait_until<std::string>([&]() -> std::optional<std::string> {
        const auto found = run_tool("xdotool", {"search", "--onlyvisible", "--pid", std::to_string(session.pid()),
                                                "--classname", "^" + wm_class + "$"});
        std::istringstream ids(found.stdout_text);
        std::string first;
        if (ids >> first) return first;
        return std::nullopt;
      })
      .value_or("");
}

Image capture(const std::string& window, const std::string& name) {
  const fs::path path = artifact_dir() / (name + ".ppm");
  fs::create_directories(artifact_dir());
  const auto taken = run_tool("import", {"-window", window, "-depth", "8", path.string()});
  if (!taken.status.success()) throw std::runtime_error("import failed: " + taken.stderr_text);
  (void)run_tool("convert", {path.string(), (artifact_dir() / (name + ".png")).string()});
  return read_ppm(path);
}

void point_at(const std::string& window, int x, int y) {
  ASSERT_TRUE(xdotool({"mousemove", "--window", window, std::to_string(x), std::to_string(y)}));
}

std::string cursor_name() {
  std::string name = run_tool(HARLUNE_E2E_CURSOR_NAME, {}).stdout_text;
  while (!name.empty() && name.back() == '\n') name.pop_back();
  return name;
}

// Waits until the cursor shown is the pointing hand, or until it is not.
bool cursor_becomes(AppSession& session, bool pointing_hand) {
  return session.wait_until<bool>([&]() -> std::optional<bool> {
           if ((cursor_name() == "pointer") == pointing_hand) return true;
           return std::nullopt;
         }).has_value();
}

// A real click at the icon's centre, then the pointer leaves the title bar so no
// hover or tooltip covers the next capture.
void click(const std::string& window, const Icon& icon) {
  ASSERT_TRUE(xdotool({"mousemove", "--window", window, std::to_string(icon.centre_x()),
                       std::to_string(icon.centre_y()), "click", "1"}));
  ASSERT_TRUE(xdotool({"mousemove", "--window", window, "400", "400"}));
}

// The title-bar pixels beside and between the buttons, where only the bar lies over
// the page: right of the last icon up to the middle of the bar, and just above each icon.
std::vector<std::pair<int, int>> bar_samples(const std::vector<Icon>& icons) {
  std::vector<std::pair<int, int>> points;
  for (int x = icons.back().right + 12; x < icons.back().right + 300; x += 24) {
    points.emplace_back(x, icons.back().centre_y());
  }
  for (const Icon& icon : icons) points.emplace_back(icon.centre_x(), icon.top - 4);
  return points;
}

// The first sample that is not the page's own colour, as text, or nothing.
std::optional<std::string> bar_hides_page(const Image& image, const std::vector<Icon>& icons, Rgb page) {
  for (const auto& [x, y] : bar_samples(icons)) {
    const Rgb seen = image.at(x, y);
    if (!(seen == page)) {
      return "(" + std::to_string(x) + "," + std::to_string(y) + ") is rgb(" + std::to_string(seen.r) + "," +
             std::to_string(seen.g) + "," + std::to_string(seen.b) + ")";
    }
  }
  return std::nullopt;
}

// The window controls: the symbols drawn in `ink` in the bar's trailing 160 pixels,
// clear of the window's frame, left to right.
std::vector<Icon> window_controls(const Image& shot, Rgb ink) {
  return find_icons(shot, ink, {shot.width - 160, 10, shot.width - 10, 80});
}

int luminance(Rgb c) { return (2126 * c.r + 7152 * c.g + 722 * c.b) / 10000; }

std::string text(Rgb c) {
  return "rgb(" + std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + ")";
}

bool row_differs(const Image& a, const Image& b, int y, int left, int right) {
  for (int x = left; x <= right; ++x) {
    if (!(a.at(x, y) == b.at(x, y))) return true;
  }
  return false;
}

bool column_differs(const Image& a, const Image& b, int x, int top, int bottom) {
  for (int y = top; y <= bottom; ++y) {
    if (!(a.at(x, y) == b.at(x, y))) return true;
  }
  return false;
}

// The box of changed pixels around the icon's centre between two shots: the rows and
// columns that differ without a break, outwards from the centre (a tooltip further
// off is no part of it).
Icon changed_around(const Image& after, const Image& before, const Icon& icon) {
  Icon box{icon.centre_x(), icon.centre_x(), icon.centre_y(), icon.centre_y()};
  const int reach = 20;
  const int left = icon.centre_x() - reach;
  const int right = icon.centre_x() + reach;
  while (box.top > 0 && row_differs(after, before, box.top - 1, left, right)) --box.top;
  while (box.bottom + 1 < after.height && row_differs(after, before, box.bottom + 1, left, right)) ++box.bottom;
  while (box.left > 0 && column_differs(after, before, box.left - 1, box.top, box.bottom)) --box.left;
  while (box.right + 1 < after.width && column_differs(after, before, box.right + 1, box.top, box.bottom)) ++box.right;
  return box;
}

// The push buttons of the application as the accessibility tree (AT-SPI) shows them:
// "name\tfocusable" or "name\tnot-focusable".
std::set<std::string> accessible_buttons(pid_t pid) {
  std::set<std::string> buttons;
  std::istringstream lines(run_tool(HARLUNE_E2E_ATSPI_BUTTONS, {std::to_string(pid)}).stdout_text);
  for (std::string line; std::getline(lines, line);) buttons.insert(line);
  return buttons;
}

bool has_accessible_buttons(AppSession& session, const std::vector<std::string>& names) {
  return session.wait_until<bool>([&]() -> std::optional<bool> {
           const auto buttons = accessible_buttons(session.pid());
           for (const auto& name : names) {
             if (!buttons.contains(name + "\tnot-focusable")) return std::nullopt;
           }
           return true;
         }).has_value();
}

struct Point {
  int x, y;
  bool operator==(const Point&) const = default;
};

void PrintTo(const Point& point, std::ostream* out) { *out << "(" << point.x << "," << point.y << ")"; }

Point window_position(const std::string& window) {
  const auto shown = run_tool("xdotool", {"getwindowgeometry", "--shell", window});
  Point at{-1, -1};
  std::istringstream lines(shown.stdout_text);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("X=")) at.x = std::stoi(line.substr(2));
    if (line.starts_with("Y=")) at.y = std::stoi(line.substr(2));
  }
  return at;
}

// Presses at (x, y) of the window, runs `pressed`, moves the pointer by (dx, dy) and
// releases; the window's position after the drag. Motion that comes before the move
// has begun is lost, so the pointer wavers at its goal until the window follows it.
Point drag_window(AppSession& session, const std::string& window, int x, int y, int dx, int dy,
                  const std::function<void()>& pressed) {
  const Point start = window_position(window);
  const Point goal{start.x + x + dx, start.y + y + dy};
  EXPECT_TRUE(xdotool({"mousemove", "--window", window, std::to_string(x), std::to_string(y), "mousedown", "1"}));
  pressed();
  (void)session.wait_until<bool>([&]() -> std::optional<bool> {
    (void)xdotool({"mousemove", std::to_string(goal.x), std::to_string(goal.y + 1), "mousemove",
                   std::to_string(goal.x), std::to_string(goal.y)});
    if (window_position(window) == Point{start.x + dx, start.y + dy}) return true;
    return std::nullopt;
  });
  EXPECT_TRUE(xdotool({"mouseup", "1"}));
  return window_position(window);
}

// The n-th (from 0) report of `step`, waiting for it.
std::optional<Json> nth_report(AppSession& session, const std::string& step, std::size_t n) {
  return session.wait_until<Json>([&]() -> std::optional<Json> {
    std::size_t seen = 0;
    for (auto& report : session.reports()) {
      if (report.value("step", "") == step && seen++ == n) return report["value"];
    }
    return std::nullopt;
  });
}

// The window controls show in `ink` on `page`: three symbols with the page around
// them at rest and, under the pointer, a backing that their symbols stand out on.
void expect_window_controls(AppSession& session, const std::string& window, const std::string& name, Rgb ink,
                            Rgb page) {
  const std::string shown = "see screenshots/" + name + ".png";
  point_at(window, 400, 400);
  // The page may still be on its way: what the last shot showed otherwise.
  std::string seen;
  const auto controls = session.wait_until<std::vector<Icon>>([&]() -> std::optional<std::vector<Icon>> {
    const Image shot = capture(window, name);
    auto icons = window_controls(shot, ink);
    if (icons.size() != 3) {
      seen = std::to_string(icons.size()) + " controls in " + text(ink);
      return std::nullopt;
    }
    for (const Icon& icon : icons) {
      for (const int x : {icon.left - 4, icon.right + 4}) {
        if (shot.at(x, icon.centre_y()) == page) continue;
        seen = "beside a control " + text(shot.at(x, icon.centre_y()));
        return std::nullopt;
      }
    }
    return icons;
  });
  ASSERT_TRUE(controls) << "expected three window controls drawn in " << text(ink) << " with the page's "
                        << text(page) << " around them, but saw " << seen << "; " << shown;

  const Icon& close = controls->back();
  const int beside = close.left - 4;
  point_at(window, close.centre_x(), close.centre_y());
  const auto hovered = session.wait_until<Image>([&]() -> std::optional<Image> {
    Image shot = capture(window, name + "-hover");
    if (shot.at(beside, close.centre_y()) == page) return std::nullopt;
    return shot;
  });
  ASSERT_TRUE(hovered) << "no backing under the pointer; see screenshots/" << name << "-hover.png";
  const Rgb backing = hovered->at(beside, close.centre_y());
  EXPECT_GE(std::abs(luminance(ink) - luminance(backing)), 128)
      << "symbols " << text(ink) << " on a backing " << text(backing) << "; see screenshots/" << name << "-hover.png";
  EXPECT_EQ(window_controls(*hovered, ink).size(), 3u) << "see screenshots/" << name << "-hover.png";
  point_at(window, 400, 400);
}

TEST(ChromeE2e, TitleBarButtonsAreDrawnClickableAndFollowThePage) {
  AppSession session("native_chrome.js");
  session.set_env("NO_AT_BRIDGE", std::nullopt);  // the accessibility tree is looked at
  session.start();
  ASSERT_TRUE(session.wait_for_webui()) << session.stderr_text();
  ASSERT_TRUE(session.wait_for_line("harlune-desktop: native titlebar accessory chrome installed"))
      << session.stderr_text();
  EXPECT_EQ(session.wait_for_report("chrome-ready"), Json(true)) << session.stderr_text();
  const std::string window = window_of(session);
  ASSERT_FALSE(window.empty());

  // Sidebar open: toggle and search, 33 points apart, in the light ink.
  const auto light = session.wait_until<std::vector<Icon>>([&]() -> std::optional<std::vector<Icon>> {
    auto icons = find_icons(capture(window, "chrome-open"), kLightInk, {0, 0, 300, 80});
    if (icons.size() != 2) return std::nullopt;
    return icons;
  });
  ASSERT_TRUE(light) << "expected two icons in the light ink at the leading edge; see screenshots/chrome-open.png";
  EXPECT_EQ((*light)[1].centre_x() - (*light)[0].centre_x(), 33);
  // Where the buttons stand, away from the window's edge and the page.
  const Area title_bar{(*light)[0].left - 6, (*light)[0].top - 4, 300, (*light)[0].bottom + 5};
  // The bar is transparent: the page's own colour shows around the buttons.
  EXPECT_EQ(bar_hides_page(capture(window, "chrome-open"), *light, kLightPage), std::nullopt)
      << "see screenshots/chrome-open.png";
  // Named by their symbols' descriptions, and never in the keyboard's way.
  EXPECT_TRUE(has_accessible_buttons(session, {"Toggle sidebar", "Search"}))
      << "accessible buttons seen:\n" << testing::PrintToString(accessible_buttons(session.pid()));

  // The page's own button in the strip, away from the chrome, takes a real click.
  // (The boot overlay covers the page until the page has rendered.)
  const auto page_buttons = session.wait_until<std::vector<Icon>>([&]() -> std::optional<std::vector<Icon>> {
    const Image shot = capture(window, "chrome-open");
    auto found = find_icons(shot, kPageButton, {0, 0, shot.width, 80});
    if (found.size() != 1) return std::nullopt;
    return found;
  });
  ASSERT_TRUE(page_buttons) << "the page's button is not in the strip; see screenshots/chrome-open.png";
  const Icon& page_button = (*page_buttons)[0];
  // Where the page's top left corner lies in the window.
  const Point page{page_button.left - kPageButtonLeft, page_button.top - kPageButtonTop};
  click(window, page_button);
  EXPECT_EQ(nth_report(session, "settings-click", 0),
            (Json{{"x", page_button.centre_x() - page.x}, {"y", page_button.centre_y() - page.y}}))
      << "the click on the page's button in the strip did not reach the page";

  // Hovering search shows its bezel, beside its icon and inside its 28 points, and
  // the pointing hand; the toggle stays without a border.
  const Icon& toggle = (*light)[0];
  const Icon& search = (*light)[1];
  point_at(window, 400, 400);
  const Image resting = capture(window, "chrome-open");
  point_at(window, search.centre_x(), search.centre_y());
  const auto hovered = session.wait_until<Image>([&]() -> std::optional<Image> {
    Image shot = capture(window, "chrome-hover");
    if (shot.at(search.centre_x() - 11, search.centre_y()) == resting.at(search.centre_x() - 11, search.centre_y())) {
      return std::nullopt;
    }
    return shot;
  });
  ASSERT_TRUE(hovered) << "no bezel under the pointer; see screenshots/chrome-hover.png";
  EXPECT_TRUE(hovered->at(toggle.centre_x() - 11, toggle.centre_y()) ==
              resting.at(toggle.centre_x() - 11, toggle.centre_y()));
  const Icon bezel = changed_around(*hovered, resting, search);
  EXPECT_EQ(bezel.right - bezel.left + 1, 28) << "see screenshots/chrome-hover.png";
  EXPECT_EQ(bezel.bottom - bezel.top + 1, 28) << "see screenshots/chrome-hover.png";
  EXPECT_TRUE(cursor_becomes(session, true)) << "no pointing hand over the button";
  point_at(window, 400, 400);
  EXPECT_TRUE(cursor_becomes(session, false)) << "the pointing hand stayed after the pointer left the button";

  // A click in the page, then on Search: typed keys still reach the page.
  ASSERT_TRUE(xdotool({"mousemove", "--window", window, "400", "400", "click", "1"}));
  click(window, (*light)[1]);
  EXPECT_EQ(nth_report(session, "chrome-event", 0), (Json{{"action", "open-search"}}));
  ASSERT_TRUE(xdotool({"windowfocus", "--sync", window, "key", "x"}));
  EXPECT_EQ(nth_report(session, "key", 0), Json("x")) << "the key did not reach the page";

  click(window, (*light)[0]);
  EXPECT_EQ(nth_report(session, "chrome-event", 1), (Json{{"action", "set-sidebar-open"}, {"open", false}}));
  // The page answers the toggle by asking for the dark tint.
  EXPECT_EQ(nth_report(session, "chrome-dark", 0), (Json{{"ok", nullptr}}));
  EXPECT_TRUE(session.wait_for_line("harlune-desktop: native chrome tint dark=true")) << session.stderr_text();

  // Sidebar closed and dark: the new-chat button has come, all three in white.
  const auto dark = session.wait_until<std::vector<Icon>>([&]() -> std::optional<std::vector<Icon>> {
    const Image shot = capture(window, "chrome-closed-dark");
    auto icons = find_icons(shot, kDarkInk, title_bar);
    if (icons.size() != 3 || !find_icons(shot, kLightInk, title_bar).empty()) return std::nullopt;
    return icons;
  });
  ASSERT_TRUE(dark) << "expected three white icons and no dark ones; see screenshots/chrome-closed-dark.png";
  EXPECT_NEAR((*dark)[0].centre_x(), (*light)[0].centre_x(), 1);
  EXPECT_NEAR((*dark)[1].centre_x(), (*light)[1].centre_x(), 1);
  EXPECT_EQ((*dark)[2].centre_x() - (*dark)[1].centre_x(), 33);
  // White symbols over the page's dark colour, with nothing of the bar between, and
  // window controls in the same white.
  const Image dark_shot = capture(window, "chrome-closed-dark");
  EXPECT_EQ(bar_hides_page(dark_shot, *dark, kDarkPage), std::nullopt) << "see screenshots/chrome-closed-dark.png";
  const auto controls = window_controls(dark_shot, kDarkInk);
  ASSERT_EQ(controls.size(), 3u) << "see screenshots/chrome-closed-dark.png";
  // The symbols stand on the centre line of the close control's cross.
  for (const Icon& icon : *dark) {
    EXPECT_NEAR(icon.centre_y(), controls.back().centre_y(), 1) << "see screenshots/chrome-closed-dark.png";
  }
  EXPECT_TRUE(has_accessible_buttons(session, {"Toggle sidebar", "Search", "New chat"}))
      << "accessible buttons seen:\n" << testing::PrintToString(accessible_buttons(session.pid()));

  click(window, (*dark)[2]);
  EXPECT_EQ(nth_report(session, "chrome-event", 2), (Json{{"action", "new-chat"}}));

  // A press on an empty part of the strip reaches the page, whose drag strip there
  // moves the window by as much as the pointer went.
  const int press_x = page_button.right + 200;
  const int press_y = (*dark)[2].centre_y();
  const Point before = window_position(window);
  const Point moved = drag_window(session, window, press_x, press_y, 60, 40, [&] {
    EXPECT_EQ(nth_report(session, "strip-press", 0), (Json{{"x", press_x - page.x}, {"y", press_y - page.y}}))
        << "the press on the empty strip did not reach the page";
    EXPECT_EQ(nth_report(session, "drag-started", 0), (Json{{"ok", nullptr}}));
  });
  EXPECT_EQ(moved, (Point{before.x + 60, before.y + 40}));
  for (const auto& report : session.reports()) {
    EXPECT_NE(report.value("step", ""), "scenario-failed") << report.dump();
  }
}

struct Theme {
  std::string name;
  std::string gtk_theme;
};

void PrintTo(const Theme& theme, std::ostream* out) { *out << "GTK_THEME=" << theme.gtk_theme; }

class WindowControlsE2e : public testing::TestWithParam<Theme> {};

// The window controls take the title-bar buttons' tint, whatever the GTK theme draws
// its own in: dark on the light boot page and Web UI, white once the page is dark.
TEST_P(WindowControlsE2e, FollowThePageTint) {
  const Theme& theme = GetParam();
  {
    // The boot page stays while the engine never answers.
    AppSession session;
    session.set_env("GTK_THEME", theme.gtk_theme);
    session.set_env("STAND_IN_NEVER_LISTEN", "1");
    session.start();
    ASSERT_TRUE(session.wait_for_line("harlune-desktop: splash opened")) << session.stderr_text();
    const std::string window = window_of(session);
    ASSERT_FALSE(window.empty());
    ASSERT_NO_FATAL_FAILURE(expect_window_controls(session, window, "controls-boot-" + theme.name, kLightInk,
                                                   kLightPage));
  }
  AppSession session("native_chrome.js");
  session.set_env("GTK_THEME", theme.gtk_theme);
  session.start();
  ASSERT_TRUE(session.wait_for_webui()) << session.stderr_text();
  EXPECT_EQ(session.wait_for_report("chrome-ready"), Json(true)) << session.stderr_text();
  const std::string window = window_of(session);
  ASSERT_FALSE(window.empty());
  ASSERT_NO_FATAL_FAILURE(expect_window_controls(session, window, "controls-light-" + theme.name, kLightInk,
                                                 kLightPage));

  // The sidebar toggle turns the page dark.
  const auto buttons = find_icons(capture(window, "controls-light-" + theme.name), kLightInk, {0, 0, 300, 80});
  ASSERT_EQ(buttons.size(), 2u);
  click(window, buttons[0]);
  ASSERT_TRUE(session.wait_for_line("harlune-desktop: native chrome tint dark=true")) << session.stderr_text();
  ASSERT_NO_FATAL_FAILURE(expect_window_controls(session, window, "controls-dark-" + theme.name, kDarkInk,
                                                 kDarkPage));
}

INSTANTIATE_TEST_SUITE_P(GtkThemes, WindowControlsE2e,
                         testing::Values(Theme{"adwaita", "Adwaita"}, Theme{"adwaita-dark", "Adwaita:dark"}),
                         [](const testing::TestParamInfo<Theme>& info) {
                           std::string name = info.param.name;
                           std::erase(name, '-');
                           return name;
                         });

}  // namespace
}  // namespace harlune::e2e
