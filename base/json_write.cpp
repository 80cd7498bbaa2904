// Compact JSON text: of generic values (dump), of strings (quote), and of documents read straight
// from their text (compact).
#include <algorithm>
#include <charconv>
#include <cmath>

#include "base/json.h"
#include "base/json_detail.h"
#include "base/json_reader.h"

namespace bn::json {
namespace {

void put_double(TextBuffer& out, double v) {
  if (v == 0) {
    out.put(std::signbit(v) ? "-0.0" : "0.0");
    return;
  }
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  if (sci.front() == '-') {
    out.put('-');
    sci.remove_prefix(1);
  }
  const std::size_t e = sci.find('e');
  char digits[32];
  std::size_t length = 0;
  for (char c : sci.substr(0, e))
    if (c != '.') digits[length++] = c;
  int exp10 = 0;
  std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exp10);
  const std::string_view all(digits, length);
  const int kk = exp10 + 1;                         // the decimal point goes after kk digits
  const int k = kk - static_cast<int>(length);      // value = digits * 10^k
  if (k >= 0 && kk <= 16) {
    out.put(all);
    for (int z = 0; z < k; ++z) out.put('0');
    out.put(".0");
  } else if (kk > 0 && kk <= 16) {
    out.put(all.substr(0, static_cast<std::size_t>(kk)));
    out.put('.');
    out.put(all.substr(static_cast<std::size_t>(kk)));
  } else if (kk > -5 && kk <= 0) {
    out.put("0.");
    for (int z = 0; z < -kk; ++z) out.put('0');
    out.put(all);
  } else {
    out.put(all[0]);
    if (length > 1) {
      out.put('.');
      out.put(all.substr(1));
    }
    out.put('e');
    char exp[8];
    auto written = std::to_chars(exp, exp + sizeof exp, kk - 1);
    out.put(std::string_view(exp, static_cast<std::size_t>(written.ptr - exp)));
  }
}

void put_quoted(TextBuffer& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.put('"');
  std::size_t i = 0;
  std::size_t run = 0;  // start of bytes not yet copied
  while (i < s.size()) {
    if (s.size() - i >= 8 && !reader_detail::any_special(s.data() + i)) {
      i += 8;
      continue;
    }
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
      out.put(s.substr(run, i - run));
      out.put("\xEF\xBF\xBD");
      i += bad;
      run = i;
      continue;
    }
    out.put(s.substr(run, i - run));
    if (c == '"' || c == '\\') {
      // The character itself starts the next run.
      out.put('\\');
      run = i++;
      continue;
    }
    switch (c) {
      case '\b': out.put("\\b"); break;
      case '\f': out.put("\\f"); break;
      case '\n': out.put("\\n"); break;
      case '\r': out.put("\\r"); break;
      case '\t': out.put("\\t"); break;
      default:
        out.put("\\u00");
        out.put(kHex[c >> 4]);
        out.put(kHex[c & 0xF]);
    }
    ++i;
    run = i;
  }
  out.put(s.substr(run));
  out.put('"');
}

template <class Integer>
void put_integer(TextBuffer& out, Integer v) {
  char buf[24];
  auto written = std::to_chars(buf, buf + sizeof buf, v);
  out.put(std::string_view(buf, static_cast<std::size_t>(written.ptr - buf)));
}

template <class J>
void write_value(TextBuffer& out, const J& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null:
      out.put("null");
      break;
    case nlohmann::json::value_t::boolean:
      out.put(v.template get<bool>() ? "true" : "false");
      break;
    case nlohmann::json::value_t::number_integer:
      put_integer(out, v.template get<std::int64_t>());
      break;
    case nlohmann::json::value_t::number_unsigned:
      put_integer(out, v.template get<std::uint64_t>());
      break;
    case nlohmann::json::value_t::number_float: {
      double d = v.template get<double>();
      if (std::isfinite(d)) {
        put_double(out, d);
      } else {
        out.put("null");
      }
      break;
    }
    case nlohmann::json::value_t::string:
      put_quoted(out, v.template get_ref<const std::string&>());
      break;
    case nlohmann::json::value_t::array: {
      out.put('[');
      bool first = true;
      for (const auto& item : v) {
        if (!first) out.put(',');
        first = false;
        write_value(out, item);
      }
      out.put(']');
      break;
    }
    case nlohmann::json::value_t::object: {
      out.put('{');
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out.put(',');
        first = false;
        put_quoted(out, it.key());
        out.put(':');
        write_value(out, it.value());
      }
      out.put('}');
      break;
    }
    default:  // binary or discarded values never come from JSON text
      out.put(v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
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
    out_.put("null");
  }
  void bool_value(bool b, Pos, Pos) {
    item();
    out_.put(b ? "true" : "false");
  }
  void uint_value(std::uint64_t u, Pos, Pos) {
    item();
    put_integer(out_, u);
  }
  void int_value(std::int64_t i, Pos, Pos) {
    item();
    put_integer(out_, i);
  }
  void float_value(double f, Pos, Pos) {
    item();
    put_double(out_, f);
  }
  void string_value(std::string_view text, bool plain, Pos, Pos) {
    item();
    put_string(text, plain);
  }
  void begin_array(Pos) { open('[', false); }
  void begin_object(Pos) { open('{', true); }
  void end_array(Pos) {
    frames_.pop_back();
    out_.put(']');
  }
  void key(std::string_view name, bool plain, Pos) {
    Frame& f = frames_.back();
    if (f.count++) out_.put(',');
    Member m{out_.size(), static_cast<std::uint32_t>(name.size()), kPlainKey};
    if (!plain) {
      m.decoded_at = static_cast<std::uint32_t>(keys_.size());
      keys_ += name;
    }
    if (f.sorted && members_.size() > f.first_member && !(key_of(members_.back()) < name)) f.sorted = false;
    put_string(name, plain);
    out_.put(':');
    members_.push_back(m);
  }
  void end_object(Pos) {
    const Frame f = frames_.back();
    frames_.pop_back();
    if (!f.sorted) put_in_order(f);
    members_.resize(f.first_member);
    keys_.resize(f.first_key);
    out_.put('}');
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

  TextBuffer out_;
  std::vector<Frame> frames_;
  std::vector<Member> members_;       // of every open object, innermost last
  std::string keys_;                  // decoded keys that were written with escapes
  std::string sorted_storage_;
  TextBuffer sorted_{sorted_storage_};  // scratch of put_in_order
  std::vector<std::uint32_t> order_;  // scratch of put_in_order

  std::string_view key_of(const Member& m) const {
    if (m.decoded_at == kPlainKey) return out_.view().substr(m.begin + 1, m.key_length);
    return std::string_view(keys_).substr(m.decoded_at, m.key_length);
  }

  void put_string(std::string_view text, bool plain) {
    if (!plain) return put_quoted(out_, text);
    // Checked and free of escapes in the document: nothing in it needs one.
    out_.put('"');
    out_.put(text);
    out_.put('"');
  }

  // Before an array's element (an object's member has its comma before its key).
  void item() {
    if (frames_.empty() || frames_.back().object) return;
    if (frames_.back().count++) out_.put(',');
  }

  void open(char bracket, bool object) {
    item();
    out_.put(bracket);
    frames_.push_back(Frame{object, true, 0, out_.size(), members_.size(), keys_.size()});
  }

  void put_in_order(const Frame& f) {
    const std::size_t n = members_.size() - f.first_member;
    const Member* members = members_.data() + f.first_member;
    order_.resize(n);
    for (std::size_t k = 0; k < n; ++k) order_[k] = static_cast<std::uint32_t>(k);
    const auto before = [&](std::uint32_t a, std::uint32_t b) { return key_of(members[a]) < key_of(members[b]); };
    if (n <= 16) {
      // Most objects are small: sorted in place, without the buffer stable_sort asks for.
      for (std::size_t k = 1; k < n; ++k)
        for (std::size_t j = k; j > 0 && before(order_[j], order_[j - 1]); --j) std::swap(order_[j], order_[j - 1]);
    } else {
      std::stable_sort(order_.begin(), order_.end(), before);
    }
    // A member's text runs to the comma before the next member, the last one's to the end.
    const std::string_view text = out_.view();
    const auto end_of = [&](std::size_t k) { return k + 1 < n ? members[k + 1].begin - 1 : text.size(); };
    sorted_.clear();
    for (std::size_t j = 0; j < n; ++j) {
      const std::uint32_t k = order_[j];
      if (j + 1 < n && key_of(members[order_[j + 1]]) == key_of(members[k])) continue;  // a later one wins
      if (sorted_.size()) sorted_.put(',');
      sorted_.put(text.substr(members[k].begin, end_of(k) - members[k].begin));
    }
    out_.cut(f.start);
    out_.put(sorted_.view());
  }
};

}  // namespace

namespace detail {

void append_double(std::string& out, double v) {
  TextBuffer buffer(out);
  put_double(buffer, v);
}

void append_quoted(std::string& out, std::string_view s) {
  TextBuffer buffer(out);
  put_quoted(buffer, s);
}

}  // namespace detail

std::string dump(const Value& value) {
  std::string out;
  {
    TextBuffer buffer(out);
    write_value(buffer, value);
  }
  return out;
}

std::string dump(const Ordered& value) {
  std::string out;
  {
    TextBuffer buffer(out);
    write_value(buffer, value);
  }
  return out;
}

std::string quote(std::string_view text) {
  // What the escapes add, counted first: a long text (a note's blocks) is written without growing
  // the result on the way.
  std::size_t size = text.size() + 2;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    size += static_cast<std::size_t>(c == '"') + static_cast<std::size_t>(c == '\\') + 5 * static_cast<std::size_t>(c < 0x20);
  }
  std::string out;
  out.reserve(size);
  detail::append_quoted(out, text);
  return out;
}

std::expected<std::string, Error> compact(std::string_view text, Nesting* nesting) {
  std::string out;
  out.reserve(text.size());
  {
    CompactWriter writer(out);
    if (auto read = json::read(text, writer, kMaxDepth, nesting); !read) return std::unexpected(std::move(read.error()));
  }
  if (out.capacity() - out.size() > out.size() / 4) out.shrink_to_fit();
  return out;
}

std::string compact(const Node& node) {
  if (node.raw.empty()) return dump(to_value(node));
  auto text = compact(node.raw);
  return text ? std::move(*text) : std::string("null");
}

}  // namespace bn::json
