// Parsed values as nodes, and their generic form.
#include <cmath>

#include "base/json.h"
#include "base/json_reader.h"

namespace bn::json {
namespace {

// Builds the node tree of the reader's events; with `keep`, chosen values directly inside the
// outermost container stay text.
class NodeBuilder : public IgnoreEvents {
 public:
  // `keep` is held as a pointer and may be null, meaning nothing is kept as text; it must outlive
  // the reading.
  explicit NodeBuilder(const KeepAsText* keep) : keep_(keep) {}

  Node root;

  // The scalar events all go through leaf(), which places the node and sets type and positions;
  // the caller then fills only the one field that belongs to that type.
  void null_value(Pos start, Pos end) { leaf(Node::Type::Null, start, end); }
  void bool_value(bool b, Pos start, Pos end) { leaf(Node::Type::Bool, start, end).boolean = b; }
  void uint_value(std::uint64_t u, Pos start, Pos end) { leaf(Node::Type::UInt, start, end).u = u; }
  void int_value(std::int64_t i, Pos start, Pos end) { leaf(Node::Type::Int, start, end).i = i; }
  void float_value(double f, Pos start, Pos end) { leaf(Node::Type::Float, start, end).f = f; }
  // Copied, because the view can point into the reader's scratch buffer, which the next string
  // with escapes overwrites.
  void string_value(std::string_view text, bool, Pos start, Pos end) {
    leaf(Node::Type::String, start, end).str.assign(text);
  }
  void take_string(std::string&& text, Pos start, Pos end) { leaf(Node::Type::String, start, end).str = std::move(text); }
  // The end is not known yet, so an empty position stands in until close() sets it. The node goes
  // on the stack so that the values that follow land inside it.
  void begin_array(Pos start) { open_.push_back(&leaf(Node::Type::Array, start, {})); }
  void begin_object(Pos start) { open_.push_back(&leaf(Node::Type::Object, start, {})); }
  void end_array(Pos end) { close(end); }
  void end_object(Pos end) { close(end); }
  // Appends the member with a Null node as its value. The reader sends the key before it asks
  // keep_as_text() and before the value's event, so both find this member as members.back().
  void key(std::string_view name, bool, Pos key_end) {
    auto& member = open_.back()->members.emplace_back();
    member.first.assign(name);
    member.second.key_end = key_end;
  }

  bool keep_as_text() const {
    // One open container means the coming value sits directly in the outermost one. The document's
    // own value is met with none open, so it is never kept as text.
    if (!keep_ || open_.size() != 1) return false;
    const Node& parent = *open_.back();
    if (parent.is_object()) return keep_->member && keep_->member(parent.members.back().first);
    // The coming element has not been added yet, so the current count is its index: after two
    // elements the third is asked about as 2.
    return keep_->element && keep_->element(parent.items.size());
  }
  void text_value(char first, std::string_view text, Pos start, Pos end) {
    // No begin or end event follows for a kept value, so it gets its end here and must not be
    // pushed on open_.
    leaf(first == '[' ? Node::Type::Array : Node::Type::Object, start, end).raw = text;
  }

 private:
  const KeepAsText* keep_;
  // The arrays and objects being read, outermost first. Each is an element of its parent, which
  // gains no element while it is open, so the pointers stay valid.
  std::vector<Node*> open_;

  // The node the next value fills: the root, a new element, or the member whose key came last.
  Node& leaf(Node::Type type, Pos start, Pos end) {
    Node* node = &root;
    if (!open_.empty()) {
      Node& parent = *open_.back();
      // For an object the node already exists from key(), and its key_end survives because only
      // type, start and end are set below.
      node = parent.is_array() ? &parent.items.emplace_back() : &parent.members.back().second;
    }
    node->type = type;
    node->start = start;
    node->end = end;
    return *node;
  }
  void close(Pos end) {
    // The end has to be written before the pop, while the stack still leads to the node.
    open_.back()->end = end;
    open_.pop_back();
  }
};

std::expected<Node, Error> build(std::string_view text, int max_depth, const KeepAsText* keep) {
  NodeBuilder builder(keep);
  // On failure the half-built tree goes away with the builder, and only the error is returned.
  if (auto read = json::read(text, builder, max_depth); !read) return std::unexpected(std::move(read.error()));
  // The explicit move is needed: a member of a local object would otherwise be copied, and with it
  // the whole tree.
  return std::move(builder.root);
}

}  // namespace

Node::Node() = default;
Node::Node(const Node&) = default;
Node::Node(Node&&) noexcept = default;
Node& Node::operator=(const Node&) = default;
Node& Node::operator=(Node&&) noexcept = default;
Node::~Node() = default;

std::expected<Node, Error> parse(std::string_view text) { return build(text, kMaxDepth, nullptr); }

std::expected<Node, Error> parse(std::string_view text, int max_depth) { return build(text, max_depth, nullptr); }

std::expected<Node, Error> parse(std::string_view text, const KeepAsText& keep) { return build(text, kMaxDepth, &keep); }

Result<Node> parse_text(std::string_view text) {
  auto node = parse(text);
  if (!node) return fail(node.error().text());
  return std::move(*node);
}

Value to_value(const Node& node) {
  // Kept text holds at least its two brackets, so an empty `raw` means an ordinary node. The text
  // is parsed without KeepAsText, so the result holds no kept text and this step is not repeated
  // for its children. It was one level deeper in its document, so it fits the same depth limit
  // when read alone.
  if (!node.raw.empty()) {
    auto whole = parse(node.raw);
    return whole ? to_value(*whole) : Value(nullptr);
  }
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

Node from_value(const Value& value) {
  Node node;
  switch (value.type()) {
    case Value::value_t::boolean:
      node.type = Node::Type::Bool;
      node.boolean = value.get<bool>();
      break;
    case Value::value_t::number_integer: {
      std::int64_t v = value.get<std::int64_t>();
      // A generic value may hold a non-negative number as signed. It becomes UInt, as the reader
      // would deliver it, so 5 gives the same node from either source and Int stays negative only.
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
      // Keys are already unique and sorted here, so the node never has duplicate members.
      for (auto it = value.begin(); it != value.end(); ++it) node.members.emplace_back(it.key(), from_value(it.value()));
      break;
    // Null and the remaining kinds keep the fresh node's type, Null.
    default:
      break;
  }
  return node;
}

}  // namespace bn::json
