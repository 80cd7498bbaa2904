// The service commands against a scripted loopback server: request bodies, how replies become
// results, and signed-out calls that send nothing.
#include <functional>

#include <gtest/gtest.h>

#include "notebook/notebook_commands.h"
#include "service/auth_store.h"
#include "service/service_commands.h"
#include "service/test_support.h"

namespace bn::service {
namespace {

using bn::testing::ScriptedServer;
using bn::testing::TempHome;

// Builds a complete reply. Content-Length counts the bytes of the body, so it must come from the
// same string that is appended, or the client would wait for more or stop short.
std::string http(int status, const std::string& body) {
  return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Type: application/json\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The body starts four bytes after the first blank line begins. The request must therefore hold
// its full header block.
std::string body_of(const std::string& request) { return request.substr(request.find("\r\n\r\n") + 4); }
std::string path_of(const std::string& request) {
  // The path lies between the first two spaces of the request line. In "POST /a HTTP/1.1" it
  // starts at 5, the next space is at 7, and the two characters "/a" are returned.
  const auto start = request.find(' ') + 1;
  return request.substr(start, request.find(' ', start) - start);
}
// The prefix keeps an error apart from a result with the same text.
std::string shown(const Reply& reply) { return reply ? "ok " + *reply : "err " + reply.error(); }

Extraction one_named_contact() {
  Extraction e;
  e.contacts.push_back(ExtractedContact{"Ann", "", "", "", "", ""});
  return e;
}

// Each test gets its own temporary home and server, and starts signed in as ann@x with org "o".
// The commands find both through the environment and auth.json, so nothing is passed to them
// directly.
class ServiceCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("BRIMNOTE_API_BASE", server.base().c_str(), 1);
    AuthState state;
    // No active address is set. Loading picks the account up as the active one, so the calls still
    // count as signed in.
    state.accounts.push_back(Account{"ann@x", "tok", "o", {}});
    save_auth(state);
  }
  void add_note() {
    // A failed ASSERT leaves this helper and not the test that called it, so the test would run on
    // without its note.
    ASSERT_TRUE(notebook::save_note("n1", "Kickoff", R"([{"content":[{"text":"Budget agreed"}]}])"));
  }
  TempHome home;
  ScriptedServer server;
};

TEST_F(ServiceCommands, BodiesAndReplies) {
  add_note();
  // The corpus is held as JSON text, quotes and escapes included, so it can be pasted straight
  // into an expected body. The note's title stands in a marker line, followed by its text and a
  // blank line.
  const std::string corpus = R"("=== NOTE: Kickoff ===\nBudget agreed\n\n")";
  struct Case {
    const char* name;
    // The call is stored and not made here, because the server must be given its reply first.
    std::function<Reply()> call;
    std::string reply;     // what the server answers
    std::string path;      // what the request went to
    std::string body;      // what it carried
    std::string result;    // what the command answered
  };
  // The expected bodies have their keys in byte order and carry the orgId of the signed-in
  // account, which no call passes. The fuse and ask rows show that a missing or non-text member
  // becomes an empty string, while the extract rows show that a reply of the wrong shape is an
  // error. The plain commands return the reply whatever it is.
  const Case cases[] = {
      {"fuse notes", [] { return fuse_notes("s", "t"); }, R"({"notes":"clean"})", "/ai/fuse",
       R"({"orgId":"o","scratch":"s","transcript":"t"})", R"(ok "clean")"},
      {"fuse notes number", [] { return fuse_notes("", ""); }, R"({"notes":5})", "/ai/fuse",
       R"({"orgId":"o","scratch":"","transcript":""})", R"(ok "")"},
      {"fuse notes missing", [] { return fuse_notes("", ""); }, "{}", "/ai/fuse", R"({"orgId":"o","scratch":"","transcript":""})", R"(ok "")"},
      {"fuse notes bare string", [] { return fuse_notes("", ""); }, R"("notes")", "/ai/fuse",
       R"({"orgId":"o","scratch":"","transcript":""})", R"(ok "")"},
      {"extract", [] { return extract_entities("s", "t", "n"); }, R"({"x":1,"contacts":[{"name":"A","extra":true}]})",
       "/ai/extract", R"({"notes":"n","orgId":"o","scratch":"s","transcript":"t"})",
       R"(ok {"contacts":[{"name":"A","role":"","company":"","email":"","phone":"","context":""}],"tasks":[],"deal_signals":[]})"},
      {"extract empty", [] { return extract_entities("", "", ""); }, "{}", "/ai/extract",
       R"({"notes":"","orgId":"o","scratch":"","transcript":""})", R"(ok {"contacts":[],"tasks":[],"deal_signals":[]})"},
      {"extract contacts a string", [] { return extract_entities("", "", ""); }, R"({"contacts":"x"})", "/ai/extract",
       R"({"notes":"","orgId":"o","scratch":"","transcript":""})",
       R"(err bad extraction json: invalid type: string "x", expected a sequence)"},
      {"extract null", [] { return extract_entities("", "", ""); }, "null", "/ai/extract",
       R"({"notes":"","orgId":"o","scratch":"","transcript":""})",
       "err bad extraction json: invalid type: null, expected struct Extraction"},
      {"ask", [] { return ask_notes("why?"); }, R"({"answer":"because"})", "/ai/ask",
       R"({"corpus":)" + corpus + R"(,"orgId":"o","question":"why?"})", R"(ok "because")"},
      {"ask answer null", [] { return ask_notes("q"); }, R"({"answer":null})", "/ai/ask",
       R"({"corpus":)" + corpus + R"(,"orgId":"o","question":"q"})", R"(ok "")"},
      {"assistant", [] { return assistant_turn(nullptr, "note", "ents"); }, R"({"other":1})", "/ai/assistant",
       R"({"corpus":)" + corpus + R"(,"entities":"ents","messages":null,"note":"note","orgId":"o"})", R"(ok {"other":1})"},
      {"send to crm", [] { return send_to_qv(one_named_contact()); }, R"({"created":{"contacts":[1]}})", "/crm/ingest",
       R"({"entities":{"contacts":[{"company":"","context":"","email":"","name":"Ann","phone":"","role":""}],"deal_signals":[],"tasks":[]},"orgId":"o"})",
       R"(ok {"created":{"contacts":[1]}})"},
      {"draft quote", [] { return draft_quote(nullptr, json::Value::object(), "n", "t"); }, "[1,2]", "/tollwick/draft",
       R"({"contact":null,"dealSignal":{},"notes":"n","orgId":"o","transcript":"t"})", "ok [1,2]"},
      {"quote out of credits", [] { return draft_quote(json::Value::object(), json::Value::object(), "", ""); },
       R"({"error":"out_of_credits"})", "/tollwick/draft",
       R"({"contact":{},"dealSignal":{},"notes":"","orgId":"o","transcript":""})", "err out_of_credits"},
      {"entities", [] { return qv_entities(); }, R"("text")", "/crm/entities", R"({"orgId":"o"})", R"(ok "text")"},
      {"list templates", [] { return list_templates(); }, "null", "/templates/list", R"({"orgId":"o"})", "ok null"},
      {"create template", [] { return create_template("N", "", "", "# B", "org", ""); }, "7", "/templates/create",
       R"({"authorName":"","body":"# B","category":"","description":"","name":"N","orgId":"o","visibility":"org"})", "ok 7"},
      {"use template", [] { return use_template("t1"); }, "{}", "/templates/use", R"({"id":"t1","orgId":"o"})", "ok {}"},
      {"time projects", [] { return time_projects(); }, R"({"projects":[]})", "/time/projects", R"({"orgId":"o"})",
       R"(ok {"projects":[]})"},
      {"time log", [] { return time_log("p", "2024-05-31", -5, "d"); }, "{}", "/time/log",
       R"({"description":"d","durationMinutes":-5,"entryDate":"2024-05-31","orgId":"o","projectId":"p"})", "ok {}"},
      {"timer start", [] { return timer_start("p", "2024-05-31", "d"); }, R"({"entry":{}})", "/time/timer/start",
       R"({"description":"d","entryDate":"2024-05-31","orgId":"o","projectId":"p"})", R"(ok {"entry":{}})"},
      {"timer stop", [] { return timer_stop(); }, R"({"entry":{"durationMinutes":3}})", "/time/timer/stop",
       R"({"orgId":"o"})", R"(ok {"entry":{"durationMinutes":3}})"},
      {"timer current", [] { return timer_current(); }, R"({"entry":null})", "/time/timer/current", R"({"orgId":"o"})",
       R"(ok {"entry":null})"},
  };
  for (const auto& c : cases) {
    // Status 402 goes to the row that expects out_of_credits. The rows expecting "err bad
    // extraction json" are served with 200, as their error comes from reading the reply and not
    // from the status.
    server.reply(http(c.result.starts_with("err out") ? 402 : 200, c.reply));
    EXPECT_EQ(shown(c.call()), c.result) << c.name;
    // The server keeps its requests across rows, so the last one belongs to the call just made.
    const auto request = server.requests().back();
    // The fixed prefix is added on the way out; the rows list the part that each command chooses.
    EXPECT_EQ(path_of(request), "/api/v1/brimnote" + c.path) << c.name;
    EXPECT_EQ(body_of(request), c.body) << c.name;
  }
}

// No note is added here. The corpus must still be present as an empty string, and the call must go
// out all the same.
TEST_F(ServiceCommands, EmptyNotebookStillSendsAnEmptyCorpusToTheAssistant) {
  server.reply(http(200, "{}"));
  EXPECT_EQ(shown(assistant_turn(json::Value::array(), "", "")), "ok {}");
  EXPECT_EQ(body_of(server.requests().back()), R"({"corpus":"","entities":"","messages":[],"note":"","orgId":"o"})");
}

// The first four rows lack a usable token and must leave the file alone. The others store it and
// return the reply without it, other members unchanged. The earlier choice B is kept if it is
// still listed. With A and C listed it is cleared, as neither can be picked for the user; with C
// alone, C is chosen.
TEST_F(ServiceCommands, VerifyStoresTheAccountAndKeepsTheTokenFromThePage) {
  struct Case {
    const char* name;
    std::string reply;
    std::string result;
    // Written as the active address, then email/token/org_id/number of orgs for each account.
    // Empty means that the file must not change.
    std::string stored;  // active: email/org_id/orgs ...
  };
  // Starting point for each case: ann@x with workspace B among A and B.
  const Case cases[] = {
      {"no token", R"({"email":"ann@x"})", "err Verification failed.", ""},
      {"empty token", R"({"token":""})", "err Verification failed.", ""},
      {"number token", R"({"token":5})", "err Verification failed.", ""},
      {"not an object", R"(["token"])", "err Verification failed.", ""},
      {"A and B listed keeps B", R"({"token":"t2","orgs":[{"id":"A"},{"id":"B"}],"z":1})",
       R"(ok {"orgs":[{"id":"A"},{"id":"B"}],"z":1})", "ann@x: ann@x/t2/B/2"},
      {"A and C listed clears the choice", R"({"token":"t2","orgs":[{"id":"A"},{"id":"C"}]})",
       R"(ok {"orgs":[{"id":"A"},{"id":"C"}]})", "ann@x: ann@x/t2//2"},
      {"only C listed chooses C", R"({"token":"t2","orgs":[{"id":"C"}]})", R"(ok {"orgs":[{"id":"C"}]})",
       "ann@x: ann@x/t2/C/1"},
      {"reply address in other case is a new account", R"({"token":"t3","email":"ANN@x","orgs":{"id":"A"}})",
       R"(ok {"email":"ANN@x","orgs":{"id":"A"}})", "ANN@x: ann@x/tok/B/2 ANN@x/t3//0"},
  };
  for (const auto& c : cases) {
    // The state is built and saved afresh for each row, since an earlier row may have stored a new
    // token or a second account.
    AuthState state;
    state.active_email = "ann@x";
    state.accounts.push_back(Account{"ann@x", "tok", "B", {Org{"A", "", "", ""}, Org{"B", "", "", ""}}});
    save_auth(state);
    // The text is taken from the file after saving because the token is sealed there and could not
    // be written out by hand.
    const std::string before = home.read_auth();
    server.reply(http(200, c.reply));
    EXPECT_EQ(shown(brimnote_verify("ann@x", "123456")), c.result) << c.name;
    // Unlike the commands in the first table, this request carries no orgId.
    EXPECT_EQ(body_of(server.requests().back()), R"({"code":"123456","email":"ann@x"})") << c.name;
    if (c.stored.empty()) {
      EXPECT_EQ(home.read_auth(), before) << c.name << ": nothing stored";
      continue;
    }
    // Reading back through load_auth opens the sealed tokens, so they can be compared as plain
    // text.
    const AuthState after = load_auth();
    std::string got = after.active_email + ":";
    for (const auto& a : after.accounts)
      got += " " + a.email + "/" + a.token + "/" + a.org_id + "/" + std::to_string(a.orgs.size());
    // In the last row "ANN@x" does not match "ann@x", so a second account is added and made
    // active. Its orgs came as a record, not a list, which gives a count of 0 and no choice, and
    // the first account keeps tok, B and its two orgs.
    EXPECT_EQ(got, c.stored) << c.name;
  }
}

TEST_F(ServiceCommands, SignedOutCallsSendNothing) {
  // SetUp has already saved an account, so the file is removed to sign the test out.
  std::filesystem::remove(home.auth());
  // With a note in place the ask and assistant calls have a corpus to send, so an empty notebook
  // cannot be the reason for their refusal.
  add_note();
  // The sign-in commands brimnote_send_code and brimnote_verify are not in this list. The
  // arguments are empty or null throughout, yet the missing sign-in must be what gets reported.
  const std::function<Reply()> calls[] = {
      [] { return refresh_session(); },
      [] { return fuse_notes("", ""); },
      [] { return extract_entities("", "", ""); },
      [] { return ask_notes("q"); },
      [] { return assistant_turn(nullptr, "", ""); },
      [] { return send_to_qv(Extraction{}); },
      [] { return draft_quote(nullptr, nullptr, "", ""); },
      [] { return qv_entities(); },
      [] { return list_templates(); },
      [] { return create_template("", "", "", "", "", ""); },
      [] { return use_template(""); },
      [] { return time_projects(); },
      [] { return time_log("", "", 0, ""); },
      [] { return timer_start("", "", ""); },
      [] { return timer_stop(); },
      [] { return timer_current(); },
  };
  for (const auto& call : calls) EXPECT_EQ(shown(call()), "err Not signed in.");
  // The error text alone would not show when the refusal happened; an empty request list proves
  // that it came before anything was sent.
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace bn::service
