// Tokens at rest: sealing, reading back, plain tokens, keys that do not match, and where the key lives.
#include "platform/token_vault.h"

#include <cstdlib>
#include <filesystem>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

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

int damaged_copies(const std::filesystem::path& key) {
  int kept = 0;
  for (const auto& entry : std::filesystem::directory_iterator(key.parent_path()))
    kept += entry.path().filename().string().starts_with("token.key.damaged-");
  return kept;
}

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
  EXPECT_EQ(damaged_copies(key), 1);
}

// A damaged key file is moved aside only by a copy that holds the lock every copy takes to make a
// key: reading it, or trying to make a key while another copy holds that lock, leaves it in place,
// since the other copy may be about to publish its good key there.
TEST_F(TokenVault, DamagedKeyFileMovesOnlyUnderTheSharedLock) {
  ::setenv("XDG_CONFIG_HOME", (root_ / "held").c_str(), 1);
  const std::filesystem::path key = token_key_file_path();
  std::filesystem::create_directories(key.parent_path());
  ASSERT_TRUE(write_file_atomic(key, "short\n", 0600));
  const std::string other_copy = std::string(kProtectedTokenPrefix) + std::string(80, 'A');  // no key here opens it

  const std::string lock_path = key.string() + ".lock";
  const int held = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);  // another copy is making a key
  EXPECT_EQ(unprotect_token(other_copy), "");
  EXPECT_EQ(try_protect_token("secret"), std::nullopt);
  EXPECT_EQ(read_file(key).value_or(""), "short\n");
  EXPECT_EQ(damaged_copies(key), 0);

  ::close(held);
  const std::string sealed = protect_token("secret");
  EXPECT_EQ(unprotect_token(sealed), "secret");
  EXPECT_EQ(read_file(key).value_or("").size(), 45u);
  EXPECT_EQ(damaged_copies(key), 1);
}

TEST_F(TokenVault, KeyFileTemporariesOfAKilledCopyAreSwept) {
  const std::filesystem::path key = token_key_file_path();
  const auto folder = key.parent_path();
  std::filesystem::create_directories(folder);
  const auto plant = [&](const std::string& name) {
    EXPECT_TRUE(write_file_atomic(folder / name, "AAAA\n", 0600));
    return folder / name;
  };
  const auto left = plant(".token.key.tmp-AAAAAAAAAAAA");
  const auto busy = plant(".token.key.tmp-BBBBBBBBBBBB");
  const auto alike = plant(".token.key.tmp-short");
  const auto kept = plant("token.key");
  const int writer = ::open(busy.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(::flock(writer, LOCK_EX), 0);  // another copy is writing it
  sweep_token_key_leftovers();
  ::close(writer);
  EXPECT_FALSE(std::filesystem::exists(left));
  for (const auto& stays : {busy, alike, kept}) EXPECT_TRUE(std::filesystem::exists(stays)) << stays;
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
