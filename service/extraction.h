#pragma once
// Extraction records: what the service extracts from a meeting and what goes to the CRM.
#include <string>
#include <vector>

#include "base/json.h"

namespace bn::service {

struct ExtractedContact {
  std::string name, role, company, email, phone, context;
};
struct ExtractedTask {
  std::string title, owner, due;
};
struct DealSignal {
  std::string summary, value, stage;
};
struct Extraction {
  std::vector<ExtractedContact> contacts;
  std::vector<ExtractedTask> tasks;
  std::vector<DealSignal> deal_signals;
};

// Reads an Extraction in object or array form; errors carry the node's position when it has one.
std::expected<Extraction, json::Error> read_extraction(const json::Node& node);
// Declared-order JSON form, every member present.
json::Ordered extraction_to_json(const Extraction& extraction);
// The same members as a generic value (keys in byte order), for request bodies.
json::Value extraction_to_value(const Extraction& extraction);

}  // namespace bn::service
