// The reader's helpers that need no handler.
#include "base/json_reader.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace bn::json::reader_detail {
namespace {

// For a number the conversion found out of range: too large (true) or too small (false).
bool overflows(const char* p, const char* end) {
  // The sign has no bearing on the size.
  if (*p == '-') ++p;
  std::int64_t magnitude = 0;  // decimal exponent of the first significant digit, roughly
  bool seen = false;
  for (; p < end && *p >= '0' && *p <= '9'; ++p) {
    if (*p != '0') seen = true;
    if (seen) ++magnitude;
  }
  if (p < end && *p == '.') {
    for (++p; p < end && *p >= '0' && *p <= '9'; ++p) {
      if (*p != '0') seen = true;
      // Zeros between the point and the first significant digit lower the magnitude: "0.001" gives
      // -2.
      if (!seen) --magnitude;
    }
  }
  if (p < end && (*p == 'e' || *p == 'E')) {
    ++p;
    bool neg = false;
    if (*p == '+' || *p == '-') neg = *p++ == '-';
    std::int64_t exp = 0;
    // The cap keeps a very long exponent from overflowing the integer while leaving it large
    // enough to decide the sign of the sum.
    for (; p < end && *p >= '0' && *p <= '9'; ++p) exp = std::min<std::int64_t>(exp * 10 + (*p - '0'), INT64_C(1) << 40);
    magnitude += neg ? -exp : exp;
  }
  // "1e400" gives 1 + 400, too large; "1e-400" gives 1 - 400, too small.
  return magnitude > 0;
}

}  // namespace

std::size_t decode_utf8(std::string_view s, std::size_t i, std::uint32_t& cp, std::size_t& bad) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = byte(i);
  bad = 1;
  if (c < 0x80) {
    cp = c;
    return 1;
  }
  std::size_t len;
  std::uint32_t value;
  // Bounds of the second byte only, narrowed below: 0xE0 and 0xF0 exclude overlong forms, 0xED
  // surrogates, 0xF4 values past U+10FFFF. Later bytes get the full range back.
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
    value = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    value = c & 0x0F;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    value = c & 0x07;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t k = 1; k < len; ++k) {
    if (i + k >= s.size()) return 0;
    const unsigned char cc = byte(i + k);
    if (cc < lo || cc > hi) return 0;
    lo = 0x80;
    hi = 0xBF;
    value = (value << 6) | (cc & 0x3F);
    // Counts the bytes accepted so far: for E2 82 41 the third byte fails with `bad` at 2, so the
    // caller resumes at 41.
    bad = k + 1;
  }
  cp = value;
  return len;
}

Pos position_of_index(std::string_view text, std::size_t index) {
  std::size_t start_of_line = 0;
  std::uint32_t line = 1;
  for (std::size_t k = 0; k < index; ++k) {
    if (text[k] == '\n') {
      ++line;
      start_of_line = k + 1;
    }
  }
  return {line, static_cast<std::uint32_t>(index - start_of_line)};
}

bool float_of(std::string_view number, double& out) {
  const char* first = number.data();
  const char* last = first + number.size();
  double v = 0;
  auto [ptr, ec] = std::from_chars(first, last, v);
  if (ec == std::errc::result_out_of_range) {
    if (overflows(first, last)) return false;
    // An out-of-range conversion leaves `v` untouched, so the sign is taken from the text:
    // "-1e-400" becomes -0.0.
    v = number.front() == '-' ? -0.0 : 0.0;
  } else if (ec != std::errc() || ptr != last || !std::isfinite(v)) {
    return false;
  }
  out = v;
  return true;
}

}  // namespace bn::json::reader_detail
