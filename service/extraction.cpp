/*
 * Turns parsed JSON into Extraction records and turns such records back into JSON. Reading starts
 * in read_extraction, which fills three lists; each element goes through the reader of its own
 * record, and all of them meet in read_shaped, where member order, repeats and surplus elements
 * are settled. The first error stops the read and reaches the caller in place of a partly filled
 * record. Writing uses one set of templates for both JSON types, so the two outputs hold the same
 * members and differ in key order. No state is kept between calls.
 */
#include "service/extraction.h"

#include <map>

namespace bn::service {
namespace {

using Done = std::expected<void, json::Error>;

// Records are read as JSON values are held: object members in ascending byte order of their
// names, the last of a repeated name winning; an array longer than the record is refused only
// after its leading elements have been read.
Done read_shaped(const json::Node& node, std::string_view expecting, std::span<const json::Field> fields) {
  // The expecting text ends up in error messages, as in "invalid type: null, expected struct
  // DealSignal".
  const json::RecordShape shape{expecting, fields, {}, true};
  if (node.is_object()) {
    // The map holds views of the names and pointers to the values inside node, so node must stay
    // unchanged until the copies below are made. Assigning by name lets a later repeat replace an
    // earlier one: {"contacts":5,"contacts":[]} reads as an empty list, and the 5 is never looked
    // at.
    std::map<std::string_view, const json::Node*> sorted;
    for (const auto& [name, value] : node.members) sorted[name] = &value;
    json::Node ordered;
    ordered.type = json::Node::Type::Object;
    ordered.end = node.end;
    // The order decides which error is reported. With {"role":1,"email":null} the null email is
    // met first, although role comes first in the text.
    for (const auto& [name, value] : sorted) ordered.members.emplace_back(std::string(name), *value);
    return json::read_record(ordered, shape);
  }
  // The surplus is cut off and the rest read first, so a wrong leading element is reported ahead
  // of the length. A contact of seven elements whose second is 1 fails on that integer, not on
  // "invalid length 7".
  if (node.is_array() && node.items.size() > fields.size()) {
    json::Node leading;
    leading.type = json::Node::Type::Array;
    leading.end = node.end;
    leading.items.assign(node.items.begin(), node.items.begin() + static_cast<std::ptrdiff_t>(fields.size()));
    if (auto done = json::read_record(leading, shape); !done) return done;
    return std::unexpected(json::Error{
        "invalid length " + std::to_string(node.items.size()) + ", expected fewer elements in array", node.end});
  }
  // Arrays that fit, and values that are neither object nor array, need no preparation. A shorter
  // array fills the leading fields: ["Call","Ann"] gives a task with an empty due.
  return json::read_record(node, shape);
}

// Null and numbers are errors here, not empty text. A field stays empty when its member is absent.
Done read_text(const json::Node& node, std::string& out) { return json::store(json::read_string(node), out); }

using json::read_list;

Done read_extracted_contact(const json::Node& node, ExtractedContact& c) {
  // The order of this table is also the element order of the array form, so moving a row changes
  // what an array means. The lambdas refer to c and are used within this call.
  const json::Field fields[] = {
      {"name", false, [&](const json::Node& n) { return read_text(n, c.name); }},
      {"role", false, [&](const json::Node& n) { return read_text(n, c.role); }},
      {"company", false, [&](const json::Node& n) { return read_text(n, c.company); }},
      {"email", false, [&](const json::Node& n) { return read_text(n, c.email); }},
      {"phone", false, [&](const json::Node& n) { return read_text(n, c.phone); }},
      {"context", false, [&](const json::Node& n) { return read_text(n, c.context); }},
  };
  return read_shaped(node, "struct ExtractedContact", fields);
}

Done read_extracted_task(const json::Node& node, ExtractedTask& t) {
  const json::Field fields[] = {
      {"title", false, [&](const json::Node& n) { return read_text(n, t.title); }},
      {"owner", false, [&](const json::Node& n) { return read_text(n, t.owner); }},
      {"due", false, [&](const json::Node& n) { return read_text(n, t.due); }},
  };
  return read_shaped(node, "struct ExtractedTask", fields);
}

Done read_deal_signal(const json::Node& node, DealSignal& d) {
  const json::Field fields[] = {
      {"summary", false, [&](const json::Node& n) { return read_text(n, d.summary); }},
      {"value", false, [&](const json::Node& n) { return read_text(n, d.value); }},
      {"stage", false, [&](const json::Node& n) { return read_text(n, d.stage); }},
  };
  return read_shaped(node, "struct DealSignal", fields);
}

template <class Json>
Json contact_json(const ExtractedContact& c) {
  Json out = Json::object();
  out["name"] = c.name;
  out["role"] = c.role;
  out["company"] = c.company;
  out["email"] = c.email;
  out["phone"] = c.phone;
  out["context"] = c.context;
  return out;
}

template <class Json>
Json task_json(const ExtractedTask& t) {
  Json out = Json::object();
  out["title"] = t.title;
  out["owner"] = t.owner;
  out["due"] = t.due;
  return out;
}

template <class Json>
Json deal_signal_json(const DealSignal& d) {
  Json out = Json::object();
  out["summary"] = d.summary;
  out["value"] = d.value;
  out["stage"] = d.stage;
  return out;
}

// Declared order for the ordered type; the sorted type puts the same members in byte order.
template <class Json>
Json extraction_json(const Extraction& e) {
  Json out = Json::object();
  // The lists start as arrays, so an empty one is written as [] and not as null.
  Json contacts = Json::array(), tasks = Json::array(), deals = Json::array();
  for (const auto& c : e.contacts) contacts.push_back(contact_json<Json>(c));
  for (const auto& t : e.tasks) tasks.push_back(task_json<Json>(t));
  for (const auto& d : e.deal_signals) deals.push_back(deal_signal_json<Json>(d));
  out["contacts"] = std::move(contacts);
  out["tasks"] = std::move(tasks);
  out["deal_signals"] = std::move(deals);
  return out;
}

}  // namespace

std::expected<Extraction, json::Error> read_extraction(const json::Node& node) {
  Extraction e;
  const json::Field fields[] = {
      {"contacts", false, [&](const json::Node& n) { return read_list(n, e.contacts, read_extracted_contact); }},
      {"tasks", false, [&](const json::Node& n) { return read_list(n, e.tasks, read_extracted_task); }},
      {"deal_signals", false, [&](const json::Node& n) { return read_list(n, e.deal_signals, read_deal_signal); }},
  };
  // The fields write straight into e, so on failure it may be partly filled; it is dropped and the
  // error alone is returned.
  if (auto done = read_shaped(node, "struct Extraction", fields); !done) return std::unexpected(done.error());
  return e;
}

json::Ordered extraction_to_json(const Extraction& extraction) { return extraction_json<json::Ordered>(extraction); }

json::Value extraction_to_value(const Extraction& extraction) { return extraction_json<json::Value>(extraction); }

}  // namespace bn::service
