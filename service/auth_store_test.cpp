// auth.json: the reading rules, the older single-account form, tokens at rest and safe replacement.
#include "service/auth_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/token_vault.h"
#include "service/service_commands.h"
#include "service/test_support.h"

namespace bn::service {
namespace {

using bn::testing::TempHome;

// The loaded state in a compact form that shows every member.
std::string shown(const AuthState& s) {
  // An org or account member that is empty still leaves its separators, so "(,,,r)" is an org that
  // has a role and nothing else.
  std::string out = "base=" + s.api_base + " active=" + s.active_email + " [";
  for (const auto& a : s.accounts) {
    out += "{" + a.email + "|" + a.token + "|" + a.org_id + "|";
    for (const auto& o : a.orgs) out += "(" + o.id + "," + o.name + "," + o.slug + "," + o.role + ")";
    out += "}";
  }
  // The three older top-level members are run together after "legacy=", so a text that ends there
  // proves that all three are empty.
  return out + "] legacy=" + s.token + s.org_id + s.email;
}

// A refused file, a missing file and an empty record all load as this same text, so a row
// expecting it shows that nothing was taken over, not why.
const std::string kEmpty = "base= active= [] legacy=";

// Each row writes its text as auth.json, loads it and compares the whole state. One bad member
// refuses the entire file: in "null orgs" the account is lost along with its list. An older
// top-level token becomes an account, but only when no accounts are listed; beside a listed a@x,
// the token "old" is dropped.
TEST(AuthStore, ReadingTable) {
  TempHome home;
  struct Case {
    const char* name;
    std::string file;
    std::string loaded;
  };
  const Case cases[] = {
      {"full object",
       R"({"api_base":"https://b","active_email":"a@x","accounts":[{"email":"a@x","token":"t","org_id":"o","orgs":[{"id":"o","name":"N","slug":"s","role":"r"}]}],"token":"","org_id":"","email":""})",
       "base=https://b active=a@x [{a@x|t|o|(o,N,s,r)}] legacy="},
      {"members in any order, missing ones empty", R"({"accounts":[{"orgs":[{"role":"r"}],"email":"a@x"}]})",
       "base= active=a@x [{a@x|||(,,,r)}] legacy="},
      {"older form moved", R"({"token":"t","org_id":"o","email":"e@x"})", "base= active=e@x [{e@x|t|o|}] legacy="},
      {"older form without token", R"({"email":"e@x","org_id":"o"})", kEmpty},
      {"older form beside accounts is dropped", R"({"accounts":[{"email":"a@x","token":"t"}],"token":"old","email":"e@x"})",
       "base= active=a@x [{a@x|t||}] legacy="},
      {"older token without email", R"({"token":"t"})", "base= active= [{|t||}] legacy="},
      {"active email naming nobody is kept", R"({"active_email":"z@x","accounts":[{"email":"a@x"}]})",
       "base= active=z@x [{a@x|||}] legacy="},
      {"unknown members skipped, even repeated", R"({"x":1,"x":{"y":null},"accounts":[{"email":"a@x","extra":[1]}]})",
       "base= active=a@x [{a@x|||}] legacy="},
      {"array form", R"(["https://b","a@x",[["a@x","t","o",[["o","N"]]]]])", "base=https://b active=a@x [{a@x|t|o|(o,N,,)}] legacy="},
      {"empty array", "[]", kEmpty},
      {"surrounding blanks", " \t\r\n{\"api_base\":\"b\"}\n ", "base=b active= [] legacy="},
      {"escapes", R"({"api_base":"\u00e9\/\n"})", "base=\xC3\xA9/\n active= [] legacy="},
      {"duplicate member", R"({"active_email":"a","active_email":"b"})", kEmpty},
      {"duplicate member inside an account", R"({"accounts":[{"email":"a","email":"b"}]})", kEmpty},
      {"null text", R"({"api_base":null})", kEmpty},
      {"null list", R"({"accounts":null})", kEmpty},
      {"null orgs", R"({"accounts":[{"orgs":null}]})", kEmpty},
      {"number as text", R"({"accounts":[{"email":"a","token":5}]})", kEmpty},
      {"org not a record", R"({"accounts":[{"orgs":["o"]}]})", kEmpty},
      {"array form too long", R"(["","",[],"","","","x"])", kEmpty},
      {"byte-order mark", "\xEF\xBB\xBF{}", kEmpty},
      {"trailing characters", "{} x", kEmpty},
      {"invalid utf-8", "{\"api_base\":\"\xFF\"}", kEmpty},
      {"not a record", R"("text")", kEmpty},
      {"empty file", "", kEmpty},
  };
  for (const auto& c : cases) {
    home.write_auth(c.file);
    EXPECT_EQ(shown(load_auth()), c.loaded) << c.name;
    // The bytes must be unchanged even for rows where the older form was moved into an account:
    // that move exists in memory until something saves the state.
    EXPECT_EQ(home.read_auth(), c.file) << c.name << ": loading never writes";
  }
  // The last row left an empty file behind. Removing it checks that an absent file loads as the
  // same empty state.
  std::filesystem::remove(home.auth());
  EXPECT_EQ(shown(load_auth()), kEmpty);
}

TEST(AuthStore, WritesCompactDeclaredOrder) {
  AuthState state;
  state.active_email = "a@x";
  state.accounts.push_back(Account{"a@x", "t", "o", {Org{"1", "N/\xC3\xA9\n\x01", "s", "r"}}});
  // The token appears here as plain "t", while the next test finds it sealed on disk after
  // save_auth. Sealing is therefore not part of what write_auth_state returns.
  EXPECT_EQ(write_auth_state(state),
            "{\"api_base\":\"\",\"active_email\":\"a@x\",\"accounts\":[{\"email\":\"a@x\",\"token\":\"t\",\"org_id\":\"o\","
            "\"orgs\":[{\"id\":\"1\",\"name\":\"N/\xC3\xA9\\n\\u0001\",\"slug\":\"s\",\"role\":\"r\"}]}],"
            "\"token\":\"\",\"org_id\":\"\",\"email\":\"\"}");
}

TEST(AuthStore, TokensAreProtectedInTheFileAndReadBack) {
  TempHome home;
  home.write_auth(R"({"token":"plain-old","email":"e@x"})");
  AuthState state = load_auth();
  ASSERT_EQ(state.accounts.size(), 1u);
  EXPECT_EQ(state.accounts[0].token, "plain-old");  // a plain token in an older file still reads
  // This account has no token, so the saved file must show one sealed token and one that is still
  // the empty string.
  state.accounts.push_back(Account{"b@x", "", "", {}});
  platform::await_token_keys();  // an old plain token is sealed once the keyring has answered (none here)
  save_auth(state);

  const std::string file = home.read_auth();
  EXPECT_EQ(file.find("plain-old"), std::string::npos) << file;
  EXPECT_NE(file.find("\"token\":\"\\u0001bnvault1:"), std::string::npos) << file;
  EXPECT_NE(file.find("{\"email\":\"b@x\",\"token\":\"\","), std::string::npos) << "an empty token stays empty";
  // The older members are still written, but empty, and the file ends at the closing brace with no
  // newline after it.
  EXPECT_TRUE(file.ends_with("\"token\":\"\",\"org_id\":\"\",\"email\":\"\"}"));
  EXPECT_EQ(shown(load_auth()), "base= active=e@x [{e@x|plain-old||}{b@x|||}] legacy=");

  struct stat st{};
  ASSERT_EQ(::stat(home.auth().c_str(), &st), 0);
  // st_mode also holds the file type, so the mask keeps the permission bits alone: read and write
  // for the owner, nothing for others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(platform::token_key_file_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The key lives outside the data directory, so a copy of that directory holds sealed tokens
  // without the key that opens them.
  EXPECT_FALSE(platform::token_key_file_path().starts_with(home.data().string()));
}

TEST(AuthStore, TokenThatCannotBeOpenedReadsAsSignedOut) {
  TempHome home;
  AuthState state;
  state.accounts.push_back(Account{"a@x", "secret", "o", {}});
  // The token is sealed under the current configuration directory's key. The save has to come
  // before XDG_CONFIG_HOME changes, or the later load would find the matching key.
  save_auth(state);
  // Another user's key: the token cannot be opened and the account shows as signed out.
  ::setenv("XDG_CONFIG_HOME", (home.root() / "other-user").c_str(), 1);
  // Only the token is blanked; the address and the chosen org survive. The state was saved without
  // an active address, and loading filled in a@x.
  EXPECT_EQ(shown(load_auth()), "base= active=a@x [{a@x||o|}] legacy=");
  // The account stays listed and active while signedIn is false, so an account in the list does
  // not by itself mean signed in.
  EXPECT_EQ(get_auth().value_or(""),
            R"({"accounts":[{"active":true,"email":"a@x","locked":false,"orgId":"o","orgs":[]}],"email":"a@x","hasOrg":true,"keyring":"","orgId":"o","orgName":"","orgs":[],"signedIn":false})");
}

TEST(AuthStore, DamagedFileIsSetAsideBeforeItIsReplacedOrDeleted) {
  TempHome home;
  // The account in this text is well formed. The null api_base alone makes the loader refuse the
  // file, so there is something worth keeping in it.
  const std::string damaged = R"({"accounts":[{"email":"a@x","token":"t"}],"api_base":null})";
  home.write_auth(damaged);
  EXPECT_EQ(get_auth().value_or(""),
            R"({"accounts":[],"email":"","hasOrg":false,"keyring":"","orgId":"","orgName":"","orgs":[],"signedIn":false})");
  // With no account loaded the command fails before it writes, and the damaged file must still be
  // in place afterwards.
  EXPECT_EQ(set_active_org("o"), Reply(std::unexpected("Not signed in.")));
  EXPECT_EQ(home.read_auth(), damaged);

  EXPECT_EQ(logout(), Reply("null"));
  EXPECT_FALSE(std::filesystem::exists(home.auth()));
  int kept = 0;
  for (const auto& entry : std::filesystem::directory_iterator(home.data()))
    if (entry.path().filename().string().starts_with("auth.json.damaged-")) {
      ++kept;
      EXPECT_EQ(read_file(entry.path()).value_or(""), damaged);
    }
  // Exactly one copy is expected: the reads and the failed set_active_org before the logout must
  // not have set the file aside too.
  EXPECT_EQ(kept, 1);
}

// Unlike the auth.json loader, parse_orgs refuses nothing. An element that is not a record yields
// an org with empty members and keeps its place, and a number as id reads as empty while the name
// and role beside it are kept.
TEST(AuthStore, ParseOrgs) {
  const auto orgs_of = [](const char* text) {
    const json::Value value = json::Value::parse(text);
    std::string out;
    for (const auto& o : parse_orgs(&value)) out += "(" + o.id + "," + o.name + "," + o.slug + "," + o.role + ")";
    return out;
  };
  EXPECT_EQ(orgs_of(R"([{"id":"a","name":"A"},"text",{"id":5,"name":"B","role":"r"}])"), "(a,A,,)(,,,)(,B,,r)");
  EXPECT_EQ(orgs_of(R"([{"id":"a","slug":"s","role":"owner","extra":1}])"), "(a,,s,owner)");
  // Anything but a list gives no orgs, even a single org record that was not wrapped in a list.
  for (const char* other : {R"({"id":"a"})", "null", R"("a")", "3", "true", "[]"}) EXPECT_EQ(orgs_of(other), "") << other;
  EXPECT_TRUE(parse_orgs(nullptr).empty());
}

}  // namespace
}  // namespace bn::service
