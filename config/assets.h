#pragma once
// The embedded web assets: every file of the UI build, brotli-compressed at build time and compiled
// into the executable. Keys are absolute, case-sensitive paths ("/index.html").
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace bn::config {

struct AssetEntry {
  std::string_view key;
  const unsigned char* data;  // one brotli stream
  std::size_t size;
};

// Entries sorted by key.
struct AssetTable {
  std::span<const AssetEntry> entries;
};

// The stored (compressed) entry, or null.
const AssetEntry* asset_find(const AssetTable& table, std::string_view key);

// The decompressed bytes, or nothing when the key is absent or its stream does not decompress.
// Each call decompresses into a new buffer; safe from any thread.
std::optional<std::string> asset_get(const AssetTable& table, std::string_view key);

// The request path an asset protocol serves for `path`: "/" and "" mean "/index.html".
std::string_view asset_key_for_path(std::string_view path);

// The content type for a key, by its extension.
std::string_view asset_mime(std::string_view key);

// The table compiled into the program (defined by the generated asset file).
const AssetTable& embedded_assets();

}  // namespace bn::config
