#pragma once
// Unicode helpers over ICU: White_Space trimming, full lower-casing, character counts.
#include <cstdint>
#include <string>
#include <string_view>

namespace bn {

// Removes leading and trailing characters with the Unicode White_Space property.
std::string trim_unicode(std::string_view text);
// Full Unicode lower-case mapping (root locale, final sigma included). Invalid UTF-8 becomes U+FFFD.
std::string lower_unicode(std::string_view text);
// True when lower_unicode changes nothing in `text` but ASCII capitals: every other character is
// its own lower case. False for invalid UTF-8.
bool lowers_like_ascii(std::string_view text);
// Where `lower` (not empty, lower-cased) first occurs in `text` read with its ASCII capitals as
// small letters; npos when it does not. For text that lowers_like_ascii, that is where
// lower_unicode(text) holds `lower`.
size_t find_ascii_folded(std::string_view text, std::string_view lower);
// Number of Unicode scalar values in UTF-8 text (an invalid byte counts as one).
size_t utf8_length(std::string_view text);
// True when `text` is valid UTF-8.
bool is_valid_utf8(std::string_view text);
// Appends one Unicode scalar value as UTF-8.
void append_utf8(std::string& out, std::uint32_t cp);
// Replaces invalid UTF-8 sequences with U+FFFD.
std::string sanitize_utf8(std::string_view text);

}  // namespace bn
