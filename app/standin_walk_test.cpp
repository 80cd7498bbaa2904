// End to end through the real dispatcher against the loopback stand-in of the service: the sign-in
// walk and each of the 18 service commands once.
#include <gtest/gtest.h>

#include "app/testing/dispatch_harness.h"
#include "service/auth_store.h"
#include "service/standin_process.h"
#include "service/test_support.h"

namespace bn::service {
namespace {

using bn::testing::DispatchHarness;
using bn::testing::StandinProcess;
using bn::testing::TempHome;

// The success answer of a command that has nothing to return: the JSON text null, not an empty
// string.
const Reply kNull("null");

// Turns a failed reply into an object with an "error" member, so a test can look fields up without
// first checking for success, and the service's message shows up in the failure output.
json::Value value_of(const Reply& reply) {
  if (!reply) return json::Value{{"error", reply.error()}};
  return json::Value::parse(*reply);
}

class StandinWalk : public ::testing::Test {
 protected:
  // The dispatcher already exists when this runs, so the address only has to be set before the
  // first command that calls the service.
  void SetUp() override { ::setenv("BRIMNOTE_API_BASE", standin.base().c_str(), 1); }

  // Sends a code, reads it from the stand-in's output and verifies it.
  Reply sign_in(const std::string& email) {
    // The quoted form brings its own quotation marks, so the JSON pieces around it have none,
    // unlike those around the code below.
    const std::string quoted = json::quote(email);
    EXPECT_EQ(d.call("brimnote_send_code", R"({"email":)" + quoted + "}"), kNull);
    const std::string code = standin.code_for(email);
    // Not an ASSERT, because those return without a value and cannot be used in a function that
    // returns a Reply.
    EXPECT_EQ(code.size(), 6u);
    return d.call("brimnote_verify", R"({"email":)" + quoted + R"(,"code":")" + code + R"("})");
  }

  TempHome home;
  StandinProcess standin{BRIMNOTE_STANDIN_PATH};
  DispatchHarness d;
};

// One continuous walk: each step relies on the accounts and the workspace choice left by the steps
// before it.
TEST_F(StandinWalk, SignInChooseSwitchRemoveSignOut) {
  EXPECT_EQ(d.call("brimnote_send_code", R"({"email":"ann+teams@acme.io"})"), kNull);
  // Seven characters, while issued codes have six, so this can never match the real one by chance.
  EXPECT_EQ(d.call("brimnote_verify", R"({"email":"ann+teams@acme.io","code":"000000x"})"),
            Reply(std::unexpected("Invalid or expired code.")));
  // Neither asking for a code nor failing to verify one may create the auth file.
  EXPECT_FALSE(std::filesystem::exists(home.auth()));

  // Several workspaces: none is chosen yet; the token never reaches the page.
  EXPECT_EQ(sign_in("ann+teams@acme.io"),
            Reply(R"({"email":"ann+teams@acme.io","orgs":[{"id":"ws-acme","name":"Acme team","role":"owner","slug":"acme"},)"
                  R"({"id":"ws-acme-sales","name":"Acme sales","role":"member","slug":"acme-sales"},)"
                  R"({"id":"ws-acme-support","name":"Acme support","role":"viewer","slug":"acme-support"}]})"));
  EXPECT_EQ(home.read_auth().find("standin."), std::string::npos) << "the token is protected in the file";
  auto auth = value_of(d.call("get_auth"));
  EXPECT_EQ(auth["signedIn"], true);
  // Being signed in and having a workspace are separate states; with three to choose from, the
  // second waits for set_active_org.
  EXPECT_EQ(auth["hasOrg"], false);
  EXPECT_EQ(auth["orgs"].size(), 3u);

  EXPECT_EQ(d.call("set_active_org", R"({"orgId":"ws-acme-sales"})"), kNull);
  EXPECT_EQ(d.call("refresh_session"), kNull);
  auth = value_of(d.call("get_auth"));
  // Only the id was sent, so the name comes from the stored workspace list, and the choice has
  // survived the refresh in between.
  EXPECT_EQ(auth["orgName"], "Acme sales");

  // A second account with one workspace: chosen at once, and it becomes active.
  EXPECT_EQ(sign_in("bob@harbour.io"),
            Reply(R"({"email":"bob@harbour.io","orgs":[{"id":"ws-harbour","name":"Harbour team","role":"owner","slug":"harbour"}]})"));
  auth = value_of(d.call("get_auth"));
  EXPECT_EQ(auth["email"], "bob@harbour.io");
  EXPECT_EQ(auth["orgId"], "ws-harbour");
  EXPECT_EQ(auth["accounts"].size(), 2u);

  EXPECT_EQ(d.call("switch_account", R"({"email":"ann+teams@acme.io"})"), kNull);
  auth = value_of(d.call("get_auth"));
  EXPECT_EQ(auth["email"], "ann+teams@acme.io");
  EXPECT_EQ(auth["orgId"], "ws-acme-sales");  // the account's own choice comes back with it
  EXPECT_EQ(value_of(d.call("timer_current"))["entry"], nullptr);

  // Bob is not active here, so removing him must leave ann active.
  EXPECT_EQ(d.call("remove_account", R"({"email":"bob@harbour.io"})"), kNull);
  auth = value_of(d.call("get_auth"));
  EXPECT_EQ(auth["accounts"].size(), 1u);
  EXPECT_EQ(auth["email"], "ann+teams@acme.io");

  // Ann is the last account, so after logout nothing remains to be stored and the file itself is
  // gone.
  EXPECT_EQ(d.call("logout"), kNull);
  EXPECT_FALSE(std::filesystem::exists(home.auth()));
  EXPECT_EQ(value_of(d.call("get_auth"))["signedIn"], false);
  EXPECT_EQ(d.call("fuse_notes", R"({"scratch":"","transcript":""})"), Reply(std::unexpected("Not signed in.")));
}

TEST_F(StandinWalk, RefreshAppliesToTheAccountThatSigned) {
  // The session reply is held back until the accounts have changed while it is on its way.
  StandinProcess held(BRIMNOTE_STANDIN_PATH, {"--hold", "/auth/session"});
  ::setenv("BRIMNOTE_API_BASE", held.base().c_str(), 1);
  const auto sign_in_held = [&](const std::string& email) {
    EXPECT_EQ(d.call("brimnote_send_code", R"({"email":")" + email + R"("})"), kNull);
    return d.call("brimnote_verify", R"({"email":")" + email + R"(","code":")" + held.code_for(email) + R"("})");
  };
  ASSERT_TRUE(sign_in_held("ann+teams@acme.io"));
  ASSERT_EQ(d.call("set_active_org", R"({"orgId":"ws-acme-sales"})"), kNull);
  ASSERT_TRUE(sign_in_held("bob@harbour.io"));
  AuthState state = load_auth();
  // Bob signed in second, so he is index 1. Emptying his workspaces in the file makes the refresh
  // visible: his count can only go from 0 back to 1 through the held reply.
  state.accounts[1].orgs.clear();
  state.accounts[1].org_id = "";
  save_auth(state);
  const auto shown = [] {
    std::string out = load_auth().active_email + ":";
    for (const auto& a : load_auth().accounts) out += " " + a.email + "/" + a.org_id + "/" + std::to_string(a.orgs.size());
    return out;
  };

  // Signed by bob; ann becomes active before the reply arrives: bob gets the workspaces.
  std::promise<Reply> first;
  // Uses start because call would block on an answer that cannot come before the release below.
  d.start("refresh_session", "{}", [&](Reply r) { first.set_value(std::move(r)); });
  ASSERT_TRUE(held.wait_held("/auth/session", 1));
  EXPECT_EQ(d.call("switch_account", R"({"email":"ann+teams@acme.io"})"), kNull);
  held.release("/auth/session");
  EXPECT_EQ(first.get_future().get(), kNull);
  EXPECT_EQ(shown(), "ann+teams@acme.io: ann+teams@acme.io/ws-acme-sales/3 bob@harbour.io/ws-harbour/1");

  // Signed by ann, who is removed before the reply arrives: nothing is stored.
  std::promise<Reply> second;
  d.start("refresh_session", "{}", [&](Reply r) { second.set_value(std::move(r)); });
  ASSERT_TRUE(held.wait_held("/auth/session", 2));
  EXPECT_EQ(d.call("remove_account", R"({"email":"ann+teams@acme.io"})"), kNull);
  held.release("/auth/session");
  // The refresh still answers with success although the account it was for no longer exists.
  EXPECT_EQ(second.get_future().get(), kNull);
  // Ann was active, so her removal also hands the active place to bob.
  EXPECT_EQ(shown(), "bob@harbour.io: bob@harbour.io/ws-harbour/1");
}

// Later calls feed on earlier ones: the extracted entities go to send_to_qv, the saved note is
// searched and counted, and template and project ids come from previous replies.
TEST_F(StandinWalk, EveryServiceCommandOnce) {
  // Without notes, ask_notes answers from the core, signed in or not.
  EXPECT_EQ(d.call("ask_notes", R"({"query":"budget?"})"),
            Reply("\"You don't have any notes with content yet \u2014 capture a meeting and fuse it first.\""));
  ASSERT_TRUE(sign_in("ann@acme.io"));
  EXPECT_EQ(d.call("refresh_session"), kNull);

  // The transcript heading counts words: "we agreed the budget" gives 4.
  EXPECT_EQ(d.call("fuse_notes", R"({"scratch":"budget agreed","transcript":"we agreed the budget"})"),
            Reply(R"("## Meeting notes\n\n_Stand-in service: this text is assembled from your input, not written by an AI._\n\n)"
                  R"(### Your notes\nbudget agreed\n\n### Transcript (4 words)\nwe agreed the budget\n")"));

  const Reply extracted = d.call("extract_entities",
                                 R"({"scratch":"TODO: send pricing","transcript":"Mail dana@harbour.io about $5000","notes":""})");
  EXPECT_EQ(extracted,
            Reply(R"({"contacts":[{"name":"Dana","role":"","company":"Harbour","email":"dana@harbour.io","phone":"",)"
                  R"("context":"Mail dana@harbour.io about $5000"}],"tasks":[{"title":"send pricing","owner":"","due":""}],)"
                  R"("deal_signals":[{"summary":"Mail dana@harbour.io about $5000","value":"$5000","stage":"discovery"}]})"));

  // The blocks argument is a string that itself holds JSON, hence the escaped inner quotes.
  EXPECT_EQ(d.call("save_note", R"({"id":"n1","title":"Kickoff","blocks":"[{\"content\":[{\"text\":\"The budget is fine\"}]}]"})").has_value(), true);
  const auto answer = value_of(d.call("ask_notes", R"({"query":"What about the budget?"})"));
  ASSERT_TRUE(answer.is_string()) << answer;
  EXPECT_NE(answer.get<std::string>().find("not written by an AI"), std::string::npos);
  EXPECT_NE(answer.get<std::string>().find("Lines sharing words with it:\n- The budget is fine"), std::string::npos) << answer;

  // The expected counts follow from the input: "two words" is 2, the notebook holds only n1, and
  // the escaped newline in "a\nb" makes 2 lines.
  const auto turn = value_of(d.call("assistant_turn",
                                    R"({"messages":[{"role":"user","content":"hello"}],"note":"two words","entities":"a\nb"})"));
  EXPECT_NE(turn.value("reply", "").find("You wrote: \"hello\". The open note has 2 word(s), your notebook 1 note(s), "
                                         "and the CRM summary 2 line(s)."),
            std::string::npos)
      << turn;

  // The reply is already JSON, so it is inserted unquoted as an object.
  const auto sent = value_of(d.call("send_to_qv", "{\"entities\":" + extracted.value() + "}"));
  ASSERT_EQ(sent["created"]["contacts"].size(), 1u) << sent;
  EXPECT_EQ(sent["created"]["contacts"][0]["email"], "dana@harbour.io");

  const auto quote = value_of(d.call("draft_quote",
                                     R"({"contact":{"name":"Dana"},"dealSignal":{"summary":"Rollout"},"notes":"","transcript":""})"));
  // Only the start of the address is compared, as the part after "quote-" is not fixed here.
  EXPECT_TRUE(quote.value("reviewUrl", "").starts_with(standin.base() + "/review/quote-")) << quote;

  const auto entities = value_of(d.call("qv_entities"));
  ASSERT_TRUE(entities["companies"].is_array()) << entities;
  EXPECT_EQ(entities["people"].size(), 2u);  // the seeded person and Dana

  // Starting from an empty list proves that the single template found later is the one created
  // below.
  EXPECT_EQ(value_of(d.call("list_templates"))["org"], json::Value::array());
  const auto created = value_of(d.call("create_template",
                                       R"({"name":"Standup","description":"","category":"","body":"# Standup","visibility":"org","authorName":""})"));
  // A missing id reads as empty, so the next check stops the test before it is used.
  const std::string template_id = created["template"].value("id", "");
  ASSERT_FALSE(template_id.empty()) << created;
  EXPECT_EQ(value_of(d.call("use_template", R"({"id":")" + template_id + R"("})"))["template"]["uses"], 1);
  const auto templates = value_of(d.call("list_templates"));
  ASSERT_EQ(templates["org"].size(), 1u);
  EXPECT_EQ(templates["org"][0]["body"], "# Standup");
  EXPECT_EQ(d.call("use_template", R"({"id":"nope"})"), Reply(std::unexpected("Template not found.")));

  const auto projects = value_of(d.call("time_projects"))["projects"];
  ASSERT_FALSE(projects.empty());
  const std::string project = projects[0]["id"];
  const auto logged = value_of(d.call("time_log", R"({"projectId":")" + project +
                                                      R"(","entryDate":"2024-05-31","durationMinutes":90,"description":"Kickoff"})"));
  EXPECT_EQ(logged["entry"]["durationMinutes"], 90);
  // The fraction is refused while the arguments are read, so the made-up project id "p" plays no
  // part in the error.
  EXPECT_EQ(d.call("time_log", R"({"projectId":"p","entryDate":"2024-05-31","durationMinutes":2.5,"description":""})"),
            Reply(std::unexpected("invalid args `durationMinutes` for command `time_log`: invalid type: floating point `2.5`, expected i64")));

  EXPECT_EQ(value_of(d.call("timer_current"))["entry"], nullptr);
  const auto started = value_of(d.call("timer_start", R"({"projectId":")" + project +
                                                          R"(","entryDate":"2024-05-31","description":"Call"})"));
  EXPECT_EQ(started["entry"]["description"], "Call");
  EXPECT_EQ(value_of(d.call("timer_current"))["entry"]["id"], started["entry"]["id"]);
  const auto stopped = value_of(d.call("timer_stop"));
  // The timer is stopped moments after it started, yet one minute is logged, not zero.
  EXPECT_EQ(stopped["entry"]["durationMinutes"], 1);
  // The first stop ended the timer, so a second is an error, not a repeated success.
  EXPECT_EQ(d.call("timer_stop"), Reply(std::unexpected("No timer is running.")));
}

}  // namespace
}  // namespace bn::service
