// Compact JSON text: of generic values (dump), of strings (quote), and of documents read straight
// from their text (compact).
#include <algorithm>
#include <charconv>
#include <cmath>

#include "base/json.h"
#include "base/json_detail.h"
#include "base/json_reader.h"

namespace bn::json {
namespace detail {

void append_double(std::string& out, double v) {
  if (v == 0) {
    out += std::signbit(v) ? "-0.0" : "0.0";
    return;
  }
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  if (sci.front() == '-') {
    out.push_back('-');
    sci.remove_prefix(1);
  }
  const std::size_t e = sci.find('e');
  char digits[32];
  int length = 0;
  for (char c : sci.substr(0, e))
    if (c != '.') digits[length++] = c;
  int exp10 = 0;
  std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exp10);
  const std::string_view all(digits, static_cast<std::size_t>(length));
  const int kk = exp10 + 1;          // the decimal point goes after kk digits
  const int k = kk - length;         // value = digits * 10^k
  if (k >= 0 && kk <= 16) {
    out += all;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    out += all.substr(0, static_cast<std::size_t>(kk));
    out.push_back('.');
    out += all.substr(static_cast<std::size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += all;
  } else {
    out.push_back(all[0]);
    if (length > 1) {
      out.push_back('.');
      out += all.substr(1);
    }
    out.push_back('e');
    char exp[8];
    auto written = std::to_chars(exp, exp + sizeof exp, kk - 1);
    out.append(exp, written.ptr);
  }
}

void append_quoted(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t i = 0;
  std::size_t run = 0;  // start of bytes not yet copied
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\' && c < 0x80) {
      ++i;
      continue;
    }
    if (c >= 0x80) {
      std::uint32_t cp;
      std::size_t bad;
      const std::size_t n = reader_detail::decode_utf8(s, i, cp, bad);
      if (n != 0) {
        i += n;
        continue;
      }
      out.append(s.data() + run, i - run);
      out += "\xEF\xBF\xBD";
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

}  // namespace detail

namespace {

template <class Integer>
void append_integer(std::string& out, Integer v) {
  char buf[24];
  auto written = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, written.ptr);
}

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
      append_integer(out, v.template get<std::int64_t>());
      break;
    case nlohmann::json::value_t::number_unsigned:
      append_integer(out, v.template get<std::uint64_t>());
      break;
    case nlohmann::json::value_t::number_float: {
      double d = v.template get<double>();
      if (std::isfinite(d)) {
        detail::append_double(out, d);
      } else {
        out += "null";
      }
      break;
    }
    case nlohmann::json::value_t::string:
      detail::append_quoted(out, v.template get_ref<const std::string&>());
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
        detail::append_quoted(out, it.key());
        out.push_back(':');
        write_value(out, it.value());
      }
      out.push_back('}');
      break;
    }
    default:  // binary or discarded values never come from JSON text
      out += v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
      break;
  }
}

// Writes the reader's events as compact text in the generic value's form. Values are written as
// they come; an object whose keys did not come in strictly ascending order is put in order when it
// closes: its members' texts are sorted by key (byte order, decoded), and of a key given twice only
// the last member stays.
class CompactWriter : public IgnoreEvents {
 public:
  explicit CompactWriter(std::string& out) : out_(out) {}

  void null_value(Pos, Pos) {
    item();
    out_ += "null";
  }
  void bool_value(bool b, Pos, Pos) {
    item();
    out_ += b ? "true" : "false";
  }
  void uint_value(std::uint64_t u, Pos, Pos) {
    item();
    append_integer(out_, u);
  }
  void int_value(std::int64_t i, Pos, Pos) {
    item();
    append_integer(out_, i);
  }
  void float_value(double f, Pos, Pos) {
    item();
    detail::append_double(out_, f);
  }
  void string_value(std::string_view text, bool plain, Pos, Pos) {
    item();
    append_string(text, plain);
  }
  void begin_array(Pos) { open('[', false); }
  void begin_object(Pos) { open('{', true); }
  void end_array(Pos) {
    frames_.pop_back();
    out_ += ']';
  }
  void key(std::string_view name, bool plain, Pos) {
    Frame& f = frames_.back();
    if (f.count++) out_ += ',';
    Member m{out_.size(), static_cast<std::uint32_t>(name.size()), kPlainKey};
    if (!plain) {
      m.decoded_at = static_cast<std::uint32_t>(keys_.size());
      keys_ += name;
    }
    if (f.sorted && members_.size() > f.first_member && !(key_of(members_.back()) < name)) f.sorted = false;
    append_string(name, plain);
    out_ += ':';
    members_.push_back(m);
  }
  void end_object(Pos) {
    const Frame f = frames_.back();
    frames_.pop_back();
    if (!f.sorted) put_in_order(f);
    members_.resize(f.first_member);
    keys_.resize(f.first_key);
    out_ += '}';
  }

 private:
  static constexpr std::uint32_t kPlainKey = UINT32_MAX;
  struct Member {
    std::size_t begin;          // where its text starts in out_: the key's opening quote
    std::uint32_t key_length;   // of the decoded key
    std::uint32_t decoded_at;   // the decoded key's place in keys_, or kPlainKey: it is in out_ as written
  };
  struct Frame {
    bool object;
    bool sorted;                // keys so far strictly ascending
    std::size_t count;          // elements or members so far
    std::size_t start;          // after the opening bracket or brace
    std::size_t first_member;   // this object's first entry in members_
    std::size_t first_key;      // and in keys_
  };

  std::string& out_;
  std::vector<Frame> frames_;
  std::vector<Member> members_;       // of every open object, innermost last
  std::string keys_;                  // decoded keys that were written with escapes
  std::string sorted_;                // scratch of put_in_order
  std::vector<std::uint32_t> order_;  // scratch of put_in_order

  std::string_view key_of(const Member& m) const {
    if (m.decoded_at == kPlainKey) return std::string_view(out_).substr(m.begin + 1, m.key_length);
    return std::string_view(keys_).substr(m.decoded_at, m.key_length);
  }

  void append_string(std::string_view text, bool plain) {
    if (!plain) return detail::append_quoted(out_, text);
    // Checked and free of escapes in the document: nothing in it needs one.
    out_ += '"';
    out_ += text;
    out_ += '"';
  }

  // Before an array's element (an object's member has its comma before its key).
  void item() {
    if (frames_.empty() || frames_.back().object) return;
    if (frames_.back().count++) out_ += ',';
  }

  void open(char bracket, bool object) {
    item();
    out_ += bracket;
    frames_.push_back(Frame{object, true, 0, out_.size(), members_.size(), keys_.size()});
  }

  void put_in_order(const Frame& f) {
    const std::size_t n = members_.size() - f.first_member;
    const Member* members = members_.data() + f.first_member;
    order_.resize(n);
    for (std::size_t k = 0; k < n; ++k) order_[k] = static_cast<std::uint32_t>(k);
    std::stable_sort(order_.begin(), order_.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return key_of(members[a]) < key_of(members[b]); });
    // A member's text runs to the comma before the next member, the last one's to the end.
    const auto end_of = [&](std::size_t k) { return k + 1 < n ? members[k + 1].begin - 1 : out_.size(); };
    sorted_.clear();
    for (std::size_t j = 0; j < n; ++j) {
      const std::uint32_t k = order_[j];
      if (j + 1 < n && key_of(members[order_[j + 1]]) == key_of(members[k])) continue;  // a later one wins
      if (!sorted_.empty()) sorted_ += ',';
      sorted_.append(out_, members[k].begin, end_of(k) - members[k].begin);
    }
    out_.resize(f.start);
    out_ += sorted_;
  }
};

}  // namespace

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
  out.reserve(text.size() + 2);
  detail::append_quoted(out, text);
  return out;
}

std::expected<std::string, Error> compact(std::string_view text, Nesting* nesting) {
  std::string out;
  out.reserve(text.size());
  CompactWriter writer(out);
  if (auto read = json::read(text, writer, kMaxDepth, nesting); !read) return std::unexpected(std::move(read.error()));
  if (out.capacity() - out.size() > out.size() / 4) out.shrink_to_fit();
  return out;
}

std::string compact(const Node& node) {
  if (node.raw.empty()) return dump(to_value(node));
  auto text = compact(node.raw);
  return text ? std::move(*text) : std::string("null");
}

}  // namespace bn::json
