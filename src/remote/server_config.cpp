/*
 * Reads, checks and writes server.json, the record of the gateway address and the instance token.
 * read_server_json yields the file's UTF-8 text, and parse_server_config turns that text into a
 * ServerConfig through config_from_object or config_from_array. read_instance_token chains the two
 * and then drops any token unusable in a header, so every failure on that path ends as empty text.
 * write_server_json stores the text of render_server_json, which parse_server_config reads back as
 * the object form.
 */
#include "remote/server_config.hpp"

#include <algorithm>
#include <set>

#include "base/json.hpp"
#include "base/text.hpp"
#include "sys/files/files.hpp"

namespace harlune::remote {
namespace {

constexpr std::string_view kApiBase = "api_base";
constexpr std::string_view kInstanceToken = "instance_token";

// Anything but a JSON string fails, and the message names both the JSON type found and the member
// that was expected.
Result<std::string> string_member(const Json& value, std::string_view name) {
  if (!value.is_string()) {
    return fail("invalid type: " + std::string(value.type_name()) + ", expected a string for `" +
                std::string(name) + "`");
  }
  return value.get<std::string>();
}

Result<ServerConfig> config_from_object(const Json& object) {
  const auto api_base = object.find(kApiBase);
  if (api_base == object.end()) return fail("missing field `api_base`");
  auto base = string_member(*api_base, kApiBase);
  if (!base) return std::move(base).take_error();
  ServerConfig config{std::move(*base), {}};
  // An absent instance_token leaves the token empty, the same as an empty string in the file.
  // Members other than these two are never looked at.
  if (const auto token = object.find(kInstanceToken); token != object.end()) {
    auto text = string_member(*token, kInstanceToken);
    if (!text) return std::move(text).take_error();
    config.instance_token = std::move(*text);
  }
  return config;
}

Result<ServerConfig> config_from_array(const Json& array) {
  if (array.empty()) return fail("invalid length 0, expected an array of api_base and instance_token");
  if (array.size() > 2) {
    return fail("invalid length " + std::to_string(array.size()) +
                ", expected an array of api_base and instance_token");
  }
  auto base = string_member(array[0], kApiBase);
  if (!base) return std::move(base).take_error();
  ServerConfig config{std::move(*base), {}};
  if (array.size() == 2) {
    auto token = string_member(array[1], kInstanceToken);
    if (!token) return std::move(token).take_error();
    config.instance_token = std::move(*token);
  }
  return config;
}

// The token goes to the engine in an HTTP header and in its environment.
bool usable_as_header_value(std::string_view token) {
  // Bytes at or above 0x80 pass, so UTF-8 text is kept. Any C0 control such as a tab or line
  // break, or DEL, refuses the token, and so does a length of 257 bytes.
  return token.size() <= kInstanceTokenMaxBytes && std::none_of(token.begin(), token.end(), [](char c) {
           const auto byte = static_cast<unsigned char>(c);
           return byte < 0x20 || byte == 0x7F;
         });
}

}  // namespace

std::string render_server_json(std::string_view api_base, std::string_view instance_token) {
  return "{\n  \"api_base\": " + json_string(api_base) + ",\n  \"instance_token\": " +
         json_string(instance_token) + "\n}";
}

Result<void> write_server_json(const std::filesystem::path& path, std::string_view api_base,
                               std::string_view instance_token) {
  auto written = sys::replace_file_atomically(path.string(), render_server_json(api_base, instance_token), 0600);
  if (!written) return fail("write server.json: " + written.error());
  return {};
}

Result<ServerConfig> parse_server_config(std::string_view text) {
  if (starts_with_byte_order_mark(text)) return fail("a byte-order mark is not JSON white space");
  // The library keeps the last of two equal keys; the record must refuse them.
  std::set<std::string> seen;
  std::string duplicate;
  // Runs on every parse event, but counts only the keys of the top-level object (depth 1), and
  // only the two known keys. A repeated unknown member, or a repeat inside a nested value,
  // therefore passes. Returning true keeps every element in the result.
  const Json::parser_callback_t note_duplicates = [&](int depth, Json::parse_event_t event, Json& parsed) {
    if (event == Json::parse_event_t::key && depth == 1) {
      const auto& key = parsed.get_ref<const std::string&>();
      if ((key == kApiBase || key == kInstanceToken) && !seen.insert(key).second) duplicate = key;
    }
    return true;
  };

  Json value;
  try {
    value = Json::parse(text.begin(), text.end(), note_duplicates);
  } catch (const Json::exception& error) {
    // A syntax error ends here with the library's own message, before any duplicate is reported.
    return fail(error.what());
  }
  if (value.is_object()) {
    // With the library keeping the last value, {"api_base": "a", "api_base": "b"} would otherwise
    // yield "b" without complaint.
    if (!duplicate.empty()) return fail("duplicate field `" + duplicate + "`");
    return config_from_object(value);
  }
  // The array form has no keys, so no duplicate check applies to it.
  if (value.is_array()) return config_from_array(value);
  return fail(std::string("invalid type: ") + value.type_name() + ", expected a server.json object");
}

Result<std::optional<std::string>> read_server_json(const std::filesystem::path& path) {
  auto read = sys::read_file(path.string(), kServerJsonMaxBytes);
  if (!read) return fail("read server.json: " + read.error());
  // An oversized file is not an error; it yields no text, which read_instance_token turns into an
  // empty token.
  if (read->too_large) return std::optional<std::string>();
  // Valid UTF-8 comes out of lossy decoding unchanged, while any invalid byte becomes U+FFFD and
  // makes the two texts differ.
  if (lossy_utf8(read->bytes) != read->bytes) return fail("read server.json: stream did not contain valid UTF-8");
  return std::optional<std::string>(std::move(read->bytes));
}

std::string read_instance_token(const std::filesystem::path& path) {
  auto text = read_server_json(path);
  // A read error and an oversized file alike give no token.
  if (!text || !*text) return {};
  auto config = parse_server_config(**text);
  // A token of only white space counts as absent. Otherwise the token is returned as stored,
  // surrounding blanks included, since the trim is used only for this check.
  if (!config || trim_unicode_white_space(config->instance_token).empty()) return {};
  if (!usable_as_header_value(config->instance_token)) return {};
  return config->instance_token;
}

}  // namespace harlune::remote
