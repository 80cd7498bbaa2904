// What record readers say about values: the reader's descriptions, typed member readers and
// records in object or array form.
#include <unicode/uchar.h>

#include <algorithm>
#include <charconv>

#include "base/json.h"
#include "base/json_detail.h"
#include "base/json_reader.h"

namespace bn::json {
namespace {

// How the reader's messages show a string: in double quotes, with backslash escapes for quotes,
// backslashes, control, format, separator, unassigned and combining characters.
std::string debug_string(std::string_view s) {
  std::string out = "\"";
  std::size_t i = 0;
  while (i < s.size()) {
    std::uint32_t cp;
    std::size_t bad;
    std::size_t n = reader_detail::decode_utf8(s, i, cp, bad);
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
              printable = !u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_GRAPHEME_EXTEND);
          }
        }
        if (printable) {
          out.append(s.data() + i, n);
        } else {
          char buf[16];
          // The digits are lower case and unpadded. A 32-bit value takes at most eight of them, so
          // they fit in the buffer and r.ec needs no check.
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

std::string Error::text() const {
  if (pos.line == 0) return message;
  return message + " at line " + std::to_string(pos.line) + " column " + std::to_string(pos.column);
}

std::string unexpected(const Node& node) {
  switch (node.type) {
    case Node::Type::Null: return "null";
    case Node::Type::Bool: return node.boolean ? "boolean `true`" : "boolean `false`";
    case Node::Type::Int: return "integer `" + std::to_string(node.i) + "`";
    case Node::Type::UInt: return "integer `" + std::to_string(node.u) + "`";
    case Node::Type::Float: {
      std::string out = "floating point `";
      detail::append_double(out, node.f);
      return out + "`";
    }
    case Node::Type::String: return "string " + debug_string(node.str);
    case Node::Type::Array: return "sequence";
    case Node::Type::Object: return "map";
  }
  return "null";
}

Error invalid_type(const Node& node, std::string_view expected) {
  // An array or object is blamed at its start, a scalar at its end. For {"m": [1]} read as i64
  // that gives column 6, the number of bytes before the bracket.
  bool container = node.is_array() || node.is_object();
  return at("invalid type: " + unexpected(node) + ", expected " + std::string(expected),
            container ? node.start : node.end);
}

std::expected<std::string, Error> read_string(const Node& node) {
  if (!node.is_string()) return std::unexpected(invalid_type(node, "a string"));
  return node.str;
}

std::expected<std::int64_t, Error> read_i64(const Node& node) {
  switch (node.type) {
    case Node::Type::Int:
      return node.i;
    case Node::Type::UInt:
      // The parser stores non-negative integers as UInt, so 5 comes this way too. The check must
      // precede the cast: 9223372036854775808 is one past the limit and would turn negative.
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
    // The first item of another type ends the read with that item's own position, and the strings
    // gathered so far are dropped.
    if (!item.is_string()) return std::unexpected(invalid_type(item, "a string"));
    out.push_back(item.str);
  }
  return out;
}

// Object members are read in document order, array items in the order of shape.fields. The
// callbacks run as the values are met, so after an error the target may be partly filled.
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
      // The second value is refused before it is read, but the first has been read by then, so
      // {"id":1,"id":"a"} reports the wrong type of 1 and not the duplicate.
      if (seen[k]) return std::unexpected(at("duplicate field `" + name + "`", value.key_end));
      seen[k] = true;
      if (auto r = it->read(value); !r) return r;
    }
    // With several required fields absent, the first in declared order is named, at the object's
    // end.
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
        // k is the index of the first required field without an item, not the item count. With
        // fields 0 and 4 required, ["a"] passes over 1 to 3 and reports length 4.
        std::string expectation(shape.length_expectation);
        if (expectation.empty()) {
          expectation = std::string(shape.expecting) + " with " + std::to_string(fields.size()) +
                        (fields.size() == 1 ? " element" : " elements");
        }
        return std::unexpected(at("invalid length " + std::to_string(k) + ", expected " + expectation, node.end));
      }
    }
    // Surplus items are looked at after the fields, so a wrong type within the record is reported
    // first.
    if (node.items.size() > fields.size()) {
      const Node& surplus = node.items[fields.size()];
      // The start counts the columns before the element, hence the 1 added to point at its first
      // character.
      if (node.end.line != 0) {
        // Read from text, the reader stops at the first surplus element.
        return std::unexpected(at(std::string(reader_detail::kTrailingCharacters), {surplus.start.line, surplus.start.column + 1}));
      }
      return std::unexpected(at("invalid length " + std::to_string(node.items.size()) +
                                    ", expected fewer elements in array",
                                {}));
    }
    return {};
  }
  return std::unexpected(invalid_type(node, shape.expecting));
}

}  // namespace bn::json
