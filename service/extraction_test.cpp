// Extraction records: reading in object and array form, the exact error texts, both writers.
#include "service/extraction.h"

#include <gtest/gtest.h>

namespace bn::service {
namespace {

// "ok <declared-order json>" or "err <message>", reading from parsed text and from a generic value.
std::string read_text(const std::string& text) {
  auto node = json::parse(text);
  // A mistake in the test's own JSON gets a prefix of its own, so it cannot pass for an error from
  // the reader.
  if (!node) return "bad test input: " + node.error().text();
  auto from_text = read_extraction(*node);
  // The detour through the generic value sorts the keys and leaves one of each repeated name. Both
  // routes must still agree, which holds because the reader puts members parsed from text into the
  // same order.
  auto from_value = read_extraction(json::from_value(json::to_value(*node)));
  // The message alone is compared. An error's position is left out, as a node built from a value
  // has no place in a text.
  const auto show = [](const std::expected<Extraction, json::Error>& e) {
    return e ? "ok " + json::dump(extraction_to_json(*e)) : "err " + e.error().message;
  };
  const std::string a = show(from_text), b = show(from_value);
  // If the two routes differ, both results are joined with " <> ", so the row fails and shows them
  // side by side.
  return a == b ? a : a + " <> " + b;
}

// The leading "ok" keeps an accepted empty record apart from a refused one, which would begin with
// "err".
const std::string kEmpty = R"(ok {"contacts":[],"tasks":[],"deal_signals":[]})";

// The rows fix exact error texts, so changing the wording in the reader breaks them. They also
// show where the reader is lenient: unknown members may hold anything, and "Deal_Signals" counts
// as unknown because names must match in case.
TEST(Extraction, ReadingTable) {
  struct Case {
    const char* name;
    std::string text;
    std::string expected;
  };
  // Several rows depend on which fault is found first. In {"tasks":5,"deal_signals":null} the null
  // is reported, since deal_signals sorts before tasks. In "wrong element before surplus" the
  // contact has seven elements for six fields, yet the integer in second place is reported and the
  // length is not.
  const Case cases[] = {
      {"empty object", "{}", kEmpty},
      {"empty array", "[]", kEmpty},
      {"contact with only a name", R"({"contacts":[{"name":"Ann"}]})",
       R"(ok {"contacts":[{"name":"Ann","role":"","company":"","email":"","phone":"","context":""}],"tasks":[],"deal_signals":[]})"},
      {"tasks null", R"({"tasks":null})", "err invalid type: null, expected a sequence"},
      {"tasks absent", R"({"contacts":[]})", kEmpty},
      {"email null", R"({"contacts":[{"email":null}]})", "err invalid type: null, expected a string"},
      {"value a number", R"({"deal_signals":[{"value":5000}]})", "err invalid type: integer `5000`, expected a string"},
      {"value a float", R"({"deal_signals":[{"value":5.0}]})", "err invalid type: floating point `5.0`, expected a string"},
      {"value as text", R"({"deal_signals":[{"value":"5000"}]})",
       R"(ok {"contacts":[],"tasks":[],"deal_signals":[{"summary":"","value":"5000","stage":""}]})"},
      {"reply a string", R"("a \"b\"")", R"(err invalid type: string "a \"b\"", expected struct Extraction)"},
      {"reply null", "null", "err invalid type: null, expected struct Extraction"},
      {"reply true", "true", "err invalid type: boolean `true`, expected struct Extraction"},
      {"names are case-sensitive", R"({"Deal_Signals":[1],"contacts":[{"Name":"x"}]})",
       R"(ok {"contacts":[{"name":"","role":"","company":"","email":"","phone":"","context":""}],"tasks":[],"deal_signals":[]})"},
      {"other members skipped whatever they hold", R"({"x":null,"contacts":[{"y":{},"name":"A"}],"z":5})",
       R"(ok {"contacts":[{"name":"A","role":"","company":"","email":"","phone":"","context":""}],"tasks":[],"deal_signals":[]})"},
      {"task array of two", R"({"tasks":[["Call","Ann"]]})",
       R"(ok {"contacts":[],"tasks":[{"title":"Call","owner":"Ann","due":""}],"deal_signals":[]})"},
      {"task array of four", R"({"tasks":[["a","b","c","d"]]})", "err invalid length 4, expected fewer elements in array"},
      {"contact array of six", R"({"contacts":[["n","r","c","e","p","x"]]})",
       R"(ok {"contacts":[{"name":"n","role":"r","company":"c","email":"e","phone":"p","context":"x"}],"tasks":[],"deal_signals":[]})"},
      {"extraction array holding contacts", R"([[{"name":"A"}]])",
       R"(ok {"contacts":[{"name":"A","role":"","company":"","email":"","phone":"","context":""}],"tasks":[],"deal_signals":[]})"},
      {"wrong element before surplus", R"({"contacts":[["n",1,"c","e","p","x","extra"]]})",
       "err invalid type: integer `1`, expected a string"},
      {"extraction array too long", "[[],[],[],[]]", "err invalid length 4, expected fewer elements in array"},
      {"contact element a string", R"({"contacts":["Ann"]})", R"(err invalid type: string "Ann", expected struct ExtractedContact)"},
      {"task element a number", R"({"tasks":[-3]})", "err invalid type: integer `-3`, expected struct ExtractedTask"},
      {"deal element null", R"({"deal_signals":[null]})", "err invalid type: null, expected struct DealSignal"},
      {"contacts a string", R"({"contacts":"none"})", R"(err invalid type: string "none", expected a sequence)"},
      {"contacts a map", R"({"contacts":{}})", "err invalid type: map, expected a sequence"},
      {"first bad member by name order", R"({"contacts":[{"role":1,"email":null}]})", "err invalid type: null, expected a string"},
      {"first bad list by name order", R"({"tasks":5,"deal_signals":null})", "err invalid type: null, expected a sequence"},
      {"repeated member: last wins", R"({"contacts":5,"contacts":[]})", kEmpty},
      {"nested sequence as text", R"({"tasks":[{"title":[]}]})", "err invalid type: sequence, expected a string"},
  };
  // The name is added to a failure because the expected text often does not tell which row it came
  // from.
  for (const auto& c : cases) EXPECT_EQ(read_text(c.text), c.expected) << c.name;
}

TEST(Extraction, WritersKeepEveryMember) {
  Extraction e;
  // The quotes inside the context check that both writers escape text, and the deal value below
  // stays text with its sign and comma.
  e.contacts.push_back({"Ann", "CTO", "Acme", "ann@acme.io", "+61 2", "said \"yes\""});
  e.tasks.push_back({"Send quote", "Bob", "Friday"});
  e.deal_signals.push_back({"Rollout", "$5,000", "proposal"});
  // Declared order: contacts, tasks, deal_signals, and within a contact the name first.
  EXPECT_EQ(json::dump(extraction_to_json(e)),
            R"({"contacts":[{"name":"Ann","role":"CTO","company":"Acme","email":"ann@acme.io","phone":"+61 2","context":"said \"yes\""}],)"
            R"("tasks":[{"title":"Send quote","owner":"Bob","due":"Friday"}],"deal_signals":[{"summary":"Rollout","value":"$5,000","stage":"proposal"}]})");
  // The same members in byte order: deal_signals now stands before tasks, and a contact begins
  // with company. Nothing may be lost or added between the two forms.
  EXPECT_EQ(json::dump(extraction_to_value(e)),
            R"({"contacts":[{"company":"Acme","context":"said \"yes\"","email":"ann@acme.io","name":"Ann","phone":"+61 2","role":"CTO"}],)"
            R"("deal_signals":[{"stage":"proposal","summary":"Rollout","value":"$5,000"}],"tasks":[{"due":"Friday","owner":"Bob","title":"Send quote"}]})");
  // A record without content still names its three lists, so a receiver finds [] rather than a
  // missing member.
  EXPECT_EQ(json::dump(extraction_to_value(Extraction{})), R"({"contacts":[],"deal_signals":[],"tasks":[]})");
}

}  // namespace
}  // namespace bn::service
