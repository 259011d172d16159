/*
 * Checks how route_for_scheme sends a URL by its scheme: web, local-page and in-memory schemes
 * stay in the view, mail and phone links go to the desktop handler, and anything else is refused.
 * It also checks how shown_scheme cuts a URL down to a scheme fit to show.
 */
#include "platform/navigation_schemes.hpp"

#include <gtest/gtest.h>

#include <string>

namespace harlune::platform {
namespace {

// Matching ignores case, as MailTo and HARLUNE show. A string is refused when it has no colon,
// starts with a digit or a colon, holds a space, or names a scheme outside both lists, such as the
// app's own callback scheme, file: or javascript:.
TEST(NavigationSchemes, TheViewShowsTheWebAndOurPagesTheDesktopTakesMailAndPhoneLinks) {
  const struct {
    const char* url;
    SchemeRoute route;
  } cases[] = {
      {"https://gateway.example/chat", SchemeRoute::View},
      {"http://127.0.0.1:8766/", SchemeRoute::View},
      {"harlune-app://localhost/index.html", SchemeRoute::View},
      {"about:blank", SchemeRoute::View},
      {"data:text/html,hi", SchemeRoute::View},
      {"blob:http://127.0.0.1:8766/0c1d", SchemeRoute::View},
      {"mailto:help@example.com?subject=hi", SchemeRoute::DesktopHandler},
      {"MailTo:help@example.com", SchemeRoute::DesktopHandler},
      {"tel:+49301234567", SchemeRoute::DesktopHandler},
      {"harlune://auth/callback?code=abc&state=def", SchemeRoute::Refused},
      {"HARLUNE://auth/callback?code=abc", SchemeRoute::Refused},
      {"smb://server/share", SchemeRoute::Refused},
      {"x-custom-app:open", SchemeRoute::Refused},
      {"file:///etc/passwd", SchemeRoute::Refused},
      {"javascript:alert(1)", SchemeRoute::Refused},
      {"httpx://example.com/", SchemeRoute::Refused},
      {"mailto", SchemeRoute::Refused},
      {"1tel:123", SchemeRoute::Refused},
      {"tel foo:123", SchemeRoute::Refused},
      {":mailto", SchemeRoute::Refused},
      {"", SchemeRoute::Refused},
  };
  // The URL goes into each failure message, so a failing row names itself.
  for (const auto& c : cases) EXPECT_EQ(route_for_scheme(c.url), c.route) << c.url;
}

TEST(NavigationSchemes, ALineShowsTheSchemeAloneCutShort) {
  EXPECT_EQ(shown_scheme("harlune://auth/callback?code=abc"), "harlune:");
  EXPECT_EQ(shown_scheme("MAILTO:help@example.com"), "mailto:");
  // With no valid scheme, the URL itself is never echoed, so a query code after it stays off the
  // line.
  EXPECT_EQ(shown_scheme("no scheme\n?code=abc"), "an address without a scheme");
  // A 40-character scheme keeps its first 32 characters plus an ellipsis before the colon.
  EXPECT_EQ(shown_scheme(std::string(40, 'x') + ":rest"), std::string(32, 'x') + "…:");
}

}  // namespace
}  // namespace harlune::platform
