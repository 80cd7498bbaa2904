/*
 * Turns JSON text into a tree of Node values that remember where they stood in the text, and turns
 * values back into compact JSON. Parser descends recursively with one shared index; a parsing
 * method that fails stores the error and returns false, and the callers pass that false up to
 * run(), which hands the error out. The resulting tree goes either to to_value, which drops the
 * positions, or to the read functions, which check types and use the positions in their messages.
 * from_value builds the same tree from a value in memory, without positions. Writing runs through
 * write_value, which shares its number layout with the error messages.
 */
#include "base/json.h"

#include "base/unicode.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

namespace bn::json {

namespace {

// Reader messages, worded as users of the files have always seen them.
constexpr std::string_view kEofList = "EOF while parsing a list";
constexpr std::string_view kEofObject = "EOF while parsing an object";
constexpr std::string_view kEofString = "EOF while parsing a string";
// Serves more than a missing value: a literal or number cut off by the end of the text, and text
// ending after a comma, report this too.
constexpr std::string_view kEofValue = "EOF while parsing a value";
constexpr std::string_view kExpectedColon = "expected `:`";
constexpr std::string_view kExpectedListCommaOrEnd = "expected `,` or `]`";
constexpr std::string_view kExpectedObjectCommaOrEnd = "expected `,` or `}`";
constexpr std::string_view kExpectedIdent = "expected ident";
constexpr std::string_view kExpectedValue = "expected value";
constexpr std::string_view kInvalidEscape = "invalid escape";
constexpr std::string_view kInvalidNumber = "invalid number";
constexpr std::string_view kNumberOutOfRange = "number out of range";
constexpr std::string_view kInvalidCodePoint = "invalid unicode code point";
constexpr std::string_view kControlCharacter =
    "control character (\\u0000-\\u001F) found while parsing a string";
constexpr std::string_view kKeyMustBeString = "key must be a string";
// Also reported for a trailing half (DC00 to DFFF) that comes first, and for a leading half
// followed by an escape that is not a trailing half.
constexpr std::string_view kLoneLeadingSurrogate = "lone leading surrogate in hex escape";
constexpr std::string_view kTrailingComma = "trailing comma";
// Used by the parser for text after the root value, and by read_record for surplus array elements.
constexpr std::string_view kTrailingCharacters = "trailing characters";
constexpr std::string_view kUnexpectedEndOfHexEscape = "unexpected end of hex escape";
constexpr std::string_view kRecursionLimit = "recursion limit exceeded";

// Compares with the ASCII range directly, so the answer does not depend on the locale, and a
// negative char is simply not a digit.
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Returns 0 to 15, or -1 for a character that is not a hex digit; hex4 relies on the negative
// result. For 'b' it gives 'b' - 'a' + 10 = 11.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}


// Decodes one UTF-8 scalar value at `i`. On success returns the number of bytes and sets `cp`;
// on failure returns 0 and sets `bad` to the length of the maximal invalid subpart (at least 1).
std::size_t decode_utf8(std::string_view s, std::size_t i, std::uint32_t& cp, std::size_t& bad) {
  // The range checks below compare with values above 0x7F, which would fail on a plain char where
  // char is signed.
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = byte(i);
  // Set before any check, so a bad first byte or a bad second byte makes the caller step over
  // exactly one byte.
  bad = 1;
  if (c < 0x80) {
    cp = c;
    return 1;
  }
  std::size_t len;
  std::uint32_t value;
  // Bounds for the second byte only; some first bytes narrow them below.
  unsigned char lo = 0x80, hi = 0xBF;
  // 0x80 to 0xBF are continuation bytes, and 0xC0 and 0xC1 could only begin overlong forms of
  // ASCII, so none of them may start a sequence.
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
    value = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    value = c & 0x0F;
    // A smaller second byte would be an overlong form of a value below 0x800.
    if (c == 0xE0) lo = 0xA0;
    // A larger second byte would encode a surrogate, D800 to DFFF, which is not a scalar value.
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    value = c & 0x07;
    // A smaller second byte would be an overlong form of a value below 0x10000.
    if (c == 0xF0) lo = 0x90;
    // A larger second byte would go beyond 0x10FFFF, the last code point.
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t k = 1; k < len; ++k) {
    if (i + k >= s.size()) return 0;
    unsigned char cc = byte(i + k);
    if (cc < lo || cc > hi) return 0;
    // From the third byte on, the full continuation range applies again.
    lo = 0x80;
    hi = 0xBF;
    // Each continuation byte adds six bits. For E2 82 AC the value goes from 0x2 to 0x82 to
    // 0x20AC.
    value = (value << 6) | (cc & 0x3F);
    // Counts the bytes accepted so far. In E2 82 41 the failure at 41 leaves `bad` at 2, so the
    // caller replaces two bytes and resumes at the 'A'.
    bad = k + 1;
  }
  cp = value;
  return len;
}

// Only the yes or no matters here, so `bad` is ignored. ASCII bytes are stepped over without
// calling the decoder, and an empty string is valid.
bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    std::uint32_t cp;
    std::size_t bad;
    std::size_t n = decode_utf8(s, i, cp, bad);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

// Exact position of a byte index, counted as the reader reports it: the line is 1 + the number of
// line feeds before the index, the column the number of bytes since the last of them.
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

// Good for one run over one text: the index only moves forward and nothing is reset. The text is
// viewed, not copied, so it must outlive the parser.
class Parser {
 public:
  Parser(std::string_view text, int max_depth) : s_(text), max_depth_(max_depth) {}

  // Exactly one value is accepted, with blanks around it. Empty or blank text fails inside value()
  // with the end-of-text message.
  std::expected<Node, Error> run() {
    Node root;
    if (!value(root)) return std::unexpected(std::move(error_));
    skip_ws();
    if (i_ < s_.size()) {
      peek_fail(kTrailingCharacters);
      return std::unexpected(std::move(error_));
    }
    return root;
  }

 private:
  std::string_view s_;
  // The next byte not yet consumed; it never passes the size of the text, which the subtraction in
  // hex4 depends on.
  std::size_t i_ = 0;
  // Together with line_start_ this is advanced only by skip_ws. That is enough because a raw line
  // feed is accepted only between tokens; inside a string it is an error.
  std::uint32_t line_ = 1;
  std::size_t line_start_ = 0;
  int max_depth_;
  // Number of arrays and objects now open. It is lowered only on success, since a failure ends the
  // whole parse.
  int depth_ = 0;
  // Holds the failure that stopped the parse; callers return at once on false, so a later error
  // does not replace it.
  Error error_;

  // Position of an index after the last blank skipped: no line feed lies between it and line_start_.
  Pos here(std::size_t index) const { return {line_, static_cast<std::uint32_t>(index - line_start_)}; }

  // The error at the current index (the last character consumed) ...
  bool fail(std::string_view message) { return fail_at(message, i_); }
  // ... or at the next, not yet consumed character.
  bool peek_fail(std::string_view message) { return fail_at(message, std::min(s_.size(), i_ + 1)); }
  // Returns false so that callers can write `return fail(...)`. The position is counted afresh
  // from the text instead of using line_, because the failing byte may be a line feed that skip_ws
  // never saw. After a raw line feed in a string the error is on the next line, column 0.
  bool fail_at(std::string_view message, std::size_t index) {
    error_ = Error{std::string(message), position_of_index(s_, index)};
    return false;
  }

  void skip_ws() {
    while (i_ < s_.size()) {
      char c = s_[i_];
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

  // Parses one value of any type into `out`, which is expected to be a fresh node. The first
  // character alone decides the type, so no branch ever has to back up and try another.
  bool value(Node& out) {
    skip_ws();
    if (i_ >= s_.size()) return peek_fail(kEofValue);
    // The column counts the bytes before the value: in "[1]" the 1 starts at column 1. Errors from
    // peek_fail count the offending character as well and so lie one further.
    out.start = here(i_);
    switch (s_[i_]) {
      case 'n':
        ++i_;
        if (!ident("ull")) return false;
        out.type = Node::Type::Null;
        break;
      case 't':
        ++i_;
        if (!ident("rue")) return false;
        out.type = Node::Type::Bool;
        out.boolean = true;
        break;
      case 'f':
        ++i_;
        if (!ident("alse")) return false;
        out.type = Node::Type::Bool;
        out.boolean = false;
        break;
      case '-':
        // The sign is consumed here; number() steps back over it when it hands the text to the
        // conversion.
        ++i_;
        if (!number(out, false)) return false;
        break;
      case '0': case '1': case '2': case '3': case '4':
      case '5': case '6': case '7': case '8': case '9':
        if (!number(out, true)) return false;
        break;
      case '"':
        ++i_;
        if (!string(out.str)) return false;
        out.type = Node::Type::String;
        break;
      case '[':
        // Tested before the bracket is consumed and before recursing, which bounds the use of the
        // call stack. With a limit of 2, "[[[" fails at the third bracket.
        if (++depth_ > max_depth_) return peek_fail(kRecursionLimit);
        ++i_;
        if (!array(out)) return false;
        --depth_;
        break;
      case '{':
        if (++depth_ > max_depth_) return peek_fail(kRecursionLimit);
        ++i_;
        if (!object(out)) return false;
        --depth_;
        break;
      default:
        return peek_fail(kExpectedValue);
    }
    // No blanks have been skipped since the last character, so the end lies directly after the
    // value and line_ is still right for it.
    out.end = here(i_);
    return true;
  }

  bool ident(std::string_view rest) {
    for (char expected : rest) {
      if (i_ >= s_.size()) return fail(kEofValue);
      // The character is consumed before it is compared, so the error position includes it: "nux"
      // fails at column 3.
      if (s_[i_++] != expected) return fail(kExpectedIdent);
    }
    return true;
  }

  // Follows the integer / fraction / exponent grammar, reporting errors where a streaming reader
  // would; the value of a non-integer comes from a correctly rounded conversion of the whole text.
  bool number(Node& out, bool positive) {
    // Start of the number's whole text, including a minus sign that value() has already consumed.
    const std::size_t begin = positive ? i_ : i_ - 1;
    if (i_ >= s_.size()) return fail(kEofValue);
    char c = s_[i_++];
    std::uint64_t significand = 0;
    bool is_float = false;
    if (c == '0') {
      // A leading zero must stand alone, so "01" is refused while "0", "0.5" and "0e1" go on.
      if (i_ < s_.size() && is_digit(s_[i_])) return peek_fail(kInvalidNumber);
    } else if (c >= '1' && c <= '9') {
      significand = static_cast<std::uint64_t>(c - '0');
      while (i_ < s_.size() && is_digit(s_[i_])) {
        std::uint64_t digit = static_cast<std::uint64_t>(s_[i_] - '0');
        // Tests for overflow before multiplying. With 1844674407370955161 read so far, a next
        // digit 5 still fits as the largest 64-bit value, while 6 switches to a double.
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
    // is_float can be set at this point only by too many digits, and such a number starts with 1
    // to 9. The flag separates 0e9999999999, which is zero, from 1e9999999999, which is too large.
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
      // At least one digit must follow the point: "1.x" is an invalid number, while "1." at the
      // end of the text is reported as cut short.
      if (digits == 0) return peek_fail(i_ < s_.size() ? kInvalidNumber : kEofValue);
    }
    if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      is_float = true;
      ++i_;
      bool positive_exp = true;
      if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) positive_exp = s_[i_++] == '+';
      if (i_ >= s_.size()) return fail(kEofValue);
      char d = s_[i_++];
      if (!is_digit(d)) return fail(kInvalidNumber);
      std::int64_t exp = d - '0';
      while (i_ < s_.size() && is_digit(s_[i_])) {
        ++i_;
        exp = exp * 10 + (s_[i_ - 1] - '0');
        // Keeps the exponent far from overflowing its 64 bits. A nonzero number with a huge
        // positive exponent fails on this digit with the rest unread; otherwise the remaining
        // digits are skipped and the conversion below decides.
        if (exp > INT32_MAX) {
          if (nonzero && positive_exp) return fail(kNumberOutOfRange);
          while (i_ < s_.size() && is_digit(s_[i_])) ++i_;
          break;
        }
      }
    }

    if (!is_float) {
      // Non-negative integers are stored as UInt even when they would fit a signed type, so Int
      // from the parser means a negative number.
      if (positive) {
        out.type = Node::Type::UInt;
        out.u = significand;
      } else if (significand == 0) {
        out.type = Node::Type::Float;  // "-0" is a double, as the reader always held it
        out.f = -0.0;
      } else if (significand <= (std::uint64_t{1} << 63)) {
        out.type = Node::Type::Int;
        // Negating in unsigned arithmetic wraps by definition; negating 2^63 as a signed number
        // would overflow.
        out.i = static_cast<std::int64_t>(0 - significand);
      } else {
        out.type = Node::Type::Float;
        // Integers below -2^63 are kept as doubles and may lose their last digits.
        out.f = -static_cast<double>(significand);
      }
      return true;
    }
    out.type = Node::Type::Float;
    const char* first = s_.data() + begin;
    const char* last = s_.data() + i_;
    double v = 0;
    auto [ptr, ec] = std::from_chars(first, last, v);
    // The conversion leaves `v` unchanged and does not tell which way the number went out of
    // range, so the text is looked at again.
    if (ec == std::errc::result_out_of_range) {
      if (overflows(first, last)) return fail(kNumberOutOfRange);
      // Too small for a double: rounds to zero and keeps the sign rather than failing.
      v = positive ? 0.0 : -0.0;
    } else if (ec != std::errc() || ptr != last || !std::isfinite(v)) {
      return fail(kNumberOutOfRange);
    }
    out.f = v;
    return true;
  }

  // For a number the conversion found out of range: too large (true) or too small (false).
  static bool overflows(const char* p, const char* end) {
    // Only the sign of the estimate matters. Doubles end near 1e308 and 1e-324, so a number out of
    // range is hundreds of powers of ten away from 1. For "1e400" the sum is 1 + 400, too large;
    // for "0.001e-400" it is -2 - 400, too small.
    if (*p == '-') ++p;
    std::int64_t magnitude = 0;  // decimal exponent of the first significant digit, roughly
    bool seen = false;
    for (; p < end && is_digit(*p); ++p) {
      if (*p != '0') seen = true;
      if (seen) ++magnitude;
    }
    if (p < end && *p == '.') {
      for (++p; p < end && is_digit(*p); ++p) {
        if (*p != '0') seen = true;
        // Zeros between the point and the first significant digit each lower the estimate by one;
        // digits after that do not change it.
        if (!seen) --magnitude;
      }
    }
    if (p < end && (*p == 'e' || *p == 'E')) {
      ++p;
      bool neg = false;
      if (*p == '+' || *p == '-') neg = *p++ == '-';
      std::int64_t exp = 0;
      // Capped at 2^40 on each step so that a very long exponent cannot overflow.
      for (; p < end && is_digit(*p); ++p) exp = std::min<std::int64_t>(exp * 10 + (*p - '0'), INT64_C(1) << 40);
      magnitude += neg ? -exp : exp;
    }
    return magnitude > 0;
  }

  bool hex4(std::uint32_t& out) {
    if (s_.size() - i_ < 4) {
      // Fewer than four bytes remain, so the error is placed at the end of the text.
      i_ = s_.size();
      return fail(kEofString);
    }
    std::uint32_t n = 0;
    bool ok = true;
    for (int k = 0; k < 4; ++k) {
      int h = hex_value(s_[i_ + k]);
      // The loop goes on after a bad digit, and the error then lies after all four characters,
      // whichever of them was wrong.
      if (h < 0) ok = false;
      n = (n << 4) | static_cast<std::uint32_t>(h < 0 ? 0 : h);
    }
    i_ += 4;
    if (!ok) return fail(kInvalidEscape);
    out = n;
    return true;
  }

  // Called after the backslash; appends the decoded character to `out`. Escapes outside the JSON
  // set are errors, not copied through.
  bool escape(std::string& out) {
    if (i_ >= s_.size()) return fail(kEofString);
    switch (s_[i_++]) {
      case '"': out.push_back('"'); return true;
      case '\\': out.push_back('\\'); return true;
      case '/': out.push_back('/'); return true;
      case 'b': out.push_back('\b'); return true;
      case 'f': out.push_back('\f'); return true;
      case 'n': out.push_back('\n'); return true;
      case 'r': out.push_back('\r'); return true;
      case 't': out.push_back('\t'); return true;
      case 'u': break;
      default: return fail(kInvalidEscape);
    }
    std::uint32_t n = 0;
    if (!hex4(n)) return false;
    // A trailing half may only follow a leading half, which is consumed together with it further
    // down.
    if (n >= 0xDC00 && n <= 0xDFFF) return fail(kLoneLeadingSurrogate);
    if (n < 0xD800 || n > 0xDBFF) {
      append_utf8(out, n);
      return true;
    }
    if (i_ >= s_.size()) return fail(kEofString);
    if (s_[i_++] != '\\') return fail(kUnexpectedEndOfHexEscape);
    if (i_ >= s_.size()) return fail(kEofString);
    if (s_[i_++] != 'u') return fail(kUnexpectedEndOfHexEscape);
    std::uint32_t n2 = 0;
    if (!hex4(n2)) return false;
    if (n2 < 0xDC00 || n2 > 0xDFFF) return fail(kLoneLeadingSurrogate);
    // Each half carries ten bits. For D83D and DE00 that is (0x3D << 10 | 0x200) + 0x10000 =
    // 0x1F600.
    append_utf8(out, (((n - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000);
    return true;
  }

  // After the opening quote.
  bool string(std::string& out) {
    out.clear();
    // Start of the bytes not yet copied. Plain stretches are appended in one go at the next escape
    // or at the closing quote.
    std::size_t start = i_;
    bool non_ascii = false;
    const std::size_t size = s_.size();
    const char* data = s_.data();
    for (;;) {
      while (i_ < size) {
        unsigned char c = static_cast<unsigned char>(data[i_]);
        if (c == '"' || c == '\\' || c < 0x20) break;
        non_ascii |= c >= 0x80;
        ++i_;
      }
      if (i_ >= size) return fail(kEofString);
      char c = data[i_];
      if (c == '"') {
        out.append(data + start, i_ - start);
        ++i_;
        // Checked once, on the finished string, so the error lies after the closing quote and not
        // at the bad byte. Strings with no raw byte above 0x7F skip this second pass.
        if (non_ascii && !valid_utf8(out)) return fail(kInvalidCodePoint);
        return true;
      }
      if (c == '\\') {
        out.append(data + start, i_ - start);
        ++i_;
        if (!escape(out)) return false;
        start = i_;
        continue;
      }
      // Consumed first so that the reported position includes the control character.
      ++i_;
      return fail(kControlCharacter);
    }
  }

  bool array(Node& out) {
    out.type = Node::Type::Array;
    skip_ws();
    if (i_ >= s_.size()) return peek_fail(kEofList);
    if (s_[i_] == ']') {
      ++i_;
      return true;
    }
    for (;;) {
      // The element is parsed in place. The reference from back() stays good because nested calls
      // add to the child's own lists, not to this one.
      out.items.emplace_back();
      if (!value(out.items.back())) return false;
      skip_ws();
      if (i_ >= s_.size()) return peek_fail(kEofList);
      char c = s_[i_];
      if (c == ']') {
        ++i_;
        return true;
      }
      if (c != ',') return peek_fail(kExpectedListCommaOrEnd);
      ++i_;
      skip_ws();
      // After a comma a value is due, so the end of the text gets the value message here, while a
      // missing comma or bracket gets the list message above.
      if (i_ >= s_.size()) return peek_fail(kEofValue);
      if (s_[i_] == ']') return peek_fail(kTrailingComma);
    }
  }

  // Keeps members in text order, duplicates included. What a repeated key means is left to the
  // users of the tree: to_value keeps the last one, read_record refuses a repeated known field.
  bool object(Node& out) {
    out.type = Node::Type::Object;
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
      out.members.emplace_back();
      auto& member = out.members.back();
      if (!string(member.first)) return false;
      skip_ws();
      // Taken after the blanks that follow the key and before the colon: in {"a" :1} it is column
      // 5. read_record reports duplicate fields here.
      Pos key_end = here(i_);
      if (i_ >= s_.size()) return peek_fail(kEofObject);
      if (s_[i_] != ':') return peek_fail(kExpectedColon);
      ++i_;
      if (!value(member.second)) return false;
      member.second.key_end = key_end;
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
      // This check is what lets the top of the loop read the next character without testing the
      // index.
      if (i_ >= s_.size()) return peek_fail(kEofValue);
    }
  }
};

// Shortest round-trip digits of a finite double, laid out as the reader's messages and the writer
// show them: "30.0", "0.001", "1e300", "1.5e-7" (never a bare integer).
void append_double(std::string& out, double v) {
  // Zero has no significant digit to lay out, and the sign test keeps "-0.0" distinct from "0.0".
  if (v == 0) {
    out += std::signbit(v) ? "-0.0" : "0.0";
    return;
  }
  char buf[64];
  // Without a precision, to_chars gives the fewest digits that read back as the same double; 24
  // characters are enough for that, so the buffer cannot run out.
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  if (sci.front() == '-') {
    out.push_back('-');
    sci.remove_prefix(1);
  }
  std::size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e))
    if (c != '.') digits.push_back(c);
  int exp10 = 0;
  // from_chars accepts a minus sign but not a plus, so a plus is stepped over.
  std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exp10);
  const int length = static_cast<int>(digits.size());
  const int kk = exp10 + 1;          // the decimal point goes after kk digits
  const int k = kk - length;         // value = digits * 10^k
  // Whole numbers of up to 16 digits. 1e15 has kk = 16 and is written out with 15 zeros and ".0";
  // 1e16 has kk = 17 and takes the exponent form.
  if (k >= 0 && kk <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    // The point falls among the digits: 1234.5 gives digits "12345" and kk = 4, so four digits go
    // before it.
    out.append(digits, 0, static_cast<std::size_t>(kk));
    out.push_back('.');
    out.append(digits, static_cast<std::size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    // Small fractions with up to four zeros after the point. 0.001 has kk = -2 and gets two zeros;
    // 0.000001 has kk = -5 and becomes 1e-6.
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else {
    // One digit before the point, the rest after it: 1.5e-7 has digits "15" and kk = -6, and kk -
    // 1 restores the exponent -7.
    out.push_back(digits[0]);
    if (length > 1) {
      out.push_back('.');
      out.append(digits, 1);
    }
    out.push_back('e');
    out += std::to_string(kk - 1);
  }
}

// A JSON string literal; invalid UTF-8 becomes U+FFFD.
void append_quoted(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t i = 0;
  std::size_t run = 0;  // start of bytes not yet copied
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // Plain bytes only extend the current run, which is copied as a whole when something has to be
    // replaced. Valid multi-byte characters do the same and are written unescaped.
    if (c >= 0x20 && c != '"' && c != '\\' && c < 0x80) {
      ++i;
      continue;
    }
    if (c >= 0x80) {
      std::uint32_t cp;
      std::size_t bad;
      std::size_t n = decode_utf8(s, i, cp, bad);
      if (n != 0) {
        i += n;
        continue;
      }
      out.append(s.data() + run, i - run);
      out += "\xEF\xBF\xBD";
      // One replacement character stands for the whole broken stretch, not for each byte of it.
      i += bad;
      run = i;
      continue;
    }
    out.append(s.data() + run, i - run);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xF]);
    }
    ++i;
    run = i;
  }
  out.append(s.data() + run, s.size() - run);
  out.push_back('"');
}

// Works for both the plain and the ordered value type, writing members in the order the object
// iterates. No blanks are added, and nesting is handled by recursion.
template <class J>
void write_value(std::string& out, const J& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null:
      out += "null";
      break;
    case nlohmann::json::value_t::boolean:
      out += v.template get<bool>() ? "true" : "false";
      break;
    case nlohmann::json::value_t::number_integer:
      out += std::to_string(v.template get<std::int64_t>());
      break;
    case nlohmann::json::value_t::number_unsigned:
      out += std::to_string(v.template get<std::uint64_t>());
      break;
    case nlohmann::json::value_t::number_float: {
      double d = v.template get<double>();
      // JSON has no spelling for NaN or infinity, so they are written as null.
      if (std::isfinite(d)) {
        append_double(out, d);
      } else {
        out += "null";
      }
      break;
    }
    case nlohmann::json::value_t::string:
      append_quoted(out, v.template get_ref<const std::string&>());
      break;
    case nlohmann::json::value_t::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& item : v) {
        if (!first) out.push_back(',');
        first = false;
        write_value(out, item);
      }
      out.push_back(']');
      break;
    }
    case nlohmann::json::value_t::object: {
      out.push_back('{');
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out.push_back(',');
        first = false;
        append_quoted(out, it.key());
        out.push_back(':');
        write_value(out, it.value());
      }
      out.push_back('}');
      break;
    }
    default:  // binary or discarded values never come from JSON text
      // The replace handler matters: the default one throws on invalid UTF-8.
      out += v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
      break;
  }
}

// How the reader's messages show a string: in double quotes, with backslash escapes for quotes,
// backslashes, control, format, separator, unassigned and combining characters.
std::string debug_string(std::string_view s) {
  std::string out = "\"";
  std::size_t i = 0;
  while (i < s.size()) {
    std::uint32_t cp;
    std::size_t bad;
    std::size_t n = decode_utf8(s, i, cp, bad);
    if (n == 0) {
      out += "\\u{fffd}";
      i += bad;
      continue;
    }
    switch (cp) {
      case 0: out += "\\0"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      default: {
        bool printable = true;
        if (cp < 0x20 || cp == 0x7F) {
          printable = false;
        } else if (cp >= 0x80) {
          auto type = static_cast<UCharCategory>(u_charType(static_cast<UChar32>(cp)));
          switch (type) {
            case U_CONTROL_CHAR: case U_FORMAT_CHAR: case U_SURROGATE: case U_PRIVATE_USE_CHAR:
            case U_UNASSIGNED: case U_LINE_SEPARATOR: case U_PARAGRAPH_SEPARATOR:
            case U_SPACE_SEPARATOR:
              printable = false;
              break;
            default:
              // A combining mark printed raw would attach to the character before it, or to the
              // opening quote.
              printable = !u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_GRAPHEME_EXTEND);
          }
        }
        if (printable) {
          out.append(s.data() + i, n);
        } else {
          char buf[16];
          auto r = std::to_chars(buf, buf + sizeof buf, cp, 16);
          out += "\\u{";
          out.append(buf, r.ptr);
          out += "}";
        }
      }
    }
    i += n;
  }
  out += "\"";
  return out;
}

Error at(std::string message, Pos pos) { return Error{std::move(message), pos}; }

}  // namespace

Node::Node() = default;
Node::Node(const Node&) = default;
// Being noexcept lets a growing vector of nodes move its elements instead of copying whole
// subtrees.
Node::Node(Node&&) noexcept = default;
Node& Node::operator=(const Node&) = default;
Node& Node::operator=(Node&&) noexcept = default;
Node::~Node() = default;

std::string Error::text() const {
  if (pos.line == 0) return message;
  return message + " at line " + std::to_string(pos.line) + " column " + std::to_string(pos.column);
}

std::expected<Node, Error> parse(std::string_view text) { return Parser(text, kMaxDepth).run(); }

std::expected<Node, Error> parse(std::string_view text, int max_depth) { return Parser(text, max_depth).run(); }

// For callers that need only a message: the position is folded into the error text. The tree is
// moved out, not copied.
Result<Node> parse_text(std::string_view text) {
  auto node = parse(text);
  if (!node) return fail(node.error().text());
  return std::move(*node);
}

// Copies the tree into a plain value and drops the positions. Recursion goes as deep as the tree,
// which parse() has bounded for trees read from text.
Value to_value(const Node& node) {
  switch (node.type) {
    case Node::Type::Null: return Value(nullptr);
    case Node::Type::Bool: return Value(node.boolean);
    case Node::Type::Int: return Value(node.i);
    case Node::Type::UInt: return Value(node.u);
    case Node::Type::Float: return Value(node.f);
    case Node::Type::String: return Value(node.str);
    case Node::Type::Array: {
      Value out = Value::array();
      auto& items = out.get_ref<Value::array_t&>();
      items.reserve(node.items.size());
      for (const auto& item : node.items) items.push_back(to_value(item));
      return out;
    }
    case Node::Type::Object: {
      Value out = Value::object();
      auto& members = out.get_ref<Value::object_t&>();
      for (const auto& [key, value] : node.members) members[key] = to_value(value);  // last one wins
      return out;
    }
  }
  return Value(nullptr);
}

// The counterpart of to_value for data that never was text. Positions stay as constructed, which
// read_record uses to choose its message. Null, and any type without a case here, leaves the node
// as constructed.
Node from_value(const Value& value) {
  Node node;
  switch (value.type()) {
    case Value::value_t::boolean:
      node.type = Node::Type::Bool;
      node.boolean = value.get<bool>();
      break;
    case Value::value_t::number_integer: {
      std::int64_t v = value.get<std::int64_t>();
      // Same split as in the parser: only negative numbers become Int, so a 5 stored as signed
      // reads like a 5 from text.
      if (v < 0) {
        node.type = Node::Type::Int;
        node.i = v;
      } else {
        node.type = Node::Type::UInt;
        node.u = static_cast<std::uint64_t>(v);
      }
      break;
    }
    case Value::value_t::number_unsigned:
      node.type = Node::Type::UInt;
      node.u = value.get<std::uint64_t>();
      break;
    case Value::value_t::number_float: {
      double d = value.get<double>();
      if (std::isfinite(d)) {  // a JSON value cannot hold NaN or infinity: they are null
        node.type = Node::Type::Float;
        node.f = d;
      }
      break;
    }
    case Value::value_t::string:
      node.type = Node::Type::String;
      node.str = value.get<std::string>();
      break;
    case Value::value_t::array:
      node.type = Node::Type::Array;
      node.items.reserve(value.size());
      for (const auto& item : value) node.items.push_back(from_value(item));
      break;
    case Value::value_t::object:
      node.type = Node::Type::Object;
      node.members.reserve(value.size());
      for (auto it = value.begin(); it != value.end(); ++it) node.members.emplace_back(it.key(), from_value(it.value()));
      break;
    default:
      break;
  }
  return node;
}

// Describes what was found, for "invalid type" and "invalid value" messages. Scalars show their
// content, such as integer `5` or floating point `1.0`; arrays and objects show only their kind.
std::string unexpected(const Node& node) {
  switch (node.type) {
    case Node::Type::Null: return "null";
    case Node::Type::Bool: return node.boolean ? "boolean `true`" : "boolean `false`";
    case Node::Type::Int: return "integer `" + std::to_string(node.i) + "`";
    case Node::Type::UInt: return "integer `" + std::to_string(node.u) + "`";
    case Node::Type::Float: {
      std::string out = "floating point `";
      append_double(out, node.f);
      return out + "`";
    }
    case Node::Type::String: return "string " + debug_string(node.str);
    case Node::Type::Array: return "sequence";
    case Node::Type::Object: return "map";
  }
  return "null";
}

// An array or object is known to be wrong at its opening bracket, so the error points to its
// start; a scalar has been read whole by then, so it points to its end.
Error invalid_type(const Node& node, std::string_view expected) {
  bool container = node.is_array() || node.is_object();
  return at("invalid type: " + unexpected(node) + ", expected " + std::string(expected),
            container ? node.start : node.end);
}

std::string dump(const Value& value) {
  std::string out;
  write_value(out, value);
  return out;
}

std::string dump(const Ordered& value) {
  std::string out;
  write_value(out, value);
  return out;
}

std::string quote(std::string_view text) {
  std::string out;
  // Room for the text and its two quotes; escapes make the string grow further.
  out.reserve(text.size() + 2);
  append_quoted(out, text);
  return out;
}

std::expected<std::string, Error> read_string(const Node& node) {
  if (!node.is_string()) return std::unexpected(invalid_type(node, "a string"));
  return node.str;
}

// Accepts integers only: 1.0 is a type error, not rounded or converted.
std::expected<std::int64_t, Error> read_i64(const Node& node) {
  switch (node.type) {
    case Node::Type::Int:
      return node.i;
    case Node::Type::UInt:
      // UInt reaches beyond the signed range. 9223372036854775808 has the right type but does not
      // fit, so it is an invalid value rather than an invalid type.
      if (node.u > static_cast<std::uint64_t>(INT64_MAX))
        return std::unexpected(at("invalid value: " + unexpected(node) + ", expected i64", node.end));
      return static_cast<std::int64_t>(node.u);
    default:
      return std::unexpected(invalid_type(node, "i64"));
  }
}

std::expected<bool, Error> read_bool(const Node& node) {
  if (node.type != Node::Type::Bool) return std::unexpected(invalid_type(node, "a boolean"));
  return node.boolean;
}

std::expected<std::vector<std::string>, Error> read_strings(const Node& node) {
  if (!node.is_array()) return std::unexpected(invalid_type(node, "a sequence"));
  std::vector<std::string> out;
  out.reserve(node.items.size());
  for (const auto& item : node.items) {
    // Stops at the first element that is not a string, with the error at that element and no
    // partial list returned.
    if (!item.is_string()) return std::unexpected(invalid_type(item, "a string"));
    out.push_back(item.str);
  }
  return out;
}

// Feeds a node to the readers of the shape's fields, matched by name for an object and by order
// for an array. Readers run as their members are met, so on an error earlier fields may already
// have been read.
std::expected<void, Error> read_record(const Node& node, const RecordShape& shape) {
  const auto& fields = shape.fields;
  if (node.is_object()) {
    std::vector<bool> seen(fields.size(), false);
    for (const auto& member : node.members) {
      const std::string& name = member.first;
      const Node& value = member.second;
      auto it = std::find_if(fields.begin(), fields.end(), [&](const Field& f) { return f.name == name; });
      if (it == fields.end()) continue;  // unknown members are skipped
      std::size_t k = static_cast<std::size_t>(it - fields.begin());
      // Tested before the reader runs, so the second value is never read.
      if (seen[k]) return std::unexpected(at("duplicate field `" + name + "`", value.key_end));
      seen[k] = true;
      if (auto r = it->read(value); !r) return r;
    }
    // Runs after all members, as they may come in any order. The first missing field in the order
    // of the shape is reported, at the end of the object.
    for (std::size_t k = 0; k < fields.size(); ++k) {
      if (fields[k].required && !seen[k])
        return std::unexpected(at("missing field `" + std::string(fields[k].name) + "`", node.end));
    }
    return {};
  }
  if (node.is_array() && shape.allow_array) {
    for (std::size_t k = 0; k < fields.size(); ++k) {
      if (k < node.items.size()) {
        if (auto r = fields[k].read(node.items[k]); !r) return r;
      } else if (fields[k].required) {
        // The length reported is the index of the required field that has no element. Optional
        // fields without an element are passed over and their readers are not called.
        std::string expectation(shape.length_expectation);
        if (expectation.empty()) {
          // Without a wording of its own the shape's description is extended, for example by "
          // with 2 elements" for two fields.
          expectation = std::string(shape.expecting) + " with " + std::to_string(fields.size()) +
                        (fields.size() == 1 ? " element" : " elements");
        }
        return std::unexpected(at("invalid length " + std::to_string(k) + ", expected " + expectation, node.end));
      }
    }
    // Unlike unknown members of an object, elements beyond the last field are an error.
    if (node.items.size() > fields.size()) {
      const Node& surplus = node.items[fields.size()];
      // The added 1 counts the element's first character, as peek_fail does: for [1,2,3] and two
      // fields the error is at column 6. A node built by from_value has no such place and gets the
      // length message below.
      if (node.end.line != 0) {
        // Read from text, the reader stops at the first surplus element.
        return std::unexpected(at(std::string(kTrailingCharacters), {surplus.start.line, surplus.start.column + 1}));
      }
      return std::unexpected(at("invalid length " + std::to_string(node.items.size()) +
                                    ", expected fewer elements in array",
                                {}));
    }
    return {};
  }
  // Also reached by an array when the shape does not allow that form.
  return std::unexpected(invalid_type(node, shape.expecting));
}

}  // namespace bn::json
