/*
 * Finds embedded files by exact key with a binary search over the key-sorted asset span.
 */
#include "frontend/embedded_asset_table.hpp"

#include <algorithm>

namespace harlune {

std::optional<std::string_view> EmbeddedAssetTable::get(std::string_view key) const {
  const auto found = std::lower_bound(assets_.begin(), assets_.end(), key,
                                      [](const EmbeddedAsset& asset, std::string_view k) { return asset.key < k; });
  // A near miss lands on the next larger key.
  if (found == assets_.end() || found->key != key) return std::nullopt;
  return found->bytes;
}

}  // namespace harlune
