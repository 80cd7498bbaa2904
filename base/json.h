#pragma once
// Strict JSON reading and writing.
//
// One reader serves every file and every command argument (base/json_reader.h). It keeps what the
// generic value type throws away (member order, duplicate members, where each value ended) so that
// record readers can report "duplicate field `x` at line 1 column 9" and friends. Generic values
// (`Value`) are nlohmann's default json: keys sorted by byte order, the last of a duplicated key
// wins. Large documents that are only passed on (a note's blocks) need no tree at all: compact()
// writes a document's generic form straight from its text, and parse() can keep chosen values as
// their checked text.
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace bn::json {

using Value = nlohmann::json;               // sorted keys; for values whose shape we do not know
using Ordered = nlohmann::ordered_json;     // declared order; for records we write

// Where reading stopped: 1-based line and column; line 0 means "no position" (a value that did not
// come from text, such as a command argument).
struct Pos {
  std::uint32_t line = 0;
  std::uint32_t column = 0;
};

// An error of the reader or of a record reader: the message and where reading stopped.
struct Error {
  std::string message;
  Pos pos;
  // "message at line L column C", or the bare message when there is no position.
  std::string text() const;
};

// How deep a document goes, as the reader met it.
struct Nesting {
  int levels = 0;  // level of the deepest value: the document is level 1, a value in a container one more
  Pos at_limit;    // where the first array or object at the reader's depth limit starts; line 0: none
};

// One parsed value, as read: members in document order, duplicates kept.
struct Node {
  enum class Type : std::uint8_t { Null, Bool, Int, UInt, Float, String, Array, Object };
  Type type = Type::Null;
  bool boolean = false;
  std::int64_t i = 0;    // Type::Int: a negative integer that fits in i64
  std::uint64_t u = 0;   // Type::UInt: a non-negative integer that fits in u64
  double f = 0;          // Type::Float: fraction, exponent, or an integer beyond 64 bits
  std::string str;       // Type::String
  std::vector<Node> items;                              // Type::Array
  std::vector<std::pair<std::string, Node>> members;    // Type::Object, document order
  Pos start;             // position before this value's first character (where containers' type errors point)
  Pos end;               // position right after this value
  Pos key_end;           // a member's value: position after its key and the blanks that follow it
  // An array or object that parse() was asked to keep as text: its exact, checked text in the
  // document (which must outlive the node). It has no items or members; compact() writes it.
  std::string_view raw;

  // Declared here, defined with the node builder: the member vectors hold Node, so the special members
  // must be generated where Node is complete (some compilers instantiate them early otherwise).
  Node();
  Node(const Node&);
  Node(Node&&) noexcept;
  Node& operator=(const Node&);
  Node& operator=(Node&&) noexcept;
  ~Node();

  bool is_string() const { return type == Type::String; }
  bool is_null() const { return type == Type::Null; }
  bool is_array() const { return type == Type::Array; }
  bool is_object() const { return type == Type::Object; }
};

inline constexpr int kMaxDepth = 127;  // the outermost value counts as level 1

// Parses exactly one JSON document: UTF-8, no byte-order mark, only the four JSON white-space
// characters around it, at most kMaxDepth levels, finite numbers. Errors carry positions.
std::expected<Node, Error> parse(std::string_view text);
// Same with another nesting limit, for a document that wraps another one (a call's envelope).
std::expected<Node, Error> parse(std::string_view text, int max_depth);

// Same, returning the error as text ("... at line L column C").
Result<Node> parse_text(std::string_view text);

// Which arrays and objects directly inside the document's outermost object (by member name) or
// array (by element index) parse() only checks and keeps as text (Node::raw) rather than reading
// into nodes: for large values that are passed on, not looked into. Unset: none.
struct KeepAsText {
  std::function<bool(std::string_view name)> member;
  std::function<bool(std::size_t index)> element;
};
std::expected<Node, Error> parse(std::string_view text, const KeepAsText& keep);

// The compact text of one document, read as parse() reads it (the same errors) and written as
// dump(to_value(...)) writes it, without building a tree: members of every object in byte order of
// their keys, the last of a duplicated key kept, numbers and strings in the writer's forms. With
// `nesting`, how deep the document goes.
std::expected<std::string, Error> compact(std::string_view text, Nesting* nesting = nullptr);
// A node's compact text: a value kept as text is compacted, any other is written.
std::string compact(const Node& node);

// The generic value of a node: object keys sorted, the last duplicate wins.
Value to_value(const Node& node);

// A node from a generic value (no positions), so that command arguments go through the same
// record readers as files.
Node from_value(const Value& value);

// The reader's description of a value in type errors: `string "abc"`, `integer `5``,
// `floating point `30.5``, `boolean `true``, `null`, `map`, `sequence`.
std::string unexpected(const Node& node);

// "invalid type: {unexpected}, expected {what}", positioned where a streaming reader stops: after a
// scalar, before an array or object.
Error invalid_type(const Node& node, std::string_view expected);

// Compact JSON text. Strings escape only '"', '\\' and U+0000..U+001F (\b \f \n \r \t, else \u00xx);
// everything else, '/' and non-ASCII included, is written as UTF-8. Invalid UTF-8 in a string is
// replaced by U+FFFD rather than throwing.
std::string dump(const Value& value);
std::string dump(const Ordered& value);
// A JSON string literal of `text`, escaped as dump() does.
std::string quote(std::string_view text);

// Typed member readers with the reader's error texts, used by record readers.
std::expected<std::string, Error> read_string(const Node& node);           // "a string"
std::expected<std::int64_t, Error> read_i64(const Node& node);             // "i64"
std::expected<bool, Error> read_bool(const Node& node);                    // "a boolean"
std::expected<std::vector<std::string>, Error> read_strings(const Node& node);  // "a sequence" of strings

// Keeps a typed reader's value in a record member: `return store(read_i64(v), note.created);`
template <class T, class U>
std::expected<void, Error> store(std::expected<T, Error> read, U& into) {
  if (!read) return std::unexpected(std::move(read.error()));
  into = std::move(*read);
  return {};
}

// A list member whose elements are records: each element is read by `read_item(element, item)`
// into a fresh T; the first failure ends the read and leaves `out` unchanged.
template <class T, class ReadItem>
std::expected<void, Error> read_list(const Node& node, std::vector<T>& out, ReadItem read_item) {
  if (!node.is_array()) return std::unexpected(invalid_type(node, "a sequence"));
  std::vector<T> items;
  items.reserve(node.items.size());
  for (const auto& element : node.items) {
    T item;
    if (auto done = read_item(element, item); !done) return done;
    items.push_back(std::move(item));
  }
  out = std::move(items);
  return {};
}

// Reading a record (a struct) in object form or array form, with the reader's texts:
// "missing field `x`", "duplicate field `x`", "invalid type: ..., expected struct Name",
// "invalid length N, expected ...". Each field's reader is called at most once, in document order
// (object form) or element order (array form). Object form: unknown members are skipped, a known
// member seen twice is "duplicate field" (positioned after its key), and the first required field
// (declared order) not seen is "missing field" (positioned at the object's end). Array form: a
// required field beyond the array's end is "invalid length {its index}, expected
// {length_expectation}". Surplus elements: read from text, "trailing characters" at the first
// surplus element (where a streaming reader stops); from a generic value (no positions),
// "invalid length {array length}, expected fewer elements in array".
struct Field {
  std::string_view name;
  bool required = false;
  // Reads the member's value into the record under construction.
  std::function<std::expected<void, Error>(const Node&)> read;
};

struct RecordShape {
  std::string_view expecting;          // "struct NoteFile"
  std::span<const Field> fields;       // declared order
  // For array forms shorter than the required fields: the expectation text of the length error,
  // e.g. "struct NoteFile with 8 elements". Empty: serde's default wording for the struct.
  std::string_view length_expectation;
  // Array form allowed at all.
  bool allow_array = true;
};

std::expected<void, Error> read_record(const Node& node, const RecordShape& shape);

}  // namespace bn::json
