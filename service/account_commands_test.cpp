// The five account commands over auth.json.
#include <csignal>

#include <gtest/gtest.h>
#include <sys/resource.h>

#include "service/auth_store.h"
#include "service/service_commands.h"
#include "service/test_support.h"

namespace bn::service {
namespace {

using bn::testing::TempHome;

// What a command answers when it worked and has no data: the JSON text null, which is a success
// value and not an error.
const Reply kNull("null");

class AccountCommands : public ::testing::Test {
 protected:
  // Two accounts: ann (active, workspace o1 of o1/o2) and bob (signed out, no workspace).
  void store_two() {
    // ann comes first and has a token; bob's empty token is what makes him signed out. The order
    // matters, since the first remaining account takes over when the active one is removed.
    AuthState state;
    state.active_email = "ann@x";
    state.accounts = {Account{"ann@x", "tok-a", "o1", {Org{"o1", "One", "one", "owner"}, Org{"o2", "Two", "two", "member"}}},
                      Account{"bob@x", "", "", {}}};
    save_auth(state);
  }
  // Reads the stored file, not a reply. After store_two it gives "ann@x: ann@x/o1 bob@x/": the
  // active email, then each account with its workspace.
  std::string emails() {
    std::string out = load_auth().active_email + ":";
    for (const auto& a : load_auth().accounts) out += " " + a.email + "/" + a.org_id;
    return out;
  }
  TempHome home;
};

TEST_F(AccountCommands, GetAuthSummaries) {
  EXPECT_EQ(get_auth(), Reply(R"({"accounts":[],"email":"","hasOrg":false,"keyring":"","orgId":"","orgName":"","orgs":[],"signedIn":false})"));
  store_two();
  EXPECT_EQ(get_auth(),
            Reply(R"({"accounts":[{"active":true,"email":"ann@x","locked":false,"orgId":"o1","orgs":[{"id":"o1","name":"One","role":"owner","slug":"one"},{"id":"o2","name":"Two","role":"member","slug":"two"}]},)"
                  R"({"active":false,"email":"bob@x","locked":false,"orgId":"","orgs":[]}],"email":"ann@x","hasOrg":true,"keyring":"","orgId":"o1","orgName":"One",)"
                  R"("orgs":[{"id":"o1","name":"One","role":"owner","slug":"one"},{"id":"o2","name":"Two","role":"member","slug":"two"}],"signedIn":true})"));
  // The page gets to know that ann is signed in, but not the token itself.
  EXPECT_EQ(get_auth().value().find("tok-a"), std::string::npos);

  struct Case {
    const char* name;
    std::string file;
    std::string summary;
  };
  // The files are written by hand with members left out, which read as empty. In the last case "z"
  // matches no account, so the first one, "a", counts as active; the flag is set by comparing
  // emails, so its twin gets it as well.
  const Case cases[] = {
      {"signed out account still described", R"({"accounts":[{"email":"b@x","org_id":"o"}]})",
       R"({"accounts":[{"active":true,"email":"b@x","locked":false,"orgId":"o","orgs":[]}],"email":"b@x","hasOrg":true,"keyring":"","orgId":"o","orgName":"","orgs":[],"signedIn":false})"},
      {"empty org id matches an org with empty id", R"({"accounts":[{"email":"b@x","token":"t","orgs":[{"name":"Blank"}]}]})",
       R"({"accounts":[{"active":true,"email":"b@x","locked":false,"orgId":"","orgs":[{"id":"","name":"Blank","role":"","slug":""}]}],"email":"b@x","hasOrg":false,"keyring":"","orgId":"","orgName":"Blank","orgs":[{"id":"","name":"Blank","role":"","slug":""}],"signedIn":true})"},
      {"active naming nobody: first, twins both active", R"({"active_email":"z","accounts":[{"email":"a"},{"email":"b"},{"email":"a"}]})",
       R"({"accounts":[{"active":true,"email":"a","locked":false,"orgId":"","orgs":[]},{"active":false,"email":"b","locked":false,"orgId":"","orgs":[]},{"active":true,"email":"a","locked":false,"orgId":"","orgs":[]}],"email":"a","hasOrg":false,"keyring":"","orgId":"","orgName":"","orgs":[],"signedIn":false})"},
  };
  for (const auto& c : cases) {
    home.write_auth(c.file);
    EXPECT_EQ(get_auth(), Reply(c.summary)) << c.name;
    EXPECT_EQ(home.read_auth(), c.file) << c.name << ": get_auth never writes";
  }
}

TEST_F(AccountCommands, SetActiveOrg) {
  EXPECT_EQ(set_active_org("o1"), Reply(std::unexpected("Not signed in.")));
  // A refused change must not create the file either.
  EXPECT_FALSE(std::filesystem::exists(home.auth()));
  store_two();
  // The id is stored without a look at the account's own list of workspaces.
  EXPECT_EQ(set_active_org("not-listed"), kNull);
  EXPECT_EQ(emails(), "ann@x: ann@x/not-listed bob@x/");
  EXPECT_EQ(set_active_org(""), kNull);
  EXPECT_NE(get_auth().value().find(R"("hasOrg":false)"), std::string::npos);

  home.write_auth(R"({"accounts":[{"email":"a@x","token":"t"},{"email":"b@x"}]})");
  EXPECT_EQ(set_active_org("o9"), kNull);
  EXPECT_EQ(emails(), "a@x: a@x/o9 b@x/");
  // The file named no active account. The change went to the first one, and the save wrote its
  // email down.
  EXPECT_NE(home.read_auth().find(R"("active_email":"a@x")"), std::string::npos);
}

TEST_F(AccountCommands, SwitchAccount) {
  store_two();
  // Emails are compared exactly, with upper and lower case kept apart.
  EXPECT_EQ(switch_account("Bob@x"), Reply(std::unexpected("Account not found.")));
  EXPECT_EQ(switch_account("bob@x"), kNull);
  EXPECT_EQ(emails(), "bob@x: ann@x/o1 bob@x/");
  EXPECT_EQ(switch_account("ann@x"), kNull);
  EXPECT_EQ(emails(), "ann@x: ann@x/o1 bob@x/");  // each account keeps its workspace
  EXPECT_EQ(switch_account("ann@x"), kNull);
}

TEST_F(AccountCommands, RemoveAccountAndLogout) {
  store_two();
  EXPECT_EQ(remove_account("bob@x"), kNull);
  EXPECT_EQ(emails(), "ann@x: ann@x/o1");
  store_two();
  // The active account goes, so the first remaining one becomes active, even though bob is signed
  // out.
  EXPECT_EQ(remove_account("ann@x"), kNull);
  EXPECT_EQ(emails(), "bob@x: bob@x/");
  // Removing an unknown email is no error, unlike switching to one.
  EXPECT_EQ(remove_account("nobody@x"), kNull);
  EXPECT_EQ(emails(), "bob@x: bob@x/");
  EXPECT_EQ(remove_account("bob@x"), kNull);
  // When no account remains, the file is deleted instead of being saved with an empty list.
  EXPECT_FALSE(std::filesystem::exists(home.auth()));

  home.write_auth(R"({"api_base":"https://b","active_email":"z@x","accounts":[{"email":"a@x"},{"email":"b@x"},{"email":"a@x"}]})");
  EXPECT_EQ(logout(), kNull);  // removes the first account (and its twin); active_email stays
  // "z@x" matched nobody, so logout took the first account, a@x, as the active one. The stored
  // name changes just when it equals the removed email, so "z@x" stays and b@x is next by the same
  // fallback.
  EXPECT_EQ(emails(), "z@x: b@x/");
  EXPECT_EQ(load_auth().api_base, "https://b");
  EXPECT_EQ(logout(), kNull);
  EXPECT_FALSE(std::filesystem::exists(home.auth()));
  EXPECT_EQ(logout(), kNull);
  EXPECT_FALSE(std::filesystem::exists(home.auth()));

  home.write_auth(R"({"api_base":"https://b"})");
  EXPECT_EQ(remove_account("x"), kNull);
  // The file goes although it held a service address: what decides is that no accounts are left.
  EXPECT_FALSE(std::filesystem::exists(home.auth()));
}

// No file may grow past a few bytes while it lives, as on a full disk: a write fails with "File too
// large" (and no signal ends the process).
class FullDisk {
 public:
  FullDisk() {
    ::getrlimit(RLIMIT_FSIZE, &old_);
    // Going over the limit raises SIGXFSZ, which ends a process by default. Ignored, it lets the
    // write fail with EFBIG, whose text the test expects.
    old_signal_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit tiny = old_;
    // Just the soft limit is lowered. The hard one stays, so that the destructor can raise it
    // again without special rights.
    tiny.rlim_cur = 8;
    ::setrlimit(RLIMIT_FSIZE, &tiny);
  }
  // The limit is lifted before the signal's old handling returns, so no write in between can end
  // the process.
  ~FullDisk() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, old_signal_);
  }

 private:
  rlimit old_{};
  void (*old_signal_)(int) = nullptr;
};

TEST_F(AccountCommands, AWriteThatFailsIsAnsweredAndChangesNothing) {
  store_two();
  // Kept as raw text, so the comparison below would also notice a partly written or reordered
  // file.
  const std::string stored = home.read_auth();
  const std::string failed = "Could not save the accounts: File too large";
  {
    FullDisk full;
    EXPECT_EQ(set_active_org("o2"), Reply(std::unexpected(failed)));
    EXPECT_EQ(switch_account("bob@x"), Reply(std::unexpected(failed)));
    EXPECT_EQ(remove_account("bob@x"), Reply(std::unexpected(failed)));
    EXPECT_EQ(logout(), Reply(std::unexpected(failed)));  // bob would remain: a save
    // Refusals come before any write.
    EXPECT_EQ(switch_account("nobody@x"), Reply(std::unexpected("Account not found.")));
  }
  EXPECT_EQ(home.read_auth(), stored);
  EXPECT_EQ(emails(), "ann@x: ann@x/o1 bob@x/");
  // The failed saves must not leave their temporary files behind.
  for (const auto& entry : std::filesystem::directory_iterator(home.data()))
    EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos) << entry.path();

  // The same commands once the disk takes writes again.
  EXPECT_EQ(set_active_org("o2"), kNull);
  EXPECT_EQ(remove_account("bob@x"), kNull);
  // Both changes are there, so the failed attempts did not block later saves.
  EXPECT_EQ(emails(), "ann@x: ann@x/o2");
}

}  // namespace
}  // namespace bn::service
