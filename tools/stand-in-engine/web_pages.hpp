#pragma once
// The two HTML pages of the stand-in: the Web UI and the signed-in session.
// Both fill `#root` from their own script, later, the way a real single-page
// app renders after it has loaded.

#include <optional>
#include <string>

namespace harlune::stand_in {

inline constexpr const char* kScenarioPath = "/__e2e/scenario.js";

// Loaded before the page renders, so a scenario can watch the whole document.
inline std::string scenario_tag(bool with_scenario) {
  return with_scenario ? std::string("<script src=\"") + kScenarioPath + "\"></script>\n" : std::string();
}

// `render_delay_ms` absent: `#root` stays empty for good.
inline std::string render_script(std::optional<long> render_delay_ms, const std::string& content_js) {
  if (!render_delay_ms) return "";
  return "<script>setTimeout(function () {\n"
         "  var root = document.getElementById('root');\n"
         "  root.innerHTML = " + content_js + ";\n"
         "  root.setAttribute('data-rendered', 'true');\n"
         "}, " + std::to_string(*render_delay_ms) + ");</script>\n";
}

// Like a real Web UI, a page's content starts below the window's 46-pixel title-bar
// strip, where the title-bar buttons and the window controls stand.
inline std::string page_start(const std::string& title) {
  return "<!doctype html>\n<html><head><meta charset=\"utf-8\"><title>" + title + "</title>\n"
         "<style>main { padding: 46px 16px 0; }</style></head>\n"
         "<body><div id=\"root\"></div>\n";
}

inline std::string webui_page(std::optional<long> render_delay_ms, bool with_scenario) {
  return page_start("Stand-in Web UI") + scenario_tag(with_scenario) +
         render_script(render_delay_ms,
                       "'<main id=\"webui\"><h1>Stand-in gateway</h1>"
                       "<p id=\"webui-path\">' + location.pathname + '</p></main>'") +
         "</body></html>\n";
}

inline std::string session_page(std::optional<long> render_delay_ms, bool with_scenario) {
  return page_start("Stand-in session") + scenario_tag(with_scenario) +
         render_script(render_delay_ms,
                       "(function () {\n"
                       "    var query = new URLSearchParams(location.search);\n"
                       "    var main = document.createElement('main');\n"
                       "    main.id = 'session';\n"
                       "    main.setAttribute('data-token', query.get('token') || '');\n"
                       "    main.setAttribute('data-next', query.get('next') || '');\n"
                       "    main.textContent = 'Signed in';\n"
                       "    return main.outerHTML;\n"
                       "  })()") +
         "</body></html>\n";
}

}  // namespace harlune::stand_in
