// Secrets in the text of a reply, as a failure text quotes it: read as text,
// since the reply may be cut or malformed.

#include "remote/redaction.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace harlune::remote {
namespace {

TEST(RedactSecretValues, EveryValueOfASecretKeyIsRedacted) {
  const std::pair<std::string, std::string> cases[] = {
      // Malformed JSON holding a token.
      {R"({"token":"t0k","next_url":"/"} trailing)", R"({"token":"redacted","next_url":"/"} trailing)"},
      // Nested keys; a word of the key names the secret, in any case.
      {R"({"data":{"access_token":"a1","refreshToken":"r1","user":{"Password":"p1","name":"n"}},"client_secret":"c1"})",
       R"({"data":{"access_token":"redacted","refreshToken":"redacted","user":{"Password":"redacted","name":"n"}},"client_secret":"redacted"})"},
      // Escaped quotes and backslashes inside a value do not end it.
      {R"({"token" : "a\"b\\", "next_url": "/"})", R"({"token" : "redacted", "next_url": "/"})"},
      // JSON inside a JSON string, and single quotes.
      {R"({"detail":"{\"id_token\":\"x\"}"})", R"({"detail":"{\"id_token\":\"redacted\"}"})"},
      {"{'token': 'abc', 'state': 's'}", "{'token': 'redacted', 'state': 's'}"},
      // Values that are not strings, objects and arrays included.
      {R"({"code":123,"secrets":{"a":"b"},"recovery_codes":["c1",["c2"]],"expires_in":60})",
       R"({"code":redacted,"secrets":{redacted},"recovery_codes":[redacted],"expires_in":60})"},
      // key=value forms, in markup, a query and prose.
      {R"(<a href="/auth/desktop/session?token=abc&next=/">)",
       R"(<a href="/auth/desktop/session?token=redacted&next=/">)"},
      {"password = hunter2; user=bob, user.passwd='x y'", "password = redacted; user=bob, user.passwd='redacted'"},
      // A value the body's end cuts off is redacted to the end.
      {R"({"next_url":"/","token":"t0k)", R"({"next_url":"/","token":"redacted)"},
      {R"({"token":["a","b)", R"({"token":[redacted)"},
      // Words that merely contain a secret word, keys without a value, and prose stay.
      {R"({"tokenizer":"bpe","postcode":"x","state":"s","error":"bad code"})",
       R"({"tokenizer":"bpe","postcode":"x","state":"s","error":"bad code"})"},
      {"invalid token: abc", "invalid token: abc"},
      {"", ""},
  };
  for (const auto& [text, redacted] : cases) EXPECT_EQ(redact_secret_values(text), redacted) << text;
}

TEST(QuotedReplyBody, IsRedactedBoundedAndOnOneLine) {
  const std::string long_token(600, 's');
  const std::string padding(500, 'x');
  const std::pair<std::string, std::string> cases[] = {
      {"<html>\r\n token=abc\x1b</html>\n", "<html>\\r\\n token=redacted\\x1b</html>\\n"},
      {std::string(512, 'x'), std::string(512, 'x')},
      {std::string(513, 'x'), std::string(512, 'x') + " [cut, 513 bytes in all]"},
      // A value that runs past the bound shows none of itself.
      {padding + R"({"token":")" + long_token + R"("})", padding + R"({"token":"re [cut, 1112 bytes in all])"},
      {padding + R"({"token":")" + long_token, padding + R"({"token":"re [cut, 1110 bytes in all])"},
      // The cut never splits a character.
      {std::string(511, 'x') + "\xC3\xA9" + "x", std::string(511, 'x') + " [cut, 514 bytes in all]"},
  };
  for (const auto& [body, quoted] : cases) {
    EXPECT_EQ(quoted_reply_body(body), quoted) << body;
    EXPECT_EQ(quoted_reply_body(body).find("sss"), std::string::npos) << body;
  }
}

}  // namespace
}  // namespace harlune::remote
