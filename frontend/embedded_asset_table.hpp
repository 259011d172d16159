#pragma once
// The boot page's files, compiled into the program.

#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace harlune {

struct EmbeddedAsset {
  std::string_view key;    // "/index.html", "/assets/index-….js"
  std::string_view bytes;  // the plain file content (static storage)
};

class EmbeddedAssetTable {
 public:
  // Page key → content-security-policy hash sources of that page's inline scripts.
  using PageScriptHashes = std::map<std::string, std::vector<std::string>, std::less<>>;

  // `assets` must be sorted by key; it refers to static storage and is not copied.
  EmbeddedAssetTable(std::span<const EmbeddedAsset> assets, std::vector<std::string> global_script_hashes,
                     PageScriptHashes page_script_hashes = {})
      : assets_(assets),
        global_script_hashes_(std::move(global_script_hashes)),
        page_script_hashes_(std::move(page_script_hashes)) {}

  // Exact key lookup.
  std::optional<std::string_view> get(std::string_view key) const;
  std::span<const EmbeddedAsset> assets() const { return assets_; }
  // Content-security-policy hash sources of the script bundle: "'sha256-…'".
  const std::vector<std::string>& global_script_hashes() const { return global_script_hashes_; }
  // None for the boot page, which has no inline script or style.
  const PageScriptHashes& page_script_hashes() const { return page_script_hashes_; }

 private:
  std::span<const EmbeddedAsset> assets_;
  std::vector<std::string> global_script_hashes_;
  PageScriptHashes page_script_hashes_;
};

// The table of this build (generated from frontend/).
EmbeddedAssetTable make_embedded_asset_table();

}  // namespace harlune
