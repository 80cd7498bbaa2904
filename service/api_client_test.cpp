// The service client against a scripted loopback server: replies, error texts and the exact bytes
// of each request.
#include "service/api_client.h"

#include <gtest/gtest.h>

#include "service/auth_store.h"
#include "service/service_commands.h"
#include "service/test_support.h"

namespace bn::service {
namespace {

using bn::testing::ScriptedServer;
using bn::testing::TempHome;

// Each test gets a fixture of its own: home and server exist before SetUp, which points the
// environment at that server. A test may change the variable freely, since the next SetUp sets it
// again.
class ApiClient : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv("BRIMNOTE_API_BASE", server.base().c_str(), 1); }

  // Replaces the whole auth.json with one active account. api_base stays empty, so the address
  // from the environment still applies; the account's stored form is empty too, so save_auth
  // protects the token as a new one.
  void sign_in(const std::string& token = "tok-1", const std::string& org_id = "org-9") {
    AuthState state;
    state.active_email = "ann@example.com";
    state.accounts.push_back(Account{"ann@example.com", token, org_id, {}});
    save_auth(state);
  }

  // The prefix keeps a JSON reply and an error apart even when their texts agree.
  std::string result(const Result<json::Value>& reply) {
    return reply ? "ok " + json::dump(*reply) : "err " + reply.error();
  }

  TempHome home;
  ScriptedServer server;
};

struct ReplyCase {
  const char* name;
  std::string raw;       // the whole reply as sent
  std::string expected;  // "ok <json>" or "err <text>"
};

// Builds a whole reply. The reason phrase is "Whatever" for every status, so an expected "401
// Unauthorized" has to come from the number, not from the status line. Content-Length counts
// bytes, which keeps bodies with NULs or broken UTF-8 whole.
std::string http(int status, const std::string& body, const std::string& content_type = "application/json") {
  std::string raw = "HTTP/1.1 " + std::to_string(status) + " Whatever\r\n";
  if (!content_type.empty()) raw += "Content-Type: " + content_type + "\r\n";
  return raw + "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

std::string repeat(std::string_view piece, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += piece;
  return out;
}

TEST_F(ApiClient, RepliesBecomeValuesOrErrorTexts) {
  // A web page instead of JSON: the error quotes its first characters, cut between characters.
  const std::string page = "<html>" + repeat("\xC3\xA9", 40000) + repeat("<p>wifi</p>\n", 1000);
  // The limit counts characters, not bytes: 6 for "<html>" and 294 two-byte letters make 300
  // characters in 594 bytes. The page itself has 6 + 80000 + 12000 = 92006 bytes, the number
  // quoted after the ellipsis.
  const std::string page_start = "<html>" + repeat("\xC3\xA9", kRawExcerptChars - 6);
  // 3 + 297 characters meet the limit exactly, so neither ellipsis nor byte count may follow.
  const std::string exact = "<b>" + repeat("x", kRawExcerptChars - 3);
  // The length is given because the text holds NULs, at which a plain C string would end: a 2-byte
  // mark and 9 characters of 2 bytes make 20.
  const std::string utf16le("\xFF\xFE{\0\"\0a\0\"\0:\0\"\0\xE9\0\"\0}\0", 20);
  const std::string utf16be("\xFE\xFF\0{\0\"\0a\0\"\0:\0\"\0\xE9\0\"\0}", 20);
  // On a success status the body must parse as JSON. On the others the `error` member is the text
  // only when it is a string in an object, even an empty one; a number, null, an array or a web
  // page falls back to the status text. The truncated reply announces 40 bytes and sends 6, so 34
  // are missing. A byte order mark decides the encoding before the charset does.
  const ReplyCase cases[] = {
      {"object", http(200, R"({"b":1,"a":[true,null]})"), R"(ok {"a":[true,null],"b":1})"},
      {"null body", http(200, "null"), "ok null"},
      {"created", http(201, R"("done")"), R"(ok "done")"},
      {"empty body", http(200, ""), "err parse failed: EOF while parsing a value at line 1 column 0; raw: "},
      {"html on success", http(200, "<p>hi</p>", "text/html"),
       "err parse failed: expected value at line 1 column 1; raw: <p>hi</p>"},
      {"long page on success", http(200, page, "text/html"),
       "err parse failed: expected value at line 1 column 1; raw: " + page_start + "\xE2\x80\xA6 (" +
           std::to_string(page.size()) + " bytes in all)"},
      {"page of exactly the quoted length", http(200, exact, "text/html"),
       "err parse failed: expected value at line 1 column 1; raw: " + exact},
      {"error string", http(401, R"({"error":"Session expired."})"), "err Session expired."},
      {"error number", http(401, R"({"error":5})"), "err 401 Unauthorized"},
      {"empty error", http(400, R"({"error":""})"), "err "},
      {"error null", http(403, R"({"error":null})"), "err 403 Forbidden"},
      {"error in array", http(500, R"([{"error":"x"}])"), "err 500 Internal Server Error"},
      {"html error page", http(502, "<html>bad gateway</html>", "text/html"), "err 502 Bad Gateway"},
      {"unknown status", http(599, "{}"), "err 599 <unknown status code>"},
      {"error as plain text type", http(500, R"({"error":"quota"})", "text/plain"), "err quota"},
      {"redirect not followed", "HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:1/x\r\nContent-Length: 0\r\n\r\n",
       "err 302 Found"},
      {"truncated body", "HTTP/1.1 200 OK\r\nContent-Length: 40\r\n\r\n{\"a\":1", "err transfer closed with 34 bytes remaining to read"},
      {"latin-1 charset", http(200, "{\"a\":\"caf\xE9\"}", "application/json; charset=ISO-8859-1"),
       "ok {\"a\":\"caf\xC3\xA9\"}"},
      {"quoted charset", http(200, "{\"a\":\"\xE9\"}", "application/json; charset=\"windows-1252\""),
       "ok {\"a\":\"\xC3\xA9\"}"},
      {"unknown charset is utf-8", http(200, "{\"a\":\"\xC3\xA9\"}", "application/json; charset=x-nothing"),
       "ok {\"a\":\"\xC3\xA9\"}"},
      {"invalid utf-8 replaced", http(200, "{\"a\":\"\xFF\"}"), "ok {\"a\":\"\xEF\xBF\xBD\"}"},
      {"utf-8 bom", http(200, "\xEF\xBB\xBF{\"a\":1}"), R"(ok {"a":1})"},
      {"utf-16le bom", http(200, utf16le), "ok {\"a\":\"\xC3\xA9\"}"},
      {"utf-16be bom beats charset", http(200, utf16be, "application/json; charset=utf-8"), "ok {\"a\":\"\xC3\xA9\"}"},
  };
  for (const auto& c : cases) {
    // api_post blocks until the exchange is over, so the reply has to be in place before the call.
    server.reply(c.raw);
    EXPECT_EQ(result(api_post("/ai/fuse", json::Value::object(), false)), c.expected) << c.name;
  }
  EXPECT_EQ(server.requests().size(), std::size(cases));  // one request each, no redirect followed
}

// The whole request is compared, so an added, missing or reordered header fails the test. The
// recorded Host line is expected to hold the word PORT in place of the server's number.
TEST_F(ApiClient, AuthenticatedRequestBytesAreExact) {
  sign_in("tok-1 ", "org-9");  // a trailing blank is part of the token
  server.reply(http(200, R"({"notes":"clean"})"));
  EXPECT_EQ(fuse_notes("my scratch", "the transcript"), Reply(R"("clean")"));
  // orgId is not among the arguments of fuse_notes: it comes from the signed-in account, and the
  // keys go out sorted.
  const std::string body = R"({"orgId":"org-9","scratch":"my scratch","transcript":"the transcript"})";
  EXPECT_EQ(server.last_request(),
            "POST /api/v1/brimnote/ai/fuse HTTP/1.1\r\n"
            "Host: 127.0.0.1:PORT\r\n"
            "Accept: */*\r\n"
            "authorization: Bearer tok-1 \r\n"
            "content-type: application/json\r\n"
            "Content-Length: " + std::to_string(body.size()) + "\r\n"
            "\r\n" + body);
}

// An account is signed in on purpose: its token and workspace must stay out of the request
// although they are at hand.
TEST_F(ApiClient, UnauthenticatedRequestCarriesNoTokenNorWorkspace) {
  sign_in();
  server.reply(http(200, "{}"));
  // The address goes out as typed, with its capitals and trailing blank.
  EXPECT_EQ(brimnote_send_code("Ann@Example.com "), Reply("null"));
  const std::string body = R"({"email":"Ann@Example.com "})";
  EXPECT_EQ(server.last_request(),
            "POST /api/v1/brimnote/auth/send-code HTTP/1.1\r\n"
            "Host: 127.0.0.1:PORT\r\n"
            "Accept: */*\r\n"
            "content-type: application/json\r\n"
            "Content-Length: " + std::to_string(body.size()) + "\r\n"
            "\r\n" + body);
}

std::string body_of(const std::string& request) { return request.substr(request.find("\r\n\r\n") + 4); }

// orgId is added when the call is authenticated, a workspace is chosen and the body is an object
// without that key. A key already there stays, whatever its value, so null is not taken for
// absent.
TEST_F(ApiClient, WorkspaceIdIsAddedOnlyWhereItBelongs) {
  struct Case {
    const char* name;
    std::string org_id;
    json::Value body;
    bool authenticated;
    std::string sent;
  };
  const Case cases[] = {
      {"empty object", "org-9", json::Value::object(), true, R"({"orgId":"org-9"})"},
      {"orgId null kept", "org-9", json::Value{{"orgId", nullptr}}, true, R"({"orgId":null})"},
      {"orgId number kept", "org-9", json::Value{{"orgId", 7}}, true, R"({"orgId":7})"},
      {"no workspace chosen", "", json::Value{{"b", 1}}, true, R"({"b":1})"},
      {"not an object", "org-9", json::Value::array({1, 2}), true, "[1,2]"},
      {"unauthenticated", "org-9", json::Value::object(), false, "{}"},
      {"sorted with orgId", "o",
       json::Value{{"transcript", "t"}, {"scratch", "s"}, {"notes", "n"}}, true,
       R"({"notes":"n","orgId":"o","scratch":"s","transcript":"t"})"},
  };
  for (const auto& c : cases) {
    sign_in("tok", c.org_id);
    server.reply(http(200, "{}"));
    ASSERT_TRUE(api_post("/x", c.body, c.authenticated)) << c.name;
    EXPECT_EQ(body_of(server.last_request()), c.sent) << c.name;
  }
}

TEST_F(ApiClient, NotSignedInSendsNothing) {
  EXPECT_EQ(result(api_post("/ai/fuse", json::Value::object(), true)), "err Not signed in.");
  // The active account has no token while another has one: the other is not tried.
  AuthState state;
  state.active_email = "b@x";
  // b@x matches active_email and is chosen before its token is looked at; the first account is the
  // fallback only when no e-mail matches.
  state.accounts = {Account{"a@x", "tok-a", "", {}}, Account{"b@x", "", "", {}}};
  save_auth(state);
  EXPECT_EQ(result(api_post("/ai/fuse", json::Value::object(), true)), "err Not signed in.");
  // An empty base still answers "Not signed in." first.
  ::setenv("BRIMNOTE_API_BASE", "", 1);
  std::filesystem::remove(home.auth());
  // With the file gone the state loads empty. The missing account is noticed before the empty
  // address, which would give a "request failed" text.
  EXPECT_EQ(result(api_post("/ai/fuse", json::Value::object(), true)), "err Not signed in.");
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(ApiClient, ActiveEmailNamingNoAccountSignsWithTheFirst) {
  AuthState state;
  state.active_email = "gone@x";
  state.accounts = {Account{"a@x", "tok-a", "", {}}, Account{"b@x", "tok-b", "", {}}};
  save_auth(state);
  server.reply(http(200, "{}"));
  std::string signer;
  ASSERT_TRUE(api_post("/auth/session", json::Value::object(), true, &signer));
  EXPECT_NE(server.last_request().find("authorization: Bearer tok-a\r\n"), std::string::npos);
  // The signer is the account really used, not the active_email that matched nothing.
  EXPECT_EQ(signer, "a@x");
}

TEST_F(ApiClient, UnsafeRequestsFailBeforeAnyTraffic) {
  struct Case {
    const char* name;
    std::string base;
    std::string token;
    std::string expected;
  };
  const std::string https_only =
      "err request failed: the service address must use https (plain http only to this computer)";
  // Where an address could lead back to this computer it carries the scripted server's port, so a
  // request let through by mistake would show in requests(). A line break in the token would end
  // the authorization line and start another header.
  const Case cases[] = {
      {"plain http to another host", "http://192.0.2.7:8080", "tok", https_only},
      {"plain http to a name", "http://api.example.org", "tok", https_only},
      {"localhost with a trailing dot goes through DNS", "http://localhost.:" + std::to_string(server.port()), "tok",
       https_only},
      {"a name under localhost", "http://app.localhost:" + std::to_string(server.port()), "tok", https_only},
      {"v4-mapped address", "http://[::ffff:127.0.0.1]:" + std::to_string(server.port()), "tok", https_only},
      {"other scheme", "ftp://127.0.0.1", "tok", https_only},
      {"token with a line break", server.base(), "tok\r\nX-Evil: 1", "err request failed: the stored token cannot be sent in a header"},
      {"token with a tab", server.base(), "to\tk", "err request failed: the stored token cannot be sent in a header"},
  };
  for (const auto& c : cases) {
    ::setenv("BRIMNOTE_API_BASE", c.base.c_str(), 1);
    // The saved state has no api_base, so the case's address in the environment is the one used.
    sign_in(c.token);
    EXPECT_EQ(result(api_post("/ai/fuse", json::Value::object(), true)), c.expected) << c.name;
  }
  ::setenv("BRIMNOTE_API_BASE", "", 1);
  // Unauthenticated, so the token left from the last case, which would fail too, plays no part.
  auto empty = api_post("/auth/send-code", json::Value::object(), false);
  ASSERT_FALSE(empty);
  EXPECT_TRUE(empty.error().starts_with("request failed: ")) << empty.error();
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(ApiClient, BaseIsTrimmedAndStoredBaseWins) {
  server.reply(http(200, "{}"));
  ::setenv("BRIMNOTE_API_BASE", (server.base() + "///").c_str(), 1);
  ASSERT_TRUE(api_post("/auth/send-code", json::Value::object(), false));
  EXPECT_TRUE(server.last_request().starts_with("POST /api/v1/brimnote/auth/send-code HTTP/1.1\r\n"));

  // A stored api_base wins over the environment and keeps its own path.
  ::setenv("BRIMNOTE_API_BASE", "https://unused.invalid", 1);
  AuthState state;
  // The stored base ends in a slash: "/v2/" and "/api/v1/brimnote" have to join with a single one.
  state.api_base = "http://localhost:" + std::to_string(server.port()) + "/v2/";
  save_auth(state);
  // resolve_api_base gives the base back with its last slash, so the trimming belongs to api_post.
  EXPECT_EQ(resolve_api_base(), state.api_base);
  server.reply(http(200, "{}"));
  ASSERT_TRUE(api_post("/auth/send-code", json::Value::object(), false));
  EXPECT_TRUE(server.last_request().starts_with("POST /v2/api/v1/brimnote/auth/send-code HTTP/1.1\r\n"));

  // An empty api_base does not.
  state.api_base = "";
  save_auth(state);
  EXPECT_EQ(resolve_api_base(), "https://unused.invalid");
  ::unsetenv("BRIMNOTE_API_BASE");
  EXPECT_EQ(resolve_api_base(), BRIMNOTE_API_BASE_DEFAULT);
}

TEST_F(ApiClient, RepliesOverSixtyFourMebibytesFail) {
  const std::string too_large = "err request failed: the service's reply is larger than 64 MiB";
  // Announced: refused from the headers alone (only a few bytes follow them).
  server.reply("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 1073741824\r\n\r\n[1,2,3]");
  EXPECT_EQ(result(api_post("/auth/send-code", json::Value::object(), false)), too_large);
  // Chunked, one chunk past the limit: [ then 64 MiB of blanks then ].
  std::string chunked = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n1\r\n[\r\n";
  const std::string blanks(1 << 20, ' ');
  // Each chunk is 1 MiB, 100000 in hexadecimal. 64 of them are 67108864 bytes, so with the opening
  // bracket the body is one byte over before the closing one arrives. There is no Content-Length,
  // so the limit has to be kept by counting.
  for (int i = 0; i < 64; ++i) chunked += "100000\r\n" + blanks + "\r\n";
  chunked += "1\r\n]\r\n0\r\n\r\n";
  server.reply(chunked);
  EXPECT_EQ(result(api_post("/auth/send-code", json::Value::object(), false)), too_large);
  // Exactly at the limit it is read and parsed.
  server.reply(http(200, "[" + std::string((64 << 20) - 2, ' ') + "]"));
  EXPECT_EQ(result(api_post("/auth/send-code", json::Value::object(), false)), "ok []");

}

TEST_F(ApiClient, ClosedPortIsARequestFailure) {
  int port = 0;
  {
    // The inner scope destroys this server, which leaves a port number that was just in use and
    // has no listener any more.
    ScriptedServer gone;
    port = gone.port();
  }
  ::setenv("BRIMNOTE_API_BASE", ("http://127.0.0.1:" + std::to_string(port)).c_str(), 1);
  auto reply = api_post("/auth/send-code", json::Value::object(), false);
  ASSERT_FALSE(reply);
  EXPECT_TRUE(reply.error().starts_with("request failed: Failed to connect to 127.0.0.1 port " + std::to_string(port)))
      << reply.error();
  EXPECT_NE(reply.error().find("Couldn't connect to server"), std::string::npos) << reply.error();
}

}  // namespace
}  // namespace bn::service
