/*
 * Reads a note file in a single forward pass, with one cursor that the nested readers share and
 * move on. The outer loop takes each top-level key, and the reader for that field writes straight
 * into the digest; block values go through a recursive walk that appends their text as it meets
 * it. A false from any step ends the whole reading, so the cursor, the depth and the outputs are
 * not put back on failure. White space is skipped by the callers, because the value readers expect
 * to start on the first byte of a value.
 */
#include "notebook/note_digest.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "base/json.h"
#include "base/unicode.h"

namespace bn::notebook {
namespace {

// Every `return false` below means "not vouched for": the strict reader decides.
class Digest {
 public:
  // Keeps pointers into `text`, which must outlive the reader. `end_` is computed from `p_`, so
  // `p_` has to stay declared first.
  explicit Digest(std::string_view text)
      : p_(reinterpret_cast<const unsigned char*>(text.data())), end_(p_ + text.size()) {}

  bool run(NoteDigest& out) {
    ws();
    if (p_ == end_ || *p_ != '{') return false;  // the array form and non-objects go the strict way
    ++p_;
    depth_ = 1;
    bool seen[8] = {};
    ws();
    if (p_ < end_ && *p_ == '}') return false;  // no `id`
    for (;;) {
      if (p_ == end_ || *p_ != '"') return false;
      ++p_;
      std::string_view key;
      if (!raw_key(key)) return false;
      ws();
      if (p_ == end_ || *p_ != ':') return false;
      ++p_;
      ws();
      // The position of a name here is its case number in member() and its index in `seen`; the
      // final check relies on 0 being `id` and 4 being `blocks`. Change them together.
      static constexpr std::string_view kNames[8] = {"id",    "title", "created",  "updated",
                                                     "blocks", "space", "entities", "custom_title"};
      int field = -1;
      for (int k = 0; k < 8; ++k)
        if (key == kNames[k]) field = k;
      if (field >= 0) {
        if (seen[field]) return false;  // duplicate field
        seen[field] = true;
      }
      // An unknown key arrives as -1, so it is not tracked in `seen` and may repeat.
      if (!member(field, out)) return false;
      bool closed = false;
      if (!next_item('}', closed)) return false;
      if (closed) break;
      // After a comma the loop expects a quote, so a trailing comma as in `{"id":"n",}` is refused
      // at the top of the next round.
      ws();
    }
    ws();
    if (p_ != end_) return false;
    return seen[0] && seen[4];  // `id` and `blocks` are required
  }

 private:
  const unsigned char* p_;
  const unsigned char* end_;
  int depth_ = 0;

  void ws() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }

  // After a member or an element: white space, then `closer` (sets `closed`) or a comma, either
  // consumed. False for anything else, or the end of the text.
  bool next_item(char closer, bool& closed) {
    ws();
    if (p_ == end_) return false;
    closed = *p_ == closer;
    if (!closed && *p_ != ',') return false;
    ++p_;
    return true;
  }

  // One UTF-8 sequence at p_ (a byte >= 0x80), with the strict reader's rules: no overlong forms,
  // no surrogates, nothing past U+10FFFF.
  bool utf8_sequence() {
    // `lo` and `hi` bound the second byte only, and widen to 80..BF for the rest. The tighter
    // bounds carry the rules: E0 80 would be overlong, so E0 needs at least A0; ED A0 would start
    // a surrogate, so ED allows at most 9F; F4 90 would pass U+10FFFF. C0 and C1 could only begin
    // overlong forms and match no branch.
    const unsigned char c = *p_;
    std::size_t len;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      return false;
    }
    if (static_cast<std::size_t>(end_ - p_) < len) return false;
    for (std::size_t k = 1; k < len; ++k) {
      const unsigned char cc = p_[k];
      if (cc < lo || cc > hi) return false;
      lo = 0x80;
      hi = 0xBF;
    }
    p_ += len;
    return true;
  }

  static int hex(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // Leaves the cursor in place on failure and after the four digits on success; upper and lower
  // case both count.
  bool hex4(std::uint32_t& v) {
    if (end_ - p_ < 4) return false;
    v = 0;
    for (int k = 0; k < 4; ++k) {
      const int h = hex(p_[k]);
      if (h < 0) return false;
      v = (v << 4) | static_cast<std::uint32_t>(h);
    }
    p_ += 4;
    return true;
  }


  // The rest of a string after its opening quote, decoded into `out` when it is given.
  bool string(std::string* out) {
    // `run` marks the start of the bytes not yet copied. They are appended in one piece at an
    // escape or at the closing quote, so plain text and checked UTF-8 need no copying byte by
    // byte.
    const unsigned char* run = p_;
    for (;;) {
      // Plain ASCII runs are the bulk of a note: skip them eight bytes at a time.
      while (end_ - p_ >= 8) {
        // XOR turns a byte equal to the quote or backslash into zero, and has_zero then sets that
        // byte's top bit: 22 ^ 22 = 00, and 00 - 01 borrows to FF. A borrow can also mark a higher
        // byte wrongly, but only when a lower one really matched, so the test of the whole word
        // stays right. On a hit nothing is skipped and the bytes are looked at one by one below,
        // which also makes byte order irrelevant.
        std::uint64_t w;
        std::memcpy(&w, p_, 8);
        const std::uint64_t high = w & 0x8080808080808080ULL;
        const std::uint64_t quote = (w ^ 0x2222222222222222ULL);
        const std::uint64_t slash = (w ^ 0x5C5C5C5C5C5C5C5CULL);
        auto has_zero = [](std::uint64_t x) { return (x - 0x0101010101010101ULL) & ~x & 0x8080808080808080ULL; };
        const std::uint64_t control = (w - 0x2020202020202020ULL) & ~w & 0x8080808080808080ULL;
        if (high | has_zero(quote) | has_zero(slash) | control) break;
        p_ += 8;
      }
      if (p_ == end_) return false;
      const unsigned char c = *p_;
      if (c == '"') {
        if (out) out->append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p_ - run));
        ++p_;
        return true;
      }
      if (c == '\\') {
        if (out) out->append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p_ - run));
        ++p_;
        if (!escape(out)) return false;
        // The escape has already written its decoded form, so the next run starts behind it.
        run = p_;
        continue;
      }
      if (c < 0x20) return false;
      if (c >= 0x80) {
        if (!utf8_sequence()) return false;
        continue;
      }
      ++p_;
    }
  }

  bool escape(std::string* out) {
    if (p_ == end_) return false;
    char decoded;
    switch (*p_++) {
      case '"': decoded = '"'; break;
      case '\\': decoded = '\\'; break;
      case '/': decoded = '/'; break;
      case 'b': decoded = '\b'; break;
      case 'f': decoded = '\f'; break;
      case 'n': decoded = '\n'; break;
      case 'r': decoded = '\r'; break;
      case 't': decoded = '\t'; break;
      case 'u': {
        std::uint32_t cp;
        if (!hex4(cp)) return false;
        // A low surrogate is valid only as the second half of a pair, which is consumed further
        // down.
        if (cp >= 0xDC00 && cp <= 0xDFFF) return false;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
          p_ += 2;
          std::uint32_t low;
          if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
          cp = (((cp - 0xD800) << 10) | (low - 0xDC00)) + 0x10000;
        }
        if (out) append_utf8(*out, cp);
        return true;
      }
      default:
        return false;
    }
    if (out) out->push_back(decoded);
    return true;
  }

  // A key without escapes (names with escapes are rare enough to leave to the strict reader).
  bool raw_key(std::string_view& key) {
    const unsigned char* begin = p_;
    if (!string(nullptr)) return false;
    key = std::string_view(reinterpret_cast<const char*>(begin), static_cast<std::size_t>(p_ - 1 - begin));
    return key.find('\\') == std::string_view::npos;
  }

  // A number; `value` is set for integers that fit in i64 (and `is_i64` tells).
  bool number(std::int64_t* value) {
    // Reads *p_ unchecked: both callers have already seen a '-' or a digit there.
    const unsigned char* begin = p_;
    bool negative = false;
    if (*p_ == '-') {
      negative = true;
      ++p_;
    }
    if (p_ == end_) return false;
    std::uint64_t magnitude = 0;
    if (*p_ == '0') {
      ++p_;
      if (p_ < end_ && *p_ >= '0' && *p_ <= '9') return false;
    } else if (*p_ >= '1' && *p_ <= '9') {
      int digits = 0;
      while (p_ < end_ && *p_ >= '0' && *p_ <= '9') {
        // Nineteen digits give at most 9999999999999999999, which is below 2^64, so `magnitude`
        // cannot overflow. The signed range is checked at the end, and only for times.
        if (++digits > 19) return false;  // beyond 64 bits the strict reader holds a double
        magnitude = magnitude * 10 + static_cast<std::uint64_t>(*p_ - '0');
        ++p_;
      }
    } else {
      return false;
    }
    bool fraction = false;
    if (p_ < end_ && *p_ == '.') {
      fraction = true;
      ++p_;
      const unsigned char* digits = p_;
      while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
      if (p_ == digits) return false;
    }
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
      fraction = true;
      ++p_;
      if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      const unsigned char* digits = p_;
      while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
      if (p_ == digits || p_ - digits > 9) return false;
    }
    if (fraction) {
      if (value) return false;  // times must be integers
      double d = 0;
      const auto* first = reinterpret_cast<const char*>(begin);
      const auto* last = reinterpret_cast<const char*>(p_);
      auto [ptr, ec] = std::from_chars(first, last, d);
      // Also refuses what does not fit a double, such as 1e400.
      return ec == std::errc() && ptr == last && std::isfinite(d);
    }
    if (!value) return true;
    if (negative) {
      // The negative side reaches one further than the positive: a magnitude of 2^63 is the lowest
      // i64, and 0 - magnitude wraps to exactly its bit pattern.
      if (magnitude == 0 || magnitude > (std::uint64_t{1} << 63)) return false;  // -0 is a double
      *value = static_cast<std::int64_t>(0 - magnitude);
    } else {
      if (magnitude > static_cast<std::uint64_t>(INT64_MAX)) return false;
      *value = static_cast<std::int64_t>(magnitude);
    }
    return true;
  }

  // The caller has consumed the first letter. What follows the word is left to next_item, so
  // `truex` fails there.
  bool literal(std::string_view rest) {
    if (static_cast<std::size_t>(end_ - p_) < rest.size() || std::memcmp(p_, rest.data(), rest.size()) != 0) return false;
    p_ += rest.size();
    return true;
  }

  // Any value. With `text` given, the value's block text is appended to it, walking objects in key
  // order as the generic value does; such objects must have their keys in ascending order.
  bool value(std::string* text) {
    if (p_ == end_) return false;
    switch (*p_) {
      case '"':
        ++p_;
        return string(nullptr);
      case '{':
        // The note's outer object counts as level 1, and the limit also bounds the recursion of
        // value(), array() and object().
        if (++depth_ > json::kMaxDepth) return false;
        ++p_;
        if (!object(text)) return false;
        --depth_;
        return true;
      case '[':
        if (++depth_ > json::kMaxDepth) return false;
        ++p_;
        if (!array(text)) return false;
        --depth_;
        return true;
      case 't': ++p_; return literal("rue");
      case 'f': ++p_; return literal("alse");
      case 'n': ++p_; return literal("ull");
      default:
        if (*p_ == '-' || (*p_ >= '0' && *p_ <= '9')) return number(nullptr);
        return false;
    }
  }

  bool array(std::string* text) {
    ws();
    if (p_ == end_) return false;
    if (*p_ == ']') {
      ++p_;
      return true;
    }
    for (;;) {
      ws();
      if (!value(text)) return false;
      bool closed = false;
      if (!next_item(']', closed)) return false;
      if (closed) return true;
    }
  }

  bool object(std::string* text) {
    ws();
    if (p_ == end_) return false;
    if (*p_ == '}') {
      ++p_;
      return true;
    }
    // `start` is where this object's output begins, and the two offsets frame its own "text". For
    // {"children":[{"text":"child"}],"text":"own"} the walk appends "child " and then "own "; the
    // rotation at the end makes it "own child ". Text before `start` belongs to others and is not
    // moved.
    const std::size_t start = text ? text->size() : 0;
    std::size_t text_begin = 0, text_end = 0;
    bool have_text = false;
    std::string_view previous;
    bool first = true;
    for (;;) {
      if (p_ == end_ || *p_ != '"') return false;
      ++p_;
      std::string_view key;
      if (!raw_key(key)) return false;
      // Ascending keys mean no duplicates and the generic value's member order.
      if (text) {
        // `first` is needed because an empty first key is not greater than the empty initial
        // `previous`. Without `text` the order does not matter, so skipped members may have
        // unsorted or repeated keys.
        if (!first && !(previous < key)) return false;
        previous = key;
        first = false;
      }
      ws();
      if (p_ == end_ || *p_ != ':') return false;
      ++p_;
      ws();
      // Only a string counts as the object's own text. Any other value under "text" is walked like
      // the other members, so {"text":{"text":"inner"}} gives "inner ".
      if (text && key == "text" && p_ < end_ && *p_ == '"') {
        ++p_;
        text_begin = text->size();
        if (!string(text)) return false;
        // The space keeps the words of neighbouring blocks apart; it is added for an empty string
        // too.
        text->push_back(' ');
        text_end = text->size();
        have_text = true;
      } else if (!value(text)) {
        return false;
      }
      bool closed = false;
      if (!next_item('}', closed)) return false;
      if (closed) break;
      ws();
    }
    // An object's own "text" comes before the text of its members.
    if (have_text && text_begin != start)
      std::rotate(text->begin() + static_cast<std::ptrdiff_t>(start), text->begin() + static_cast<std::ptrdiff_t>(text_begin),
                  text->begin() + static_cast<std::ptrdiff_t>(text_end));
    return true;
  }

  // Each case checks the type by the first byte before the reader for it runs, since a wrong type
  // must reach the strict reader and its error text.
  bool member(int field, NoteDigest& out) {
    if (p_ == end_) return false;
    auto& s = out.summary;
    switch (field) {
      case 0:  // id
      case 1:  // title
        if (*p_ != '"') return false;
        ++p_;
        return string(field == 0 ? &s.id : &s.title);
      case 2:  // created
      case 3:  // updated
        if (*p_ != '-' && (*p_ < '0' || *p_ > '9')) return false;
        return number(field == 2 ? &s.created : &s.updated);
      case 4:  // blocks
        return value(&out.block_text);
      case 5:  // space
        if (*p_ == 'n') {
          ++p_;
          s.space.reset();
          return literal("ull");
        }
        if (*p_ != '"') return false;
        ++p_;
        s.space.emplace();
        return string(&*s.space);
      case 6: {  // entities
        if (*p_ != '[') return false;
        ++p_;
        // The list is read here rather than by array(), because its elements must be strings and
        // are kept; so the depth has to be counted here as well.
        if (++depth_ > json::kMaxDepth) return false;
        s.entities.clear();
        ws();
        if (p_ < end_ && *p_ == ']') {
          ++p_;
        } else {
          for (;;) {
            ws();
            if (p_ == end_ || *p_ != '"') return false;
            ++p_;
            if (!string(&s.entities.emplace_back())) return false;
            bool closed = false;
            if (!next_item(']', closed)) return false;
            if (closed) break;
          }
        }
        --depth_;
        return true;
      }
      case 7:  // custom_title
        if (*p_ == 't') {
          ++p_;
          s.custom_title = true;
          return literal("rue");
        }
        if (*p_ == 'f') {
          ++p_;
          s.custom_title = false;
          return literal("alse");
        }
        return false;
      default:  // unknown members are checked and skipped
        return value(nullptr);
    }
  }
};

}  // namespace

bool digest_note_file_into(std::string_view text, NoteSummary& summary, std::string& block_text) {
  NoteDigest out;
  // The caller's buffer is lent to the digest, which keeps its capacity and its earlier text; new
  // text goes behind it. It is swapped back on failure too, then possibly with part of the note
  // appended.
  out.block_text.swap(block_text);
  const bool ok = Digest(text).run(out);
  out.block_text.swap(block_text);
  summary = std::move(out.summary);
  return ok;
}

std::optional<NoteDigest> digest_note_file(std::string_view text) {
  NoteDigest out;
  // The partly filled digest is dropped here, so a caller cannot see half a reading.
  if (!Digest(text).run(out)) return std::nullopt;
  return out;
}

}  // namespace bn::notebook
