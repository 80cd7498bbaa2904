/*
 * Looks up and unpacks the web files compiled into the program. A request path is turned into a
 * key, a binary search finds the compressed entry, and each asset_get call unpacks it into a
 * string of its own; the content type is read from the key's ending. No state is kept between
 * calls.
 */
#include "config/assets.h"

#include <algorithm>

#include <brotli/decode.h>

namespace bn::config {

const AssetEntry* asset_find(const AssetTable& table, std::string_view key) {
  // Relies on the entries being in byte order of their keys; in an unsorted table, keys that are
  // present could be missed.
  auto it = std::lower_bound(table.entries.begin(), table.entries.end(), key,
                             [](const AssetEntry& e, std::string_view k) { return e.key < k; });
  // lower_bound gives the first key not less than the one asked for, which may be another:
  // "/index.htm" lands on "/index.html".
  if (it == table.entries.end() || it->key != key) return nullptr;
  return &*it;
}

std::optional<std::string> asset_get(const AssetTable& table, std::string_view key) {
  const AssetEntry* entry = asset_find(table, key);
  if (!entry) return std::nullopt;
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!state) return std::nullopt;
  std::string out;
  size_t avail_in = entry->size;
  const uint8_t* next_in = entry->data;
  // This starting value lets the loop run once. Each pass yields at most 65536 bytes, so a file of
  // 100000 comes out as 65536 and then 34464.
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  uint8_t buf[1 << 16];
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    size_t avail_out = sizeof buf;
    uint8_t* next_out = buf;
    result = BrotliDecoderDecompressStream(state, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.append(reinterpret_cast<char*>(buf), sizeof buf - avail_out);
  }
  // Freed before the result is judged, so both returns below release it.
  BrotliDecoderDestroyInstance(state);
  // A stream that ends early (needs more input) or is malformed yields nothing.
  if (result != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
  return out;
}

std::string_view asset_key_for_path(std::string_view path) {
  if (path.empty() || path == "/") return "/index.html";
  return path;
}

std::string_view asset_mime(std::string_view key) {
  auto ends = [&](std::string_view ext) { return key.ends_with(ext); };
  if (ends(".html")) return "text/html";
  // ".mjs" needs its own test, because "/a.mjs" does not end in ".js".
  if (ends(".js") || ends(".mjs")) return "text/javascript";
  if (ends(".css")) return "text/css";
  if (ends(".png")) return "image/png";
  if (ends(".svg")) return "image/svg+xml";
  if (ends(".ico")) return "image/x-icon";
  if (ends(".woff2")) return "font/woff2";
  if (ends(".woff")) return "font/woff";
  if (ends(".ttf")) return "font/ttf";
  if (ends(".json")) return "application/json";
  if (ends(".wasm")) return "application/wasm";
  if (ends(".txt")) return "text/plain";
  return "application/octet-stream";
}

}  // namespace bn::config
