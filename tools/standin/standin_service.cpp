#include "standin_service.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <sstream>

namespace standin {
namespace {

constexpr const char* kNotAnAi = "Stand-in service: this text is assembled from your input, not written by an AI.";

// The result depends on nothing but the bytes, so code_for gives an address the same code in each
// run. The multiplication is meant to wrap, which is well defined for unsigned integers.
std::uint64_t fnv1a(std::string_view text) {
  std::uint64_t hash = 1469598103934665603ull;
  // Read as unsigned: a signed char above 0x7f would be sign-extended and flip the upper bits of
  // the hash as well.
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  return hash;
}

// Writes two lowercase digits per byte, high half first, so "a@b" becomes "614062". The result
// holds no blank, which keeps a token one word in its header.
std::string hex(std::string_view bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// The inverse of hex. An odd length or a character outside 0-9 and a-f, capitals included, gives
// nullopt; empty text gives an empty string, which route then refuses because it holds no '@'.
std::optional<std::string> unhex(std::string_view text) {
  if (text.size() % 2) return std::nullopt;
  std::string out;
  for (size_t i = 0; i < text.size(); i += 2) {
    auto nibble = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      return -1;
    };
    const int hi = nibble(text[i]), lo = nibble(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
  }
  return out;
}

// Each run of other characters becomes a single '-', with none at either end: "Acme & Co." gives
// "acme-co". Text without a letter or digit gives "team", so the ids built on a slug have a name
// part.
std::string slug_of(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c)) {
      out += static_cast<char>(std::tolower(c));
    } else if (!out.empty() && out.back() != '-') {
      out += '-';
    }
  }
  while (!out.empty() && out.back() == '-') out.pop_back();
  return out.empty() ? "team" : out;
}

// Changes the first byte and leaves the rest as it is. The cast matters because toupper is
// undefined for negative char values.
std::string capitalised(std::string text) {
  if (!text.empty()) text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
  return text;
}

// Gives failures one shape, an object with the single member "error", next to the HTTP status.
Answer error(int status, std::string text) { return {status, Json{{"error", std::move(text)}}}; }

// The string member `key`, or an error answer naming it.
std::optional<std::string> text_member(const Json& body, const char* key, Answer& failure) {
  // `failure` is written on failure alone, so a later successful read does not wipe out an earlier
  // error. An empty string passes; callers that need content test for it themselves.
  auto it = body.find(key);
  if (it == body.end() || !it->is_string()) {
    failure = error(400, std::string("`") + key + "` must be a string.");
    return std::nullopt;
  }
  return it->get<std::string>();
}

// Blanks and carriage returns are cut at the end of a line but kept at its start, and lines left
// empty are dropped: "a \r\n\n  b" gives "a" and "  b".
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

// Bytes from 0x80 up count as parts of a word, so UTF-8 letters do not split one. Punctuation
// does: "Don't stop" gives "don", "t" and "stop".
std::vector<std::string> words_of(const std::string& text) {
  std::vector<std::string> words;
  std::string word;
  // The added blank ends the last word; without it, text ending in a letter would lose that word.
  for (unsigned char c : text + " ") {
    if (std::isalnum(c) || c >= 0x80) {
      word += static_cast<char>(std::tolower(c));
    } else if (!word.empty()) {
      words.push_back(word);
      word.clear();
    }
  }
  return words;
}

// Counts matches that do not overlap. `needle` must not be empty, since the search would then find
// the same position again and not end.
size_t count_of(const std::string& text, std::string_view needle) {
  size_t n = 0;
  for (size_t pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + needle.size())) ++n;
  return n;
}

// UTC in whole seconds. gmtime_r fills the caller's own buffer, where gmtime would share one
// between threads.
std::string iso_now() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

// Checks the shape and not the calendar, so "2024-99-99" passes. The length test comes first
// because the fixed positions below rely on it.
bool is_iso_date(const std::string& text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
  return true;
}

// Contacts, tasks and deal signals found by plain text rules: addresses, "TODO:"/"Action:" lines
// and dollar amounts.
Json extract_from(const std::string& text) {
  Json contacts = Json::array(), tasks = Json::array(), deals = Json::array();
  // Addresses already taken, compared exactly as spelled, so one that occurs in both the notes and
  // the transcript gives one contact.
  std::vector<std::string> seen;
  for (const auto& line : lines_of(text)) {
    std::istringstream words(line);
    for (std::string word; words >> word;) {
      while (!word.empty() && std::string(".,;:)(<>\"'").find(word.back()) != std::string::npos) word.pop_back();
      while (!word.empty() && std::string("(<\"'").find(word.front()) != std::string::npos) word.erase(0, 1);
      const auto at = word.find('@');
      if (at != std::string::npos && at > 0 && word.find('.', at) != std::string::npos) {
        if (std::find(seen.begin(), seen.end(), word) != seen.end()) continue;
        seen.push_back(word);
        std::string name = word.substr(0, at);
        std::replace(name.begin(), name.end(), '.', ' ');
        // The part between '@' and the next dot: with 6 and 14 the length is 14 - 6 - 1 = 7,
        // "harbour", which becomes the company "Harbour".
        const std::string domain = word.substr(at + 1, word.find('.', at) - at - 1);
        contacts.push_back(Json{{"name", capitalised(name)},
                                {"role", ""},
                                {"company", capitalised(domain)},
                                {"email", word},
                                {"phone", ""},
                                {"context", line}});
      } else if (word.size() > 1 && word[0] == '$' && std::isdigit(static_cast<unsigned char>(word[1]))) {
        // Made per amount and not per line, so a line with two amounts gives two signals with the
        // same summary. Closing punctuation is already gone: "$5,000." is kept as "$5,000".
        deals.push_back(Json{{"summary", line}, {"value", word}, {"stage", "discovery"}});
      }
    }
    // Markers are matched on a lowercase copy, while the title is cut from the original line and
    // keeps its capitals. Lowercasing byte by byte leaves positions unchanged, so the marker's
    // length fits both.
    std::string lower = line;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    for (const char* marker : {"todo:", "action:", "- [ ]"}) {
      if (lower.starts_with(marker)) {
        std::string title = line.substr(std::string_view(marker).size());
        while (!title.empty() && title.front() == ' ') title.erase(0, 1);
        tasks.push_back(Json{{"title", title}, {"owner", ""}, {"due", ""}});
        break;
      }
    }
  }
  return Json{{"contacts", contacts}, {"tasks", tasks}, {"deal_signals", deals}};
}

// The pointer leads into `list`, so it holds only while that list lives and is not changed. Null
// means no item has the id.
const Json* find_by_id(const Json& list, const std::string& id) {
  for (const auto& item : list)
    if (item.value("id", "") == id) return &item;
  return nullptr;
}

}  // namespace

// Membership is worked out from the address and stored nowhere, so repeated calls agree. People at
// the same domain get the same workspace ids and therefore share the records behind them.
Json workspaces_for(const std::string& email, std::size_t at_least) {
  const auto at = email.find('@');
  const std::string local = at == std::string::npos ? email : email.substr(0, at);
  const std::string domain = at == std::string::npos ? "example" : email.substr(at + 1);
  const std::string slug = slug_of(domain.substr(0, domain.find('.')));
  Json list = Json::array();
  list.push_back(Json{{"id", "ws-" + slug}, {"name", capitalised(slug) + " team"}, {"slug", slug}, {"role", "owner"}});
  if (local.find("+teams") != std::string::npos) {
    list.push_back(Json{{"id", "ws-" + slug + "-sales"}, {"name", capitalised(slug) + " sales"},
                        {"slug", slug + "-sales"}, {"role", "member"}});
    list.push_back(Json{{"id", "ws-" + slug + "-support"}, {"name", capitalised(slug) + " support"},
                        {"slug", slug + "-support"}, {"role", "viewer"}});
  }
  // Numbering goes on from the entries already there: with one entry and at_least 3 it adds
  // ws-acme-2 and ws-acme-3. A smaller at_least removes nothing.
  for (std::size_t n = list.size() + 1; list.size() < at_least; ++n) {
    const std::string number = std::to_string(n);
    list.push_back(Json{{"id", "ws-" + slug + "-" + number}, {"name", capitalised(slug) + " team " + number},
                        {"slug", slug + "-" + number}, {"role", "member"}});
  }
  return list;
}

// Fills the community templates, the one template list that the workspaces share; a workspace's
// own records wait until workspace() is first asked for it.
Service::Service(std::string origin, std::function<void(const std::string&, const std::string&)> on_code,
                 Volume volume)
    : origin_(std::move(origin)), volume_(volume), on_code_(std::move(on_code)) {
  community_templates_.push_back(Json{{"id", "tpl-community-discovery"}, {"name", "Discovery call"},
                                      {"description", "Questions for a first call"}, {"category", "sales"},
                                      {"authorName", "Stand-in"},
                                      {"body", "# Discovery call\n\n## Goals\n\n## Budget\n\n## Next steps\n"},
                                      {"uses", 0}});
  community_templates_.push_back(Json{{"id", "tpl-community-one-on-one"}, {"name", "Weekly 1:1"},
                                      {"description", "A weekly check-in"}, {"category", "team"},
                                      {"authorName", "Stand-in"},
                                      {"body", "# Weekly 1:1\n\n## Wins\n\n## Blockers\n\n## Actions\n"},
                                      {"uses", 0}});
  // With the two above in place the first filler is number 3. These ids come from the position in
  // the list, so they take no numbers from next_id.
  for (std::size_t n = community_templates_.size() + 1; community_templates_.size() < volume_.long_lists; ++n)
    community_templates_.push_back(Json{{"id", "tpl-community-" + std::to_string(n)},
                                        {"name", "Community template " + std::to_string(n)},
                                        {"description", ""}, {"category", "team"}, {"authorName", "Stand-in"},
                                        {"body", "# Community template " + std::to_string(n) + "\n\n## Notes\n"},
                                        {"uses", static_cast<int>(n % 7)}});
}

// A blank run replaces the whole text, including the notice that no AI wrote it: a run of 3 gives
// "Summary:   end.". With 0 the text passes through unchanged.
std::string Service::ai_text(std::string text) const {
  if (volume_.blank_run == 0) return text;
  return "Summary:" + std::string(volume_.blank_run, ' ') + "end.";
}

// Computed anew on each call, so verify can compare without a stored code. The remainder stays
// below 1000000 and is padded, 42 giving "000042", so six digits and the terminator fit the
// buffer.
std::string Service::code_for(const std::string& email) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%06u", static_cast<unsigned>(fnv1a("brimnote-standin-code:" + email) % 1000000));
  return buf;
}

// The token carries the address itself, so route gets the account back with unhex and needs no
// table of sessions: "a@b" gives "standin.614062".
std::string Service::token_for(const std::string& email) { return "standin." + hex(email); }

// One counter serves all prefixes and workspaces, so no number is given out twice, whatever the
// prefix. It relies on the lock taken in handle.
std::string Service::next_id(const char* prefix) { return std::string(prefix) + "-" + std::to_string(++ids_); }

// Returns a reference to the stored workspace, so changes made by a route branch last into later
// calls.
Service::Workspace& Service::workspace(const std::string& org_id) {
  auto [it, added] = workspaces_.try_emplace(org_id);
  // Sample records are added on creation alone; doing it on each call would pile up duplicates.
  if (added) {
    Workspace& w = it->second;
    // The company's id is drawn before its record because the person and the project below refer
    // to it, as the deal refers to the person.
    const std::string company = next_id("co");
    w.companies.push_back(Json{{"id", company}, {"name", "Harbour Freight Co"}});
    const std::string person = next_id("pe");
    w.people.push_back(Json{{"id", person}, {"name", "Dana Whitlock"}, {"title", "Operations lead"},
                            {"company", "Harbour Freight Co"}, {"companyId", company}});
    w.deals.push_back(Json{{"id", next_id("de")}, {"title", "Warehouse rollout"}, {"status", "open"},
                           {"contactId", person}});
    w.projects.push_back(Json{{"id", next_id("pr")}, {"title", "Internal"}, {"status", "active"},
                              {"companyId", ""}, {"contactId", ""}});
    w.projects.push_back(Json{{"id", next_id("pr")}, {"title", "Warehouse rollout"}, {"status", "active"},
                              {"companyId", company}, {"contactId", person}});
    // The company count steers the loop, and each pass adds one linked record to each of the four
    // lists. With long_lists 3 there are two passes, giving 3 companies, people and deals but 4
    // projects, since projects start with two.
    for (std::size_t n = 1; w.companies.size() < volume_.long_lists; ++n) {
      const std::string number = std::to_string(n);
      const std::string other = next_id("co");
      w.companies.push_back(Json{{"id", other}, {"name", "Company " + number}});
      const std::string contact = next_id("pe");
      w.people.push_back(Json{{"id", contact}, {"name", "Person " + number}, {"title", "Buyer"},
                              {"company", "Company " + number}, {"companyId", other}});
      w.deals.push_back(Json{{"id", next_id("de")}, {"title", "Deal " + number}, {"status", "open"},
                             {"contactId", contact}});
      w.projects.push_back(Json{{"id", next_id("pr")}, {"title", "Project " + number}, {"status", "active"},
                                {"companyId", other}, {"contactId", contact}});
    }
    for (std::size_t n = 1; w.templates.size() < volume_.long_lists; ++n)
      w.templates.push_back(Json{{"id", next_id("tpl")}, {"name", "Org template " + std::to_string(n)},
                                 {"description", ""}, {"category", ""}, {"authorName", "Stand-in"},
                                 {"body", "# Org template " + std::to_string(n) + "\n\n## Agenda\n"},
                                 {"visibility", "org"}, {"uses", static_cast<int>(n % 3)}});
  }
  return it->second;
}

Answer Service::handle(const std::string& path, const std::string& authorization, const std::string& body) {
  // The last argument turns exceptions off: bad JSON comes back as a discarded value, which gets
  // the same 400 as valid JSON that is not an object.
  Json parsed = Json::parse(body, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return error(400, "Request body must be a JSON object.");
  // Held for the whole call, so branches may change the state freely. The on_code_ callback runs
  // under it too and takes main's output lock second; code that takes the two in the opposite
  // order could deadlock.
  std::lock_guard lock(mutex_);
  try {
    return route(path, authorization, parsed);
  } catch (const Json::exception&) {
    // Reached when a member has an unexpected type, such as a number for a contact's "company",
    // where value() throws. The caller gets a 400 and the exception stays out of the HTTP library.
    return error(400, "Malformed request.");
  }
}

Answer Service::send_code(const Json& body) {
  Answer failure;
  auto email = text_member(body, "email", failure);
  if (!email) return failure;
  if (email->find('@') == std::string::npos) return error(400, "Enter a valid e-mail address.");
  // verify accepts an address only once it is noted here. The code itself is not in the answer; it
  // leaves through on_code_.
  codes_sent_[*email] = true;
  on_code_(*email, code_for(*email));
  return {200, Json{{"sent", true}}};
}

Answer Service::verify(const Json& body) {
  Answer failure;
  auto email = text_member(body, "email", failure);
  if (!email) return failure;
  auto code = text_member(body, "code", failure);
  if (!code) return failure;
  // An address with no code sent and a wrong code get the same answer. The entry stays after a
  // success, so the same code works for later sign-ins.
  if (!codes_sent_.count(*email) || *code != code_for(*email)) return error(400, "Invalid or expired code.");
  return {200, Json{{"token", token_for(*email)}, {"email", *email}, {"orgs", workspaces_for(*email, volume_.long_lists)}}};
}

// The order of the checks is part of the behaviour: the two sign-in paths come first because their
// callers have no token yet, and the session and AI paths come before the point where a workspace
// is required.
Answer Service::route(const std::string& path, const std::string& authorization, const Json& body) {
  if (path == "/auth/send-code") return send_code(body);
  if (path == "/auth/verify") return verify(body);

  // Every other path is signed: "Bearer standin.<hex of the address>".
  std::optional<std::string> email;
  // 15 is the length of "Bearer standin.", so what remains is the hex of the address.
  if (authorization.starts_with("Bearer standin.")) email = unhex(authorization.substr(15));
  if (!email || email->find('@') == std::string::npos) return error(401, "Session expired. Please sign in again.");
  // Uses the same minimum as verify, so the ids accepted below are the ones handed out at sign-in.
  const Json orgs = workspaces_for(*email, volume_.long_lists);
  if (path == "/auth/session") return {200, Json{{"email", *email}, {"orgs", orgs}}};

  std::string org_id;
  // The member is optional at this point, but if given it must name one of the caller's
  // workspaces, even on paths that do not use it.
  if (auto it = body.find("orgId"); it != body.end()) {
    if (!it->is_string() || !find_by_id(orgs, it->get<std::string>()))
      return error(403, "You are not a member of that workspace.");
    org_id = it->get<std::string>();
  }
  // Where a branch reads several members before testing them, each failure overwrites the one
  // before, so the answer names the last missing member. /templates/create tests after each read
  // and names the first.
  Answer failure;

  if (path == "/ai/fuse") {
    auto scratch = text_member(body, "scratch", failure);
    auto transcript = text_member(body, "transcript", failure);
    if (!scratch || !transcript) return failure;
    std::string notes = "## Meeting notes\n\n_" + std::string(kNotAnAi) + "_\n\n### Your notes\n" +
                        (scratch->empty() ? "(none)" : *scratch) + "\n\n### Transcript (" +
                        std::to_string(words_of(*transcript).size()) + " words)\n" +
                        (transcript->empty() ? "(none)" : *transcript) + "\n";
    return {200, Json{{"notes", ai_text(std::move(notes))}}};
  }
  if (path == "/ai/extract") {
    auto scratch = text_member(body, "scratch", failure);
    auto transcript = text_member(body, "transcript", failure);
    auto notes = text_member(body, "notes", failure);
    if (!scratch || !transcript || !notes) return failure;
    // The line breaks between the parts keep the last line of one from running into the first of
    // the next, which would hide a marker there.
    return {200, extract_from(*scratch + "\n" + *transcript + "\n" + *notes)};
  }
  if (path == "/ai/ask") {
    auto corpus = text_member(body, "corpus", failure);
    auto question = text_member(body, "question", failure);
    if (!corpus || !question) return failure;
    const auto asked = words_of(*question);
    std::string matches;
    int shown = 0;
    for (const auto& line : lines_of(*corpus)) {
      // Note headings are not quoted as matches, and after three matches the remaining lines are
      // passed over.
      if (line.starts_with("=== NOTE: ") || shown == 3) continue;
      const auto words = words_of(line);
      const bool shares = std::any_of(asked.begin(), asked.end(), [&](const std::string& w) {
        // Whole words are compared, in lowercase on both sides. Words of one or two bytes are
        // ignored, so in "what is the budget" the "is" matches nothing while "the" still can.
        return w.size() > 2 && std::find(words.begin(), words.end(), w) != words.end();
      });
      if (shares) {
        matches += "\n- " + line;
        ++shown;
      }
    }
    std::string answer = std::string(kNotAnAi) + " You asked: \"" + *question + "\". Your notebook holds " +
                         std::to_string(count_of(*corpus, "=== NOTE: ")) + " note(s). " +
                         (matches.empty() ? "No line shares a word with the question." : "Lines sharing words with it:" + matches);
    return {200, Json{{"answer", ai_text(std::move(answer))}}};
  }
  if (path == "/ai/assistant") {
    auto corpus = text_member(body, "corpus", failure);
    auto note = text_member(body, "note", failure);
    auto entities = text_member(body, "entities", failure);
    if (!corpus || !note || !entities) return failure;
    // The loop overwrites this with each user message, so the latest one is quoted; entries of
    // another role or without text content are skipped.
    std::string last = "(nothing yet)";
    if (auto it = body.find("messages"); it != body.end() && it->is_array())
      for (const auto& message : *it)
        if (message.is_object() && message.value("role", "") == "user" && message.contains("content") &&
            message["content"].is_string())
          last = message["content"].get<std::string>();
    std::string reply = std::string(kNotAnAi) + " You wrote: \"" + last + "\". The open note has " +
                        std::to_string(words_of(*note).size()) + " word(s), your notebook " +
                        std::to_string(count_of(*corpus, "=== NOTE: ")) + " note(s), and the CRM summary " +
                        std::to_string(lines_of(*entities).size()) + " line(s).";
    return {200, Json{{"reply", ai_text(std::move(reply))}}};
  }

  // The workspace paths keep state per workspace.
  if (org_id.empty()) return error(400, "Choose a workspace first.");
  Workspace& w = workspace(org_id);

  if (path == "/crm/ingest") {
    // Takes the shape /ai/extract returns: contacts, tasks and deal_signals, where a missing list
    // counts as empty.
    auto it = body.find("entities");
    if (it == body.end() || !it->is_object()) return error(400, "`entities` must be an object.");
    Json created{{"contacts", Json::array()}, {"tasks", Json::array()}, {"deals", Json::array()}};
    std::string first_person;
    for (const auto& c : it->value("contacts", Json::array())) {
      const std::string company = c.value("company", "");
      std::string company_id;
      // Companies are matched by exact name, and a new one is stored at once, so two contacts from
      // "Harbour" in one call share one company. "Harbour Freight Co" is a different name and does
      // not match it.
      for (const auto& existing : w.companies)
        if (!company.empty() && existing.value("name", "") == company) company_id = existing.value("id", "");
      if (!company.empty() && company_id.empty()) {
        company_id = next_id("co");
        w.companies.push_back(Json{{"id", company_id}, {"name", company}});
      }
      Json person{{"id", next_id("pe")}, {"name", c.value("name", "")}, {"title", c.value("role", "")},
                  {"company", company}, {"companyId", company_id}, {"email", c.value("email", "")},
                  {"phone", c.value("phone", "")}};
      // The deals of this call are linked to its first contact, so contacts have to be handled
      // before deals. Without contacts the link stays empty.
      if (first_person.empty()) first_person = person["id"];
      w.people.push_back(person);
      created["contacts"].push_back(person);
    }
    for (const auto& t : it->value("tasks", Json::array())) {
      Json task{{"id", next_id("ta")}, {"title", t.value("title", "")}, {"owner", t.value("owner", "")},
                {"due", t.value("due", "")}};
      // Tasks go into the answer but not into the workspace, unlike people and deals.
      created["tasks"].push_back(task);
    }
    for (const auto& d : it->value("deal_signals", Json::array())) {
      const std::string stage = d.value("stage", "");
      Json deal{{"id", next_id("de")}, {"title", d.value("summary", "")}, {"status", stage.empty() ? "open" : stage},
                {"contactId", first_person}, {"value", d.value("value", "")}};
      w.deals.push_back(deal);
      created["deals"].push_back(deal);
    }
    return {200, Json{{"created", created}}};
  }
  if (path == "/tollwick/draft") {
    if (!body.contains("contact") || !body.contains("dealSignal")) return error(400, "`contact` and `dealSignal` are required.");
    auto notes = text_member(body, "notes", failure);
    auto transcript = text_member(body, "transcript", failure);
    if (!notes || !transcript) return failure;
    // Tested after the members, so a malformed call uses up no draft. Once 20 are counted, further
    // calls get the 402 and the count stays put.
    if (w.drafts >= 20) return error(402, "out_of_credits: this workspace has used its 20 stand-in quote drafts.");
    ++w.drafts;
    // The prefix and number make an id like "quote-12", which fits the /review/ page that main
    // serves.
    const std::string id = next_id("quote");
    const Json& deal = body["dealSignal"];
    const Json& contact = body["contact"];
    return {200, Json{{"quoteId", id},
                      {"reviewUrl", origin_ + "/review/" + id},
                      {"summary", deal.is_object() ? deal.value("summary", "") : ""},
                      {"contactName", contact.is_object() ? contact.value("name", "") : ""},
                      {"note", kNotAnAi}}};
  }
  if (path == "/crm/entities")
    return {200, Json{{"companies", w.companies}, {"people", w.people}, {"deals", w.deals}, {"projects", w.projects}}};
  if (path == "/templates/list") return {200, Json{{"org", w.templates}, {"community", community_templates_}}};
  if (path == "/templates/create") {
    Json t = Json::object();
    // The six members must be present as strings. They may be empty, except that the checks below
    // want a name and one of two visibilities.
    for (const char* key : {"name", "description", "category", "body", "visibility", "authorName"}) {
      auto value = text_member(body, key, failure);
      if (!value) return failure;
      t[key] = *value;
    }
    if (t["name"].get<std::string>().empty()) return error(400, "A template needs a name.");
    const std::string visibility = t["visibility"];
    if (visibility != "org" && visibility != "community") return error(400, "`visibility` must be org or community.");
    // Set after the checks, so a refused template takes no number. "org" stores it in this
    // workspace and "community" in the list the other workspaces see too.
    t["id"] = next_id("tpl");
    t["uses"] = 0;
    (visibility == "org" ? w.templates : community_templates_).push_back(t);
    return {200, Json{{"template", t}}};
  }
  if (path == "/templates/use") {
    auto id = text_member(body, "id", failure);
    if (!id) return failure;
    // The workspace's own templates are searched before the community ones. Going through pointers
    // lets the count be raised in the stored template, and the answer shows the raised count.
    for (Json* list : {&w.templates, &community_templates_})
      for (auto& t : *list)
        if (t.value("id", "") == *id) {
          t["uses"] = t.value("uses", 0) + 1;
          return {200, Json{{"template", t}}};
        }
    return error(404, "Template not found.");
  }
  if (path == "/time/projects") {
    Json projects = Json::array();
    // Indexing a const object needs the key to exist; the projects made in workspace() have both
    // an id and a title.
    for (const auto& p : w.projects) projects.push_back(Json{{"id", p["id"]}, {"title", p["title"]}});
    return {200, Json{{"projects", projects}}};
  }
  // Allows one running timer per person and workspace, so colleagues in a shared workspace do not
  // stop each other's. Workspace ids hold no blank, so the two parts cannot run together.
  const std::string timer_key = *email + " " + org_id;
  // Logging and starting a timer share these checks, and the entry is then completed in different
  // ways.
  if (path == "/time/log" || path == "/time/timer/start") {
    auto project = text_member(body, "projectId", failure);
    auto date = text_member(body, "entryDate", failure);
    auto description = text_member(body, "description", failure);
    if (!project || !date || !description) return failure;
    if (!find_by_id(w.projects, *project)) return error(404, "Project not found.");
    if (!is_iso_date(*date)) return error(400, "`entryDate` must be a date like 2024-05-31.");
    Json entry{{"projectId", *project}, {"entryDate", *date}, {"description", *description}};
    if (path == "/time/log") {
      // The JSON type must be an integer: 1.5 and the string "30" are refused, as are 0 and
      // negative numbers.
      auto minutes = body.find("durationMinutes");
      if (minutes == body.end() || !minutes->is_number_integer() || minutes->get<std::int64_t>() <= 0)
        return error(400, "`durationMinutes` must be a whole number above 0.");
      entry["id"] = next_id("te");
      entry["durationMinutes"] = minutes->get<std::int64_t>();
      w.entries.push_back(entry);
      return {200, Json{{"entry", entry}}};
    }
    // A second start is refused and leaves the running timer as it was.
    if (timers_.count(timer_key)) return error(409, "A timer is already running.");
    entry["id"] = next_id("te");
    entry["startedAt"] = iso_now();
    // startedAt holds whole seconds for display; stop needs this finer value to work out the
    // duration.
    entry["startedMs"] = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
    timers_[timer_key] = entry;
    return {200, Json{{"entry", entry}}};
  }
  if (path == "/time/timer/stop") {
    auto it = timers_.find(timer_key);
    if (it == timers_.end()) return error(409, "No timer is running.");
    // Copied before the erase, which destroys the stored entry that `it` refers to.
    Json entry = it->second;
    timers_.erase(it);
    const auto now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    // Adding half a minute rounds to the nearest one: 89 s gives 119000 / 60000 = 1, and 90 s
    // gives 120000 / 60000 = 2.
    const std::int64_t minutes = (now_ms - entry.value("startedMs", now_ms) + 30000) / 60000;
    // A timer stopped after 10 s would round to 0, so it counts as 1, in line with /time/log,
    // which takes no entry below a minute. This also covers a system clock set back in between.
    entry["durationMinutes"] = std::max<std::int64_t>(1, minutes);
    entry["stoppedAt"] = iso_now();
    w.entries.push_back(entry);
    return {200, Json{{"entry", entry}}};
  }
  if (path == "/time/timer/current") {
    auto it = timers_.find(timer_key);
    // With no timer running the entry is null and the status still 200, so asking is not an error,
    // unlike stopping.
    return {200, Json{{"entry", it == timers_.end() ? Json(nullptr) : it->second}}};
  }
  return error(404, "Unknown path.");
}

}  // namespace standin
