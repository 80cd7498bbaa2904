/*
 * Works on UTF-8 text held in string views, decoding it one character at a time with ICU's U8_NEXT
 * and U8_PREV, which report a malformed sequence as a negative code point. The functions share no
 * state. lowers_like_ascii tells a caller whether find_ascii_folded may search the raw text in
 * place of a lower_unicode copy; both read eight bytes at a time to stay fast. ICU offsets are
 * int32_t, so the functions that decode expect text shorter than 2 GiB.
 */
#include "base/unicode.h"

#include <algorithm>
#include <cstring>

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace bn {

std::string trim_unicode(std::string_view text) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const auto len = static_cast<int32_t>(text.size());
  int32_t begin = 0;
  while (begin < len) {
    int32_t next = begin;
    UChar32 c;
    U8_NEXT(s, next, len, c);
    // A malformed sequence ends the trimming, so its bytes stay in the result.
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    begin = next;
  }
  int32_t end = len;
  while (end > begin) {
    int32_t prev = end;
    UChar32 c;
    // With `begin` as the lower limit the backward step never enters the prefix already trimmed.
    // All-blank text leaves begin == len, so this loop is skipped and the result is empty.
    U8_PREV(s, begin, prev, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = prev;
  }
  return std::string(text.substr(static_cast<size_t>(begin), static_cast<size_t>(end - begin)));
}

std::string lower_unicode(std::string_view text) {
  // ASCII text lower-cases letter by letter; only other text needs the full rules.
  if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    std::string out(text);
    for (auto& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
  }
  auto u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  // The root locale keeps the result the same on every machine; under a Turkish locale, for one,
  // 'I' would become a dotless i.
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

namespace {

// Multiplying by a byte value copies it into all eight bytes: kOnes * 0x61 is 0x6161616161616161.
constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kHighs = 0x8080808080808080ULL;

// The high bit of the lowest zero byte of `x` is set (bits above it may be too).
std::uint64_t zero_bytes(std::uint64_t x) { return (x - kOnes) & ~x & kHighs; }

// The range check matters: setting bit 5 turns 'A' (0x41) into 'a' (0x61), but would also turn '['
// into '{'.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c | 0x20) : c; }

}  // namespace

bool lowers_like_ascii(std::string_view text) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const auto len = static_cast<int32_t>(text.size());
  int32_t i = 0;
  while (i < len) {
    // Runs of ASCII, the bulk of most notes, eight bytes at a time.
    if (len - i >= 8) {
      std::uint64_t w;
      // memcpy because s + i need not be aligned for a 64-bit load.
      std::memcpy(&w, s + i, 8);
      if ((w & kHighs) == 0) {
        i += 8;
        continue;
      }
    }
    if (s[i] < 0x80) {
      ++i;
      continue;
    }
    UChar32 c;
    // Moves i past the whole character, so the next word or byte test starts on a character
    // boundary.
    U8_NEXT(s, i, len, c);
    // Without a locale, only the final-sigma rule looks at the neighbours, and it applies to a
    // capital sigma, which changes anyway.
    if (c < 0 || u_hasBinaryProperty(c, UCHAR_CHANGES_WHEN_LOWERCASED)) return false;
  }
  return true;
}

size_t find_ascii_folded(std::string_view text, std::string_view lower) {
  // Also keeps the subtraction for `last` from wrapping below zero.
  if (lower.empty() || lower.size() > text.size()) return lower.empty() ? 0 : std::string_view::npos;
  const auto* t = reinterpret_cast<const unsigned char*>(text.data());
  const auto first = static_cast<unsigned char>(lower[0]);
  // A small letter also matches its capital: the two differ only in bit 5.
  const bool letter = first >= 'a' && first <= 'z';
  const std::uint64_t bit5 = letter ? kOnes * 0x20 : 0;
  const std::uint64_t wanted = kOnes * first;
  const size_t last = text.size() - lower.size();
  size_t i = 0;
  while (i <= last) {
    // The next byte that can start a match, eight at a time.
    while (last - i >= 8) {
      // At least eight starts remain before `last`, so bytes i to i + 7 lie inside the text.
      std::uint64_t w;
      std::memcpy(&w, t + i, 8);
      // Setting bit 5 folds capitals and the XOR turns matching bytes to zero: for 'h' (0x68), 'H'
      // is 0x48 | 0x20 = 0x68, which gives 0.
      const std::uint64_t hit = zero_bytes((w | bit5) ^ wanted);
      if (hit) {
        // On a little-endian machine the lowest set bit belongs to the earliest match: a hit in
        // byte 3 sets bit 31, and 31 / 8 = 3.
        i += static_cast<size_t>(__builtin_ctzll(hit)) / 8;
        break;
      }
      i += 8;
    }
    // Tested again because the word loop also ends without a hit, once fewer than eight starts are
    // left. With 20 bytes of text and a 3-byte query, last is 17: words are read at 0 and 8, then
    // 16 and 17 are tried singly.
    if ((letter ? (t[i] | 0x20) : t[i]) == first) {
      size_t j = 1;
      while (j < lower.size() && ascii_lower(text[i + j]) == lower[j]) ++j;
      if (j == lower.size()) return i;
    }
    ++i;
  }
  return std::string_view::npos;
}

size_t utf8_length(std::string_view text) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const auto len = static_cast<int32_t>(text.size());
  size_t count = 0;
  for (int32_t i = 0; i < len;) {
    UChar32 c;
    U8_NEXT(s, i, len, c);
    ++count;
  }
  return count;
}

bool is_valid_utf8(std::string_view text) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const auto len = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < len;) {
    UChar32 c;
    U8_NEXT(s, i, len, c);
    // Overlong forms, encoded surrogates and cut sequences count as malformed too.
    if (c < 0) return false;
  }
  return true;
}

std::string sanitize_utf8(std::string_view text) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const auto len = static_cast<int32_t>(text.size());
  std::string out;
  // Only a first guess: the replacement takes three bytes, so a lone 0xFF makes the output longer
  // than the input.
  out.reserve(text.size());
  for (int32_t i = 0; i < len;) {
    const int32_t start = i;
    UChar32 c;
    U8_NEXT(s, i, len, c);
    if (c < 0)
      out += "\xEF\xBF\xBD";
    else
      out.append(text.data() + start, static_cast<size_t>(i - start));
  }
  return out;
}

// The caller must pass a scalar value, as surrogates and values above 0x10FFFF are not checked
// for. The lead byte carries the top bits and each following byte six more: 0xE9 gives 0xC0 | 3 =
// 0xC3, then 0x80 | 0x29 = 0xA9.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace bn
