// The AI commands: fuse, extract, ask and the assistant. None of them stores anything.
#include "base/unicode.h"
#include "notebook/corpus.h"
#include "service/api_client.h"
#include "service/service_commands.h"

namespace bn::service {
namespace {

// The reply's string member `key`, or "" for any other reply.
std::string string_member(const json::Value& reply, const char* key) {
  if (!reply.is_object()) return {};
  auto it = reply.find(key);
  // A member that is missing, null or not a string gives "", so a caller cannot tell these from an
  // empty text.
  return it != reply.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

// The `true` makes api_post sign the call, which fails with "Not signed in." without a token, and
// add the active workspace's id.
Reply fuse_notes(const std::string& scratch, const std::string& transcript) {
  auto reply = api_post("/ai/fuse", json::Value{{"scratch", scratch}, {"transcript", transcript}}, true);
  if (!reply) return fail(reply.error());
  return json::quote(string_member(*reply, "notes"));
}

Reply extract_entities(const std::string& scratch, const std::string& transcript, const std::string& notes) {
  auto reply = api_post("/ai/extract", json::Value{{"notes", notes}, {"scratch", scratch}, {"transcript", transcript}},
                        true);
  if (!reply) return fail(reply.error());
  // The reply is read into an extraction and written out again, so the page gets that known shape
  // and a malformed reply becomes an error.
  auto extraction = read_extraction(json::from_value(*reply));
  if (!extraction) return fail("bad extraction json: " + extraction.error().message);
  return json::dump(extraction_to_json(*extraction));
}

Reply ask_notes(const std::string& query) {
  const std::string corpus = notebook::notes_corpus();
  // A corpus of nothing but white space is answered here, without a request, so this works signed
  // out too.
  if (trim_unicode(corpus).empty())
    return json::quote("You don't have any notes with content yet \u2014 capture a meeting and fuse it first.");
  auto reply = api_post("/ai/ask", json::Value{{"corpus", corpus}, {"question", query}}, true);
  if (!reply) return fail(reply.error());
  return json::quote(string_member(*reply, "answer"));
}

// Unlike ask_notes, this sends an empty corpus as well, and hands the service's whole reply on
// unchanged.
Reply assistant_turn(const json::Value& messages, const std::string& note, const std::string& entities) {
  const std::string corpus = notebook::notes_corpus();
  auto reply = api_post("/ai/assistant",
                        json::Value{{"corpus", corpus}, {"entities", entities}, {"messages", messages}, {"note", note}},
                        true);
  if (!reply) return fail(reply.error());
  return json::dump(*reply);
}

}  // namespace bn::service
