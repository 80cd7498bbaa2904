/*
 * Encodes bytes as base64 and decodes base64 text, with one alphabet string behind both
 * directions. Encoding packs three bytes into a 24-bit number and cuts it into four six-bit
 * indexes; decoding reverses this through a lookup table built from the same string at compile
 * time. base64_encode is a thin wrapper over base64_encode_append, which sizes the output first
 * and has encode_into fill it.
 */
#include "base/base64.h"

#include <array>
#include <cstdint>

namespace bn {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Bytes outside the alphabet keep -1, and so does '=', which is why the decoder tests for padding
// before it looks a character up.
constexpr std::array<std::int8_t, 256> make_table() {
  std::array<std::int8_t, 256> t{};
  for (auto& v : t) v = -1;
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  return t;
}

constexpr auto kTable = make_table();

// Writes without a bounds check, so `o` needs room for (size + 2) / 3 * 4 characters.
void encode_into(std::string_view bytes, char* o) {
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t full = bytes.size() / 3 * 3;
  for (std::size_t i = 0; i < full; i += 3) {
    const std::uint32_t v = (std::uint32_t{in[i]} << 16) | (std::uint32_t{in[i + 1]} << 8) | in[i + 2];
    *o++ = kAlphabet[v >> 18];
    *o++ = kAlphabet[(v >> 12) & 63];
    *o++ = kAlphabet[(v >> 6) & 63];
    *o++ = kAlphabet[v & 63];
  }
  const std::size_t rest = bytes.size() - full;
  // One or two left-over bytes still fill a group, with zero bits below them: "f" (0x66) gives v =
  // 0x660000, indexes 25 and 32, so "Zg==".
  if (rest > 0) {
    std::uint32_t v = std::uint32_t{in[full]} << 16;
    if (rest == 2) v |= std::uint32_t{in[full + 1]} << 8;
    *o++ = kAlphabet[v >> 18];
    *o++ = kAlphabet[(v >> 12) & 63];
    *o++ = rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    *o++ = '=';
  }
}

}  // namespace

std::string base64_encode(std::string_view bytes) {
  std::string out;
  base64_encode_append(bytes, out);
  return out;
}

void base64_encode_append(std::string_view bytes, std::string& out) {
  const std::size_t start = out.size();
  const std::size_t len = (bytes.size() + 2) / 3 * 4;
  // The callback's size argument may be the grown capacity rather than the size asked for, so it
  // returns the size it wrote.
  out.resize_and_overwrite(start + len, [&](char* buf, std::size_t) {
    encode_into(bytes, buf + start);
    return start + len;
  });
}

Result<std::string> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return fail("base64 length is not a multiple of 4");
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    int pad = 0;
    std::uint32_t v = 0;
    for (std::size_t j = 0; j < 4; ++j) {
      const auto c = static_cast<unsigned char>(text[i + j]);
      // Padding counts only in the last two places of the last group; elsewhere '=' falls through
      // to the table and is refused.
      if (c == '=' && last && j >= 2) {
        ++pad;
        // Shifting in zeros keeps the real bytes at their usual places in the 24 bits.
        v <<= 6;
        continue;
      }
      if (pad > 0 || kTable[c] < 0) return fail("invalid base64 character at offset " + std::to_string(i + j));
      v = (v << 6) | static_cast<std::uint32_t>(kTable[c]);
    }
    out.push_back(static_cast<char>(v >> 16));
    if (pad < 2) out.push_back(static_cast<char>((v >> 8) & 0xFF));
    if (pad < 1) out.push_back(static_cast<char>(v & 0xFF));
  }
  return out;
}

}  // namespace bn
