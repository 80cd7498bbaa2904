// Tokens at rest: sealing, reading back, plain tokens, keys that do not match, and where the key lives.
#include "platform/token_vault.h"

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/files.h"

namespace bn::platform {
namespace {

class TokenVault : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "brimnote-vault-XXXXXX").string();
    root_ = ::mkdtemp(tmpl.data());
    ::setenv("HOME", root_.c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
    if (!std::getenv("BRIMNOTE_TEST_KEYRING")) {
      // No desktop keyring here; one that does not answer must not hold anything up.
      ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (root_ / "no-bus").string()).c_str(), 1);
      ::unsetenv("XDG_RUNTIME_DIR");
    }
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  std::filesystem::path root_;
};

TEST_F(TokenVault, SealsAndOpens) {
  const std::string plain = "tok-\xC3\xA9 with blanks ";
  const std::string sealed = protect_token(plain);
  EXPECT_TRUE(sealed.starts_with(kProtectedTokenPrefix));
  EXPECT_EQ(sealed.find("tok-"), std::string::npos);
  EXPECT_NE(protect_token(plain), sealed) << "each sealing uses a fresh nonce";
  EXPECT_EQ(unprotect_token(sealed), plain);
  EXPECT_EQ(protect_token(""), "");
  EXPECT_EQ(unprotect_token(""), "");
}

TEST_F(TokenVault, PlainTokensReadAsThemselves) {
  for (const char* plain : {"abc", "bnvault1:abc", "eyJhbGciOi.eyJzdWIi.sig", " x "})
    EXPECT_EQ(unprotect_token(plain), plain) << plain;
}

TEST_F(TokenVault, WhatCannotBeOpenedReadsEmpty) {
  std::string sealed = protect_token("secret");
  std::string tampered = sealed;
  tampered[tampered.size() - 3] = tampered[tampered.size() - 3] == 'A' ? 'B' : 'A';
  const std::string cases[] = {tampered, std::string(kProtectedTokenPrefix) + "not base64!",
                               std::string(kProtectedTokenPrefix), std::string(kProtectedTokenPrefix) + "AAAA"};
  for (const auto& c : cases) EXPECT_EQ(unprotect_token(c), "") << c;

  // Another user's key.
  ::setenv("XDG_CONFIG_HOME", (root_ / "someone-else").c_str(), 1);
  EXPECT_EQ(unprotect_token(sealed), "");
}

TEST_F(TokenVault, KeyFileIsPrivateAndOutsideTheDataFolder) {
  const std::string sealed = protect_token("secret");
  const std::filesystem::path key = token_key_file_path();
  EXPECT_EQ(key, root_ / ".config" / "quorvane-brimnote" / "token.key");
  struct stat st{};
  ASSERT_EQ(::stat(key.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(key.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(read_file(key).value_or("").size(), 45u);  // base64 of 32 bytes and a line break

  ::setenv("XDG_CONFIG_HOME", (root_ / "cfg").c_str(), 1);
  EXPECT_EQ(token_key_file_path(), root_ / "cfg" / "quorvane-brimnote" / "token.key");
}

TEST_F(TokenVault, DamagedKeyFileIsKeptAsideAndReplaced) {
  ::setenv("XDG_CONFIG_HOME", (root_ / "damaged").c_str(), 1);
  const std::filesystem::path key = token_key_file_path();
  std::filesystem::create_directories(key.parent_path());
  ASSERT_TRUE(write_file_atomic(key, "short\n", 0600));
  const std::string sealed = protect_token("secret");
  EXPECT_EQ(unprotect_token(sealed), "secret");
  EXPECT_EQ(read_file(key).value_or("").size(), 45u);
  int kept = 0;
  for (const auto& entry : std::filesystem::directory_iterator(key.parent_path()))
    kept += entry.path().filename().string().starts_with("token.key.damaged-");
  EXPECT_EQ(kept, 1);
}

// Run by ctest inside a private session bus with an unlocked keyring (see service/CMakeLists.txt).
TEST_F(TokenVault, KeyringKeepsTheKey) {
  if (!std::getenv("BRIMNOTE_TEST_KEYRING")) GTEST_SKIP() << "needs a private session bus with a keyring";
  const std::string sealed = protect_token("secret");
  EXPECT_EQ(unprotect_token(sealed), "secret");
  EXPECT_FALSE(std::filesystem::exists(token_key_file_path())) << "the keyring holds the key, no file is written";
}

}  // namespace
}  // namespace bn::platform
