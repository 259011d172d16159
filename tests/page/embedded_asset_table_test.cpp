/*
 * Checks the asset table built into the program against the frontend build: it must hold the HTML
 * shell plus the one script and one style sheet the shell links, under sorted keys. Asset names
 * carry an eight-character fingerprint taken from the URL-safe base64 of each file's SHA-256. The
 * table's single global script hash is the quoted standard-base64 SHA-256 of the served script.
 * Further tests compare embedded bytes with the files under HARLUNE_FRONTEND_DIST, check that the
 * build's default local API address was substituted into the script, and check that lookup matches
 * keys exactly.
 */
#include "frontend/embedded_asset_table.hpp"

#include "build_settings.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

namespace harlune {
namespace {

// The digest buffer starts at 32 bytes, the SHA-256 size; GLib writes the real length back, and
// the resize applies it.
std::vector<unsigned char> sha256(std::string_view bytes) {
  GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(checksum, reinterpret_cast<const guchar*>(bytes.data()), static_cast<gssize>(bytes.size()));
  std::vector<unsigned char> digest(32);
  gsize length = digest.size();
  g_checksum_get_digest(checksum, digest.data(), &length);
  g_checksum_free(checksum);
  digest.resize(length);
  return digest;
}

// GLib produces standard base64 with '+' and '/', and callers map these to URL-safe characters
// where needed.
std::string base64(const std::vector<unsigned char>& bytes) {
  gchar* encoded = g_base64_encode(bytes.data(), bytes.size());
  std::string text(encoded);
  g_free(encoded);
  return text;
}

// A missing or unreadable file yields an empty string, which the byte comparison test treats as a
// failure.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> keys_of(const EmbeddedAssetTable& table) {
  std::vector<std::string> keys;
  for (const auto& asset : table.assets()) keys.emplace_back(asset.key);
  return keys;
}

// The shell's reference of one kind ("src" of the module script, "href" of the style sheet), made a key.
std::string referenced_key(std::string_view shell, const std::string& pattern) {
  std::smatch match;
  const std::string text(shell);
  // Returns an empty key when the tag is absent, so the later comparison with the table's keys
  // fails instead of crashing.
  if (!std::regex_search(text, match, std::regex(pattern))) return "";
  return match[1].str().substr(1);  // "./assets/…" → "/assets/…"
}

TEST(EmbeddedAssetTableTest, HoldsTheShellAndTheTwoFilesItRefersTo) {
  const auto table = make_embedded_asset_table();
  const auto keys = keys_of(table);
  ASSERT_EQ(keys.size(), 3u);
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));

  const auto shell = table.get("/index.html");
  ASSERT_TRUE(shell.has_value());
  EXPECT_TRUE(shell->starts_with("<!doctype html>")) << "served shell must be plain text";
  // The patterns require the exact tag text and an eight-character fingerprint drawn from the
  // URL-safe base64 alphabet.
  const auto script_key =
      referenced_key(*shell, R"re(<script type="module" crossorigin src="(\./assets/index-[A-Za-z0-9_-]{8}\.js)">)re");
  const auto style_key =
      referenced_key(*shell, R"re(<link rel="stylesheet" crossorigin href="(\./assets/index-[A-Za-z0-9_-]{8}\.css)">)re");
  // Sorted because the table's keys are checked to be in sorted order.
  std::vector<std::string> expected{"/index.html", script_key, style_key};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(keys, expected);
}

TEST(EmbeddedAssetTableTest, FingerprintsAreTheContentHash) {
  const auto table = make_embedded_asset_table();
  for (const auto& asset : table.assets()) {
    if (asset.key == "/index.html") continue;
    // The replacements below turn '+' into '-' and '/' into '_', the alphabet the key patterns
    // accept.
    auto url_safe = base64(sha256(asset.bytes));
    std::replace(url_safe.begin(), url_safe.end(), '+', '-');
    std::replace(url_safe.begin(), url_safe.end(), '/', '_');
    // For a key like "/assets/index-XXXXXXXX.js" the last dot comes before the extension, and the
    // eight characters before it are the fingerprint.
    const auto dot = asset.key.rfind('.');
    // Guards dot - 8 against unsigned underflow for short keys.
    ASSERT_GE(dot, 8u) << asset.key;
    EXPECT_EQ(asset.key.substr(dot - 8, 8), url_safe.substr(0, 8)) << asset.key;
  }
}

TEST(EmbeddedAssetTableTest, ScriptHashIsTheSha256OfTheServedBundle) {
  const auto table = make_embedded_asset_table();
  const auto keys = keys_of(table);
  const auto script = std::find_if(keys.begin(), keys.end(), [](const std::string& k) { return k.ends_with(".js"); });
  ASSERT_NE(script, keys.end());
  const auto bundle = table.get(*script);
  ASSERT_TRUE(bundle.has_value());
  // Exactly one hash, in standard base64 and wrapped in single quotes in the form of a
  // Content-Security-Policy hash source.
  EXPECT_EQ(table.global_script_hashes(), std::vector<std::string>{"'sha256-" + base64(sha256(*bundle)) + "'"});
}

TEST(EmbeddedAssetTableTest, NoPageHasInlineScriptsToHash) {
  const auto table = make_embedded_asset_table();
  EXPECT_TRUE(table.page_script_hashes().empty());
  const auto shell = table.get("/index.html");
  ASSERT_TRUE(shell.has_value());
  const std::string page(*shell);
  EXPECT_EQ(page.find("<style"), std::string::npos);
  // Each search restarts one past the previous match, so every script tag is visited.
  for (std::size_t at = page.find("<script"); at != std::string::npos; at = page.find("<script", at + 1)) {
    const std::string tag = page.substr(at, page.find('>', at) - at);
    // A tag with a src attribute loads an external file and has no inline body.
    EXPECT_NE(tag.find(" src="), std::string::npos) << "an inline script would need its hash: " << tag;
  }
}

TEST(EmbeddedAssetTableTest, EmbeddedBytesEqualTheBuiltFiles) {
  const auto table = make_embedded_asset_table();
  for (const auto& asset : table.assets()) {
    // Keys start with '/', so they append directly to the build directory path.
    const auto on_disk = read_file(std::string(HARLUNE_FRONTEND_DIST) + std::string(asset.key));
    ASSERT_FALSE(on_disk.empty()) << asset.key;
    EXPECT_EQ(asset.bytes, on_disk) << asset.key;
  }
  // The page's only non-ASCII characters must survive as UTF-8.
  const auto keys = keys_of(table);
  const auto script = *std::find_if(keys.begin(), keys.end(), [](const std::string& k) { return k.ends_with(".js"); });
  const auto bundle = *table.get(script);
  // The escapes spell out UTF-8 bytes, so the search matches only if the bytes were embedded
  // unchanged.
  EXPECT_NE(bundle.find("Connecting\xE2\x80\xA6"), std::string_view::npos);
  EXPECT_NE(bundle.find("Couldn\xE2\x80\x99t start harlune"), std::string_view::npos);
}

TEST(EmbeddedAssetTableTest, TheBootScriptDefaultsToTheBuildsLocalAddress) {
  const auto table = make_embedded_asset_table();
  const auto keys = keys_of(table);
  const auto script = *std::find_if(keys.begin(), keys.end(), [](const std::string& k) { return k.ends_with(".js"); });
  const auto bundle = *table.get(script);
  const std::string assignment =
      std::string("const DEFAULT_API_BASE = '") + build_settings::DEFAULT_LOCAL_API_BASE + "';";
  EXPECT_NE(bundle.find(assignment), std::string_view::npos);
  // The literal placeholder must be gone, which shows the build replaced it.
  EXPECT_EQ(bundle.find("@DEFAULT_LOCAL_API_BASE@"), std::string_view::npos);
}

TEST(EmbeddedAssetTableTest, LookupIsExact) {
  const auto table = make_embedded_asset_table();
  // The misses cover the empty key, a missing slash, shorter and longer names, a change of case, a
  // query string and key prefixes.
  const std::string_view misses[] = {"", "/", "index.html", "/index.htm", "/index.html/", "/INDEX.HTML",
                                     "/index.html?x", "/assets/", "/assets/index-", "/zzz"};
  for (const auto key : misses) EXPECT_FALSE(table.get(key).has_value()) << "'" << key << "'";
  for (const auto& asset : table.assets()) {
    const auto found = table.get(std::string(asset.key));  // a copy: lookup must not depend on the pointer
    ASSERT_TRUE(found.has_value()) << asset.key;
    // Equal data pointers show that get returns a view into the stored bytes rather than a copy.
    EXPECT_EQ(found->data(), asset.bytes.data());
  }
}

}  // namespace
}  // namespace harlune
