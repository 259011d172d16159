/*
 * Covers the command layer: classify_page_origin tells a local page by its scheme, Responder sends
 * exactly one Reply through its sink however it is copied or dropped, and string_arg and bool_arg
 * read typed keys from a JSON object, with errors that name both the key and the command.
 */
#include "platform/invoke.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace harlune::platform {
namespace {

TEST(PageOrigin, OnlyOurSchemeIsLocal) {
  struct Case {
    const char* url;
    bool local;
  };
  const Case cases[] = {
      {"harlune-app://localhost/index.html", true},
      {"HARLUNE-APP://localhost/", true},
      {"http://127.0.0.1:8766/", false},
      {"https://gateway.harlune.example/", false},
      {"harlune://auth/done", false},
      {"harlune-apps://localhost/", false},
      {"about:blank", false},
      {"", false},
  };
  // The scheme compares without case, and near matches such as harlune-apps or plain harlune are
  // not local. The url comes back unchanged either way.
  for (const auto& c : cases) {
    const auto origin = classify_page_origin(c.url);
    EXPECT_EQ(origin.local, c.local) << c.url;
    EXPECT_EQ(origin.url, c.url);
  }
}

struct Recorded {
  std::vector<Reply> replies;
  // Each reply the responder sends is kept, so a test can count them.
  Responder::Sink sink() {
    return [this](Reply reply) { replies.push_back(std::move(reply)); };
  }
};

TEST(Responder, AnswersOnceWhicheverCopyAnswers) {
  Recorded recorded;
  {
    Responder responder("cmd", recorded.sink());
    // The copies share one answer: the copy's resolve goes out and the later reject is dropped.
    // The resolved text keeps its key order as given.
    Responder copy = responder;
    copy.resolve(R"({"b":1,"a":2})");
    responder.reject("too late");
    EXPECT_TRUE(responder.answered());
  }
  ASSERT_EQ(recorded.replies.size(), 1u);
  EXPECT_TRUE(recorded.replies[0].ok);
  EXPECT_EQ(recorded.replies[0].text, R"({"b":1,"a":2})");
}

TEST(Responder, DroppedUnansweredOrGivenNonJsonTheyAnswerAnError) {
  struct Case {
    std::optional<std::string> resolve_with;
    std::string expected;
  };
  const Case cases[] = {
      {std::nullopt, "Command host_x ended without an answer"},
      {"{not json", "Command host_x answered with text that is not JSON"},
  };
  for (const auto& c : cases) {
    Recorded recorded;
    {
      Responder responder("host_x", recorded.sink());
      if (c.resolve_with) responder.resolve(*c.resolve_with);
    }
    ASSERT_EQ(recorded.replies.size(), 1u) << c.expected;
    EXPECT_FALSE(recorded.replies[0].ok);
    EXPECT_EQ(recorded.replies[0].text, c.expected);
  }
}

TEST(Arguments, ErrorsNameTheKeyAndTheCommand) {
  const Json args = Json::parse(R"({"apiBase":"http://x","open":true,"count":3})");
  EXPECT_EQ(*string_arg(args, "apiBase", "set_api_base"), "http://x");
  EXPECT_TRUE(*bool_arg(args, "open", "host_set_native_chrome_sidebar_open"));

  struct Case {
    Json args;
    const char* key;
    bool want_bool;
    std::string error;
  };
  const Case cases[] = {
      {args, "missing", false, "invalid args `missing` for command `c`: missing required key missing"},
      {args, "count", false, "invalid args `count` for command `c`: expected a string"},
      {args, "apiBase", true, "invalid args `apiBase` for command `c`: expected a boolean"},
      {Json::array(), "url", false, "invalid args `url` for command `c`: the arguments are not a JSON object"},
  };
  // Each error wraps its cause with the key and the command; an array in place of an object fails
  // as not being a JSON object.
  for (const auto& c : cases) {
    const std::string error = c.want_bool ? bool_arg(c.args, c.key, "c").error() : string_arg(c.args, c.key, "c").error();
    EXPECT_EQ(error, c.error);
  }
  // Only the start of this message is fixed, so an rfind from position 0 checks it as a prefix.
  EXPECT_EQ(missing_state_error("state", "get_server_info").rfind("state not managed for field `state` on command "
                                                                  "`get_server_info`",
                                                                  0),
            0u);
}

}  // namespace
}  // namespace harlune::platform
