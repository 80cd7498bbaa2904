// Tokens sealed under a key that is missing for a while (key file moved, keyring locked): they read
// as signed out, every account change keeps them as stored, and they sign in again once the key is
// back. Through the real dispatcher against the stand-in service.
#include <gtest/gtest.h>

#include "app/testing/dispatch_harness.h"
#include "platform/token_vault.h"
#include "service/auth_store.h"
#include "service/standin_process.h"
#include "service/test_support.h"

namespace bn::service {
namespace {

using bn::testing::DispatchHarness;
using bn::testing::StandinProcess;
using bn::testing::TempHome;

std::string shown(const Reply& reply) { return reply ? "ok " + *reply : "err " + reply.error(); }

bool signed_in(DispatchHarness& dispatch) {
  return shown(dispatch.call("get_auth")).find(R"("signedIn":true)") != std::string::npos;
}

TEST(SealedTokens, KeptThroughEveryChangeWhileTheirKeyIsMissing) {
  TempHome home;
  StandinProcess standin(BRIMNOTE_STANDIN_PATH);
  ::setenv("BRIMNOTE_API_BASE", standin.base().c_str(), 1);
  DispatchHarness dispatch;
  for (const std::string email : {"ann@acme.io", "bob@acme.io"}) {
    ASSERT_EQ(shown(dispatch.call("brimnote_send_code", R"({"email":")" + email + R"("})")), "ok null");
    ASSERT_TRUE(dispatch.call("brimnote_verify", R"({"email":")" + email + R"(","code":")" + standin.code_for(email) +
                                                     R"("})"));
  }
  const AuthState sealed = load_auth();
  ASSERT_EQ(sealed.accounts.size(), 2u);
  ASSERT_TRUE(signed_in(dispatch));

  // The key goes missing: the key file is no longer where the vault looks.
  const std::string key_home = std::getenv("XDG_CONFIG_HOME");
  ::setenv("XDG_CONFIG_HOME", (home.root() / "elsewhere").c_str(), 1);
  EXPECT_FALSE(signed_in(dispatch));
  EXPECT_EQ(shown(dispatch.call("refresh_session")), "err Not signed in.");
  EXPECT_EQ(shown(dispatch.call("switch_account", R"({"email":"ann@acme.io"})")), "ok null");
  ASSERT_FALSE(sealed.accounts[0].orgs.empty());
  const std::string org = sealed.accounts[0].orgs.back().id;
  EXPECT_EQ(shown(dispatch.call("set_active_org", R"({"orgId":")" + org + R"("})")), "ok null");
  EXPECT_EQ(shown(dispatch.call("switch_account", R"({"email":"bob@acme.io"})")), "ok null");
  EXPECT_EQ(shown(dispatch.call("remove_account", R"({"email":"nobody@acme.io"})")), "ok null");
  EXPECT_EQ(shown(dispatch.call("list_templates")), "err Not signed in.");
  // A third account signs in meanwhile; its token gets a key of its own.
  const std::string carl = "carl@acme.io";
  ASSERT_EQ(shown(dispatch.call("brimnote_send_code", R"({"email":")" + carl + R"("})")), "ok null");
  ASSERT_TRUE(dispatch.call("brimnote_verify", R"({"email":")" + carl + R"(","code":")" + standin.code_for(carl) +
                                                   R"("})"));
  const std::string file = home.read_auth();
  for (const auto& account : sealed.accounts)
    EXPECT_NE(file.find(json::dump(json::Value(account.stored))), std::string::npos)
        << account.email << "'s sealed token is written back as it was: " << file;

  // The key is back: both accounts are signed in again and can call the service.
  ::setenv("XDG_CONFIG_HOME", key_home.c_str(), 1);
  EXPECT_EQ(shown(dispatch.call("switch_account", R"({"email":"ann@acme.io"})")), "ok null");
  EXPECT_TRUE(signed_in(dispatch));
  EXPECT_EQ(load_auth().accounts[0].org_id, org);
  EXPECT_TRUE(dispatch.call("list_templates")) << shown(dispatch.call("list_templates"));
  EXPECT_EQ(shown(dispatch.call("switch_account", R"({"email":"bob@acme.io"})")), "ok null");
  EXPECT_TRUE(signed_in(dispatch));
  EXPECT_EQ(shown(dispatch.call("refresh_session")), "ok null");
  EXPECT_EQ(load_auth().accounts.size(), 3u);
}

}  // namespace
}  // namespace bn::service
