#pragma once
// The strict JSON reader as a stream of events.
//
// It checks one document whole (UTF-8, no byte-order mark, only the four JSON blanks around it, at
// most `max_depth` levels of arrays and objects, finite numbers) and stops at the first fault with
// the reader's message and the line and column where reading stopped. What it reads it hands to a
// handler as it goes, so one reading builds nodes (parse), writes compact text (compact) or walks a
// document for what it needs, without a tree where none is wanted.
//
// A handler derives from IgnoreEvents and hides the events it wants:
//   null_value(start, end), bool_value(b, start, end), uint_value(u, ...) for integers from 0 to
//   2^64 - 1, int_value(i, ...) for negative ones from -2^63, float_value(d, ...) for everything
//   else ("-0", fractions, exponents, integers beyond 64 bits), string_value(text, plain, ...),
//   begin_array(start), end_array(end), begin_object(start), key(name, plain, key_end),
//   end_object(end).
// Strings arrive decoded and valid only during the call; `plain` says the document held the string
// without escapes, so `text` is the document's own bytes. `start` is the position before a value's
// first character, `end` the one right after it, `key_end` the one after a member's key and the
// blanks that follow it. A handler with `bool keep_as_text()` is asked before each array or object;
// when it answers true, that value is only checked and handed over whole as
// text_value(first character, its text, start, end). A handler with
// take_string(std::string&& decoded, start, end) gets long strings that had escapes that way, as
// a string of their own rather than a view to copy.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <expected>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/text_buffer.h"

namespace bn::json {

struct IgnoreEvents {
  void null_value(Pos, Pos) {}
  void bool_value(bool, Pos, Pos) {}
  void uint_value(std::uint64_t, Pos, Pos) {}
  void int_value(std::int64_t, Pos, Pos) {}
  void float_value(double, Pos, Pos) {}
  void string_value(std::string_view, bool, Pos, Pos) {}
  void begin_array(Pos) {}
  void end_array(Pos) {}
  void begin_object(Pos) {}
  void key(std::string_view, bool, Pos) {}
  void end_object(Pos) {}
};

namespace reader_detail {

// Reader messages, worded as users of the files have always seen them.
inline constexpr std::string_view kEofList = "EOF while parsing a list";
inline constexpr std::string_view kEofObject = "EOF while parsing an object";
inline constexpr std::string_view kEofString = "EOF while parsing a string";
inline constexpr std::string_view kEofValue = "EOF while parsing a value";
inline constexpr std::string_view kExpectedColon = "expected `:`";
inline constexpr std::string_view kExpectedListCommaOrEnd = "expected `,` or `]`";
inline constexpr std::string_view kExpectedObjectCommaOrEnd = "expected `,` or `}`";
inline constexpr std::string_view kExpectedIdent = "expected ident";
inline constexpr std::string_view kExpectedValue = "expected value";
inline constexpr std::string_view kInvalidEscape = "invalid escape";
inline constexpr std::string_view kInvalidNumber = "invalid number";
inline constexpr std::string_view kNumberOutOfRange = "number out of range";
inline constexpr std::string_view kInvalidCodePoint = "invalid unicode code point";
inline constexpr std::string_view kControlCharacter =
    "control character (\\u0000-\\u001F) found while parsing a string";
inline constexpr std::string_view kKeyMustBeString = "key must be a string";
inline constexpr std::string_view kLoneLeadingSurrogate = "lone leading surrogate in hex escape";
inline constexpr std::string_view kTrailingComma = "trailing comma";
inline constexpr std::string_view kTrailingCharacters = "trailing characters";
inline constexpr std::string_view kUnexpectedEndOfHexEscape = "unexpected end of hex escape";
inline constexpr std::string_view kRecursionLimit = "recursion limit exceeded";

// One UTF-8 scalar value at `i` (no overlong forms, surrogates or values past U+10FFFF): its length
// in bytes and `cp`; 0 when invalid, with `bad` the length of the maximal invalid part (at least 1).
std::size_t decode_utf8(std::string_view s, std::size_t i, std::uint32_t& cp, std::size_t& bad);

// Whether any of eight bytes is a quote, a backslash, a control character or not ASCII: the bytes
// a string's text cannot simply be copied over.
inline bool any_special(const char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, 8);
  const auto has_zero = [](std::uint64_t x) { return (x - 0x0101010101010101ULL) & ~x & 0x8080808080808080ULL; };
  const std::uint64_t high = w & 0x8080808080808080ULL;
  const std::uint64_t control = (w - 0x2020202020202020ULL) & ~w & 0x8080808080808080ULL;
  return (high | control | has_zero(w ^ 0x2222222222222222ULL) | has_zero(w ^ 0x5C5C5C5C5C5C5C5CULL)) != 0;
}

// The position of a byte index as the reader reports it: 1 + the line feeds before it, and the
// number of bytes since the last of them.
Pos position_of_index(std::string_view text, std::size_t index);

// The value of a number that is not a 64-bit integer (the text follows the JSON grammar), correctly
// rounded; false when it is too large for a double. Too small becomes (signed) zero.
bool float_of(std::string_view number, double& out);

}  // namespace reader_detail

class Reader {
 public:
  // Decoded strings from this length on are handed over by take_string where a handler has it.
  static constexpr std::size_t kTakenStringBytes = std::size_t{1} << 16;

  Reader(std::string_view text, int max_depth) : s_(text), max_depth_(max_depth) {}

  // Reads the whole document into `handler`.
  template <class Handler>
  std::expected<void, Error> run(Handler& handler) {
    if (!value(handler)) return std::unexpected(std::move(error_));
    skip_ws();
    if (i_ < s_.size()) {
      peek_fail(reader_detail::kTrailingCharacters);
      return std::unexpected(std::move(error_));
    }
    return {};
  }

  // What the reading met so far.
  const Nesting& nesting() const { return nesting_; }

 private:
  std::string_view s_;
  std::size_t i_ = 0;
  std::uint32_t line_ = 1;
  std::size_t line_start_ = 0;
  int max_depth_;
  int depth_ = 0;
  Nesting nesting_;
  Error error_;
  std::string scratch_storage_;
  TextBuffer scratch_{scratch_storage_};  // the decoded text of a string with escapes

  // Position of an index after the last blank skipped: no line feed lies between it and line_start_.
  Pos here(std::size_t index) const { return {line_, static_cast<std::uint32_t>(index - line_start_)}; }

  // The error at the current index (the last character consumed) ...
  bool fail(std::string_view message) { return fail_at(message, i_); }
  // ... or at the next, not yet consumed character.
  bool peek_fail(std::string_view message) { return fail_at(message, i_ + 1 < s_.size() ? i_ + 1 : s_.size()); }
  bool fail_at(std::string_view message, std::size_t index) {
    error_ = Error{std::string(message), reader_detail::position_of_index(s_, index)};
    return false;
  }

  void skip_ws() {
    while (i_ < s_.size()) {
      const char c = s_[i_];
      if (c == ' ' || c == '\t' || c == '\r') {
        ++i_;
      } else if (c == '\n') {
        ++i_;
        ++line_;
        line_start_ = i_;
      } else {
        break;
      }
    }
  }

  template <class Handler>
  bool value(Handler& h) {
    skip_ws();
    if (i_ >= s_.size()) return peek_fail(reader_detail::kEofValue);
    const Pos start = here(i_);
    if (depth_ + 1 > nesting_.levels) nesting_.levels = depth_ + 1;
    const char c = s_[i_];
    if constexpr (requires { h.keep_as_text(); }) {
      if ((c == '[' || c == '{') && h.keep_as_text()) {
        const std::size_t begin = i_;
        IgnoreEvents check;
        if (!value_at(check, c, start)) return false;
        h.text_value(c, s_.substr(begin, i_ - begin), start, here(i_));
        return true;
      }
    }
    return value_at(h, c, start);
  }

  template <class Handler>
  bool value_at(Handler& h, char c, Pos start) {
    using namespace reader_detail;
    switch (c) {
      case 'n':
        ++i_;
        if (!ident("ull")) return false;
        h.null_value(start, here(i_));
        return true;
      case 't':
        ++i_;
        if (!ident("rue")) return false;
        h.bool_value(true, start, here(i_));
        return true;
      case 'f':
        ++i_;
        if (!ident("alse")) return false;
        h.bool_value(false, start, here(i_));
        return true;
      case '-':
        ++i_;
        return number(h, false, start);
      case '0': case '1': case '2': case '3': case '4':
      case '5': case '6': case '7': case '8': case '9':
        return number(h, true, start);
      case '"': {
        ++i_;
        std::string_view text;
        bool plain = true;
        if (!string(text, plain)) return false;
        if constexpr (requires(std::string s) { h.take_string(std::move(s), start, start); }) {
          if (!plain && text.size() >= kTakenStringBytes) {
            h.take_string(scratch_.take(), start, here(i_));
            return true;
          }
        }
        h.string_value(text, plain, start, here(i_));
        return true;
      }
      case '[':
        if (!enter(start)) return false;
        h.begin_array(start);
        if (!array(h)) return false;
        --depth_;
        h.end_array(here(i_));
        return true;
      case '{':
        if (!enter(start)) return false;
        h.begin_object(start);
        if (!object(h)) return false;
        --depth_;
        h.end_object(here(i_));
        return true;
      default:
        return peek_fail(kExpectedValue);
    }
  }

  // One level deeper, at the opening bracket or brace (consumed here).
  bool enter(Pos start) {
    if (++depth_ > max_depth_) return peek_fail(reader_detail::kRecursionLimit);
    if (depth_ == max_depth_ && nesting_.at_limit.line == 0) nesting_.at_limit = start;
    ++i_;
    return true;
  }

  bool ident(std::string_view rest) {
    for (char expected : rest) {
      if (i_ >= s_.size()) return fail(reader_detail::kEofValue);
      if (s_[i_++] != expected) return fail(reader_detail::kExpectedIdent);
    }
    return true;
  }

  static bool is_digit(char c) { return c >= '0' && c <= '9'; }

  // Follows the integer / fraction / exponent grammar, reporting errors where a streaming reader
  // would; the value of a non-integer comes from a correctly rounded conversion of the whole text.
  template <class Handler>
  bool number(Handler& h, bool positive, Pos start) {
    using namespace reader_detail;
    const std::size_t begin = positive ? i_ : i_ - 1;
    if (i_ >= s_.size()) return fail(kEofValue);
    char c = s_[i_++];
    std::uint64_t significand = 0;
    bool is_float = false;
    if (c == '0') {
      if (i_ < s_.size() && is_digit(s_[i_])) return peek_fail(kInvalidNumber);
    } else if (c >= '1' && c <= '9') {
      significand = static_cast<std::uint64_t>(c - '0');
      while (i_ < s_.size() && is_digit(s_[i_])) {
        const auto digit = static_cast<std::uint64_t>(s_[i_] - '0');
        if (significand > (UINT64_MAX - digit) / 10) {
          is_float = true;  // beyond 64 bits: held as a double
          while (i_ < s_.size() && is_digit(s_[i_])) ++i_;
          break;
        }
        significand = significand * 10 + digit;
        ++i_;
      }
    } else {
      return fail(kInvalidNumber);
    }
    bool nonzero = significand != 0 || is_float;

    if (i_ < s_.size() && s_[i_] == '.') {
      is_float = true;
      ++i_;
      std::size_t digits = 0;
      while (i_ < s_.size() && is_digit(s_[i_])) {
        nonzero |= s_[i_] != '0';
        ++i_;
        ++digits;
      }
      if (digits == 0) return peek_fail(i_ < s_.size() ? kInvalidNumber : kEofValue);
    }
    if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      is_float = true;
      ++i_;
      bool positive_exp = true;
      if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) positive_exp = s_[i_++] == '+';
      if (i_ >= s_.size()) return fail(kEofValue);
      const char d = s_[i_++];
      if (!is_digit(d)) return fail(kInvalidNumber);
      std::int64_t exp = d - '0';
      while (i_ < s_.size() && is_digit(s_[i_])) {
        ++i_;
        exp = exp * 10 + (s_[i_ - 1] - '0');
        if (exp > INT32_MAX) {
          if (nonzero && positive_exp) return fail(kNumberOutOfRange);
          while (i_ < s_.size() && is_digit(s_[i_])) ++i_;
          break;
        }
      }
    }

    if (!is_float) {
      if (positive) {
        h.uint_value(significand, start, here(i_));
      } else if (significand == 0) {
        h.float_value(-0.0, start, here(i_));  // "-0" is a double, as the reader always held it
      } else if (significand <= (std::uint64_t{1} << 63)) {
        h.int_value(static_cast<std::int64_t>(0 - significand), start, here(i_));
      } else {
        h.float_value(-static_cast<double>(significand), start, here(i_));
      }
      return true;
    }
    double v = 0;
    if (!float_of(s_.substr(begin, i_ - begin), v)) return fail(kNumberOutOfRange);
    h.float_value(v, start, here(i_));
    return true;
  }

  bool hex4(std::uint32_t& out) {
    if (s_.size() - i_ < 4) {
      i_ = s_.size();
      return fail(reader_detail::kEofString);
    }
    std::uint32_t n = 0;
    bool ok = true;
    for (int k = 0; k < 4; ++k) {
      const char c = s_[i_ + static_cast<std::size_t>(k)];
      int h = -1;
      if (c >= '0' && c <= '9') h = c - '0';
      else if (c >= 'a' && c <= 'f') h = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') h = c - 'A' + 10;
      if (h < 0) ok = false;
      n = (n << 4) | static_cast<std::uint32_t>(h < 0 ? 0 : h);
    }
    i_ += 4;
    if (!ok) return fail(reader_detail::kInvalidEscape);
    out = n;
    return true;
  }

  bool escape(TextBuffer& out) {
    using namespace reader_detail;
    if (i_ >= s_.size()) return fail(kEofString);
    switch (s_[i_++]) {
      case '"': out.put('"'); return true;
      case '\\': out.put('\\'); return true;
      case '/': out.put('/'); return true;
      case 'b': out.put('\b'); return true;
      case 'f': out.put('\f'); return true;
      case 'n': out.put('\n'); return true;
      case 'r': out.put('\r'); return true;
      case 't': out.put('\t'); return true;
      case 'u': break;
      default: return fail(kInvalidEscape);
    }
    std::uint32_t n = 0;
    if (!hex4(n)) return false;
    if (n >= 0xDC00 && n <= 0xDFFF) return fail(kLoneLeadingSurrogate);
    if (n < 0xD800 || n > 0xDBFF) {
      out.put_code_point(n);
      return true;
    }
    if (i_ >= s_.size()) return fail(kEofString);
    if (s_[i_++] != '\\') return fail(kUnexpectedEndOfHexEscape);
    if (i_ >= s_.size()) return fail(kEofString);
    if (s_[i_++] != 'u') return fail(kUnexpectedEndOfHexEscape);
    std::uint32_t n2 = 0;
    if (!hex4(n2)) return false;
    if (n2 < 0xDC00 || n2 > 0xDFFF) return fail(kLoneLeadingSurrogate);
    out.put_code_point((((n - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000);
    return true;
  }

  // After the opening quote. Invalid UTF-8 is reported at the closing quote, after any other fault
  // of the string. Escapes only ever produce whole characters, so checking the document's runs
  // between them checks the decoded string.
  bool string(std::string_view& out, bool& plain) {
    using namespace reader_detail;
    const char* data = s_.data();
    const std::size_t size = s_.size();
    std::size_t run = i_;
    bool bad_utf8 = false;
    plain = true;
    for (;;) {
      // Plain ASCII is the bulk of most strings: eight bytes at a time.
      while (size - i_ >= 8 && !any_special(data + i_)) i_ += 8;
      if (i_ >= size) return fail(kEofString);
      const auto c = static_cast<unsigned char>(data[i_]);
      if (c == '"') {
        if (plain) {
          out = s_.substr(run, i_ - run);
        } else {
          scratch_.put(std::string_view(data + run, i_ - run));
          out = scratch_.view();
        }
        ++i_;
        if (bad_utf8) return fail(kInvalidCodePoint);
        return true;
      }
      if (c == '\\') {
        if (plain) scratch_.clear();
        plain = false;
        scratch_.put(std::string_view(data + run, i_ - run));
        ++i_;
        if (!escape(scratch_)) return false;
        run = i_;
        continue;
      }
      if (c < 0x20) {
        ++i_;
        return fail(kControlCharacter);
      }
      if (c >= 0x80) {
        std::uint32_t cp;
        std::size_t bad;
        const std::size_t n = decode_utf8(s_, i_, cp, bad);
        if (n == 0) {
          bad_utf8 = true;
          i_ += bad;  // bytes of 0x80 and above: no quote, backslash or control among them
        } else {
          i_ += n;
        }
        continue;
      }
      ++i_;
    }
  }

  template <class Handler>
  bool array(Handler& h) {
    using namespace reader_detail;
    skip_ws();
    if (i_ >= s_.size()) return peek_fail(kEofList);
    if (s_[i_] == ']') {
      ++i_;
      return true;
    }
    for (;;) {
      if (!value(h)) return false;
      skip_ws();
      if (i_ >= s_.size()) return peek_fail(kEofList);
      const char c = s_[i_];
      if (c == ']') {
        ++i_;
        return true;
      }
      if (c != ',') return peek_fail(kExpectedListCommaOrEnd);
      ++i_;
      skip_ws();
      if (i_ >= s_.size()) return peek_fail(kEofValue);
      if (s_[i_] == ']') return peek_fail(kTrailingComma);
    }
  }

  template <class Handler>
  bool object(Handler& h) {
    using namespace reader_detail;
    skip_ws();
    if (i_ >= s_.size()) return peek_fail(kEofObject);
    if (s_[i_] == '}') {
      ++i_;
      return true;
    }
    for (;;) {
      // Blanks are skipped and a character is waiting.
      char c = s_[i_];
      if (c != '"') return peek_fail(c == '}' ? kTrailingComma : kKeyMustBeString);
      ++i_;
      std::string_view name;
      bool plain = true;
      if (!string(name, plain)) return false;
      skip_ws();
      const Pos key_end = here(i_);
      if (i_ >= s_.size()) return peek_fail(kEofObject);
      if (s_[i_] != ':') return peek_fail(kExpectedColon);
      ++i_;
      h.key(name, plain, key_end);
      if (!value(h)) return false;
      skip_ws();
      if (i_ >= s_.size()) return peek_fail(kEofObject);
      c = s_[i_];
      if (c == '}') {
        ++i_;
        return true;
      }
      if (c != ',') return peek_fail(kExpectedObjectCommaOrEnd);
      ++i_;
      skip_ws();
      if (i_ >= s_.size()) return peek_fail(kEofValue);
    }
  }
};

// Reads `text` into `handler`; with `nesting`, also what the reading met of the document's depth.
template <class Handler>
std::expected<void, Error> read(std::string_view text, Handler& handler, int max_depth = kMaxDepth,
                                Nesting* nesting = nullptr) {
  Reader reader(text, max_depth);
  auto done = reader.run(handler);
  if (nesting) *nesting = reader.nesting();
  return done;
}

}  // namespace bn::json
