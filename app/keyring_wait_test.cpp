// A desktop keyring that never answers holds up no account command: they answer at once while the
// key is still being looked up, and the stored token is kept. Its own process, so that the vault's
// one keyring lookup is the one made here.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "app/testing/dispatch_harness.h"
#include "platform/token_vault.h"
#include "service/test_support.h"

namespace bn::service {
namespace {

using bn::testing::DispatchHarness;
using bn::testing::TempHome;

TEST(KeyringWait, AccountCommandsNeverWaitForTheKeyring) {
  TempHome home;
  // A session bus that takes connections and never says a word.
  const std::string bus = (home.root() / "bus").string();
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", bus.c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(fd, 16), 0);
  ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + bus).c_str(), 1);

  const std::string sealed = std::string(platform::kProtectedTokenPrefix) +
                             "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
  home.write_auth(R"({"accounts":[{"email":"a@x","token":)" + json::dump(json::Value(sealed)) +
                  R"(,"org_id":"o","orgs":[]},{"email":"b@x","token":"","org_id":"","orgs":[]}]})");

  DispatchHarness dispatch;
  EXPECT_TRUE(dispatch.call("get_auth").value_or("").find(R"("signedIn":false)") != std::string::npos);
  EXPECT_EQ(dispatch.call("switch_account", R"({"email":"b@x"})"), Reply("null"));
  EXPECT_EQ(dispatch.call("set_active_org", R"({"orgId":"o2"})"), Reply("null"));
  EXPECT_EQ(dispatch.call("switch_account", R"({"email":"a@x"})"), Reply("null"));
  EXPECT_EQ(dispatch.call("remove_account", R"({"email":"b@x"})"), Reply("null"));
  // Every command above has answered, and the keyring has still not.
  EXPECT_FALSE(platform::token_keys_ready());
  EXPECT_NE(home.read_auth().find(json::dump(json::Value(sealed))), std::string::npos) << home.read_auth();

  platform::await_token_keys();  // the lookup gives up on its own
  EXPECT_TRUE(platform::token_keys_ready());
  ::close(fd);
}

}  // namespace
}  // namespace bn::service
