/*
 * Runs the update check and install end to end against a loopback HTTPS server. Programs and
 * packages are small shell scripts that print a version line, so a test can run whatever file ends
 * up in place and read which version it is. The fixture publishes a package, its signature and a
 * manifest; a test then changes one part, or the settings, and calls check or install. Most
 * outcomes are judged by the program's bytes and by an exact listing of its folder, which also
 * shows leftover files.
 */
#include "platform/updater.h"

#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <future>

#include "base/json.h"
#include "base/temp_files.h"

#include "platform/process_run.h"
#include "platform/testing/update_fixtures.h"

namespace bn::update {
namespace {

using testing::listing;
using testing::LoopbackHttps;
using testing::MinisignKey;
using testing::slurp;
using testing::spit;
using testing::TempFolder;
namespace fs = std::filesystem;

// The script ignores its arguments, so `--version` and any other call get the same line. An
// `answer` that differs from the manifest's version makes a package that starts but fails the
// version comparison.
std::string script(const std::string& answer) { return "#!/bin/sh\necho 'Quorvane Brimnote " + answer + "'\n"; }

// Fills in a single platform, linux-x86_64. The version given here is just the manifest's claim;
// the signed one stands in the signature's trusted comment, so tests can make the two disagree.
std::string manifest(const std::string& version, const std::string& url, const std::string& signature) {
  json::Ordered m;
  m["version"] = version;
  m["notes"] = "Better notes";
  m["platforms"]["linux-x86_64"] = {{"url", url}, {"signature", signature}};
  return m.dump();
}

// A program that does not start gives its error as text instead of a version, so the comparison in
// the calling test fails and prints the reason.
std::string version_of(const fs::path& exe) {
  auto out = process::run({exe, {"--version"}, std::nullopt, std::chrono::seconds(5), 4096});
  return out ? out->out : "(did not start: " + out.error() + ")";
}

// A running "0.2.3" in a folder of its own, a server, a key, and a package for "0.3.0".
class UpdaterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    target_ = app_dir_.path() / "quorvane-brimnote";
    spit(target_, script("0.2.3"));
    // version_of runs this file, so it needs the execute bit.
    fs::permissions(target_, fs::perms(0755));
    settings_.endpoint = server_.url("/downloads/latest.json");
    settings_.pubkey = key_.pubkey_base64();
    settings_.ca_file = server_.ca_file();
    settings_.current_version = "0.2.3";
    settings_.self_test_limit = std::chrono::milliseconds(3000);
    publish("0.3.0", script("0.3.0"), "version:0.3.0 platform:linux-x86_64");
  }

  // Serves `bytes` as the package and a manifest naming `version`, signed with `trusted_comment`.
  void publish(const std::string& version, const std::string& bytes, const std::string& trusted_comment,
               const MinisignKey* signer = nullptr, bool legacy = false) {
    // The file to sign lies in work_, not in app_dir_, so that the exact listings of the program's
    // folder show just what an install leaves there.
    const fs::path file = work_.path() / "package";
    spit(file, bytes);
    // Without `signer` the key is the one whose public half is in settings_. The signature is kept
    // so that a test can serve a changed manifest around it.
    signature_ = (signer ? *signer : key_).sign(file, trusted_comment, legacy);
    server_.put("/pkg", bytes);
    server_.put("/downloads/latest.json", manifest(version, server_.url("/pkg"), signature_));
  }

  Result<std::optional<AvailableUpdate>> check() { return check_for_update(settings_); }
  // Installs what a check has just found. A failed check and an empty result both come back as
  // errors, so a refusal test also fails on a wrong message if its package was never offered.
  Status install(std::function<Status(InstallStep)> hook = {}) {
    auto found = check();
    if (!found) return fail(found.error());
    if (!*found) return fail("(no update found)");
    return install_update(settings_, **found, InstallOptions{target_, std::nullopt, std::move(hook)});
  }
  // The error is matched as a part of the text, the folder as a whole: a leftover temporary file
  // or a kept `.old` copy fails the listing. A failed ASSERT here ends just this helper, and the
  // calling test goes on.
  void expect_untouched(const Status& result, const char* error, const std::string& context) {
    ASSERT_FALSE(result) << context;
    EXPECT_NE(result.error().find(error), std::string::npos) << context << " -> " << result.error();
    EXPECT_EQ(slurp(target_), script("0.2.3")) << context;
    EXPECT_EQ(listing(app_dir_.path()), std::set<std::string>{"quorvane-brimnote"}) << context;
  }

  TempFolder app_dir_{"updater-app"}, work_{"updater-work"};
  LoopbackHttps server_;
  MinisignKey key_;
  UpdaterSettings settings_;
  fs::path target_;
  std::string signature_;
};

// The result has two layers: an error when the check failed, and an empty optional when it worked
// but nothing newer is offered. A same or older version must give the second.
TEST_F(UpdaterTest, CheckReportsOnlyNewerVersions) {
  auto found = check();
  ASSERT_TRUE(found) << found.error();
  ASSERT_TRUE(*found);
  EXPECT_EQ((*found)->version, "0.3.0");
  // The manifest has no date, so the page gets null, and its notes are passed on as `body`.
  EXPECT_EQ(update_json(**found), R"({"version":"0.3.0","currentVersion":"0.2.3","date":null,"body":"Better notes"})");
  for (const char* same_or_older : {"0.2.3", "0.2.2", "0.1.9"}) {
    server_.put("/downloads/latest.json", manifest(same_or_older, server_.url("/pkg"), signature_));
    found = check();
    ASSERT_TRUE(found) << found.error();
    EXPECT_FALSE(*found) << same_or_older;
  }
  EXPECT_EQ(server_.hits("/pkg"), 0);  // a check downloads no package
}

TEST_F(UpdaterTest, CheckFailures) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    const char* error;
  };
  // The lambdas hold references to the fixture and run one at a time in the loop below, so a case
  // changes nothing before its turn.
  const Case cases[] = {
      {"no manifest", [&] { settings_.endpoint = server_.url("/nothing.json"); }, "status 404"},
      {"oversized manifest", [&] { server_.put("/downloads/latest.json", "{\"pad\":\"" + std::string(70000, 'x') + "\"}"); },
       "too large"},
      {"malformed manifest", [&] { server_.put("/downloads/latest.json", "{\"version\":"); }, "not valid JSON"},
      {"no package for this platform",
       [&] { server_.put("/downloads/latest.json", R"({"version":"0.3.0","platforms":{"darwin-aarch64":{"url":"https://x/y","signature":"s"}}})"); },
       "nothing for linux-x86_64"},
      {"untrusted certificate", [&] { settings_.ca_file.clear(); }, "certificate"},
      {"plain http", [&] { settings_.endpoint = "http://127.0.0.1:" + std::to_string(server_.port()) + "/downloads/latest.json"; },
       "not https"},
      {"redirect to plain http",
       [&] {
         // The first request still goes to an https address and passes that check. The refusal
         // comes from the transfer when it is sent on to http, hence the different error text.
         server_.redirect("/downloads/latest.json", "http://127.0.0.1:" + std::to_string(server_.port()) + "/x.json");
       },
       "Protocol \"http\" not supported"},
  };
  for (const auto& c : cases) {
    const UpdaterSettings saved = settings_;
    c.arrange();
    auto found = check();
    ASSERT_FALSE(found) << c.name;
    EXPECT_NE(found.error().find(c.error), std::string::npos) << c.name << " -> " << found.error();
    // A case may have changed the settings, the redirect or the served manifest, so all three are
    // put back before the next one.
    settings_ = saved;
    server_.redirect("/downloads/latest.json", "");
    publish("0.3.0", script("0.3.0"), "version:0.3.0 platform:linux-x86_64");
  }
}

TEST_F(UpdaterTest, InstallsAVerifiedNewerVersion) {
  // minisign signs either the file itself (legacy) or a hash of it, and an install has to accept
  // both forms.
  for (bool legacy : {false, true}) {
    // The first round leaves 0.3.0 in place and 0.2.3 as `.old`. Both are reset, so the second
    // round cannot pass on the first one's files.
    spit(target_, script("0.2.3"));
    fs::remove(target_.string() + ".old");
    publish("0.3.0", script("0.3.0"), "timestamp:1 version:0.3.0 platform:linux-x86_64", nullptr, legacy);
    auto done = install();
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(version_of(target_), "Quorvane Brimnote 0.3.0\n");
    EXPECT_EQ(version_of(target_.string() + ".old"), "Quorvane Brimnote 0.2.3\n");
    EXPECT_EQ(listing(app_dir_.path()), (std::set<std::string>{"quorvane-brimnote", "quorvane-brimnote.old"}));
  }
}

TEST_F(UpdaterTest, RefusedPackagesLeaveTheProgramUntouched) {
  MinisignKey other;
  struct Case {
    const char* name;
    std::function<void()> arrange;
    const char* error;
  };
  const std::string tc = "version:0.3.0 platform:linux-x86_64";
  // The cases reach different depths. Some are refused by their signature, some by the version or
  // platform in a valid trusted comment, and those that answer wrongly, do not start or hang are
  // properly signed, so that running them is what refuses them.
  const Case cases[] = {
      {"signed by another key", [&] { publish("0.3.0", script("0.3.0"), tc, &other); }, "signed with another key"},
      {"tampered package", [&] { server_.put("/pkg", script("0.3.0") + "# extra\n"); }, "does not match the file"},
      {"tampered trusted comment",
       [&] {
         std::string sig = signature_;
         // "version:0.3.0" is 13 characters long and is swapped for text of the same length. The
         // package and its own signature still match, so the error has to come from the separate
         // signature over the trusted comment.
         sig.replace(sig.find("version:0.3.0"), 13, "version:0.3.1");
         server_.put("/downloads/latest.json", manifest("0.3.0", server_.url("/pkg"), sig));
       },
       "trusted comment does not verify"},
      // A genuine older package offered under a newer version: no downgrade, no replay.
      {"signed for another version", [&] { publish("0.3.0", script("0.3.0"), "version:0.2.1 platform:linux-x86_64"); },
       "for version 0.2.1, not 0.3.0"},
      {"signed for another platform", [&] { publish("0.3.0", script("0.3.0"), "version:0.3.0 platform:windows-x86_64"); },
       "for platform windows-x86_64"},
      {"signature without version", [&] { publish("0.3.0", script("0.3.0"), "timestamp:1 file:package"); },
       "for version (none)"},
      {"package answers another version", [&] { publish("0.3.0", script("0.2.3"), tc); }, "not 0.3.0"},
      {"package does not start", [&] { publish("0.3.0", "not a program", tc); }, "does not start"},
      {"package fails its self-test", [&] { publish("0.3.0", "#!/bin/sh\nexit 3\n", tc); }, "not 0.3.0"},
      {"package hangs", [&] {
         settings_.self_test_limit = std::chrono::milliseconds(300);
         // `exec` turns the shell into the sleep, so the process that was started is the one that
         // hangs and ending it leaves no child behind. The limit of 300 ms keeps the wait short.
         publish("0.3.0", "#!/bin/sh\nexec sleep 30\n", tc);
       }, "in time"},
      {"package too large", [&] { settings_.package_max_bytes = 10; }, "larger than 10 bytes"},
      {"package missing", [&] { server_.put("/downloads/latest.json", manifest("0.3.0", server_.url("/gone"), signature_)); },
       "status 404"},
      {"malformed signature", [&] { server_.put("/downloads/latest.json", manifest("0.3.0", server_.url("/pkg"), "x")); },
       "not a minisign signature"},
  };
  for (const auto& c : cases) {
    const UpdaterSettings saved = settings_;
    c.arrange();
    expect_untouched(install(), c.error, c.name);
    settings_ = saved;
    publish("0.3.0", script("0.3.0"), tc);
  }
}

TEST_F(UpdaterTest, NoDowngradeEvenWhenAskedDirectly) {
  const fs::path file = work_.path() / "old";
  spit(file, script("0.2.1"));
  // Built by hand, because a check would not offer 0.2.1 to a program at 0.2.3. The signature is
  // genuine for this file and version, so the version comparison alone can refuse it.
  AvailableUpdate older{"0.2.1", "0.2.3", "", "", server_.url("/old"), key_.sign(file, "version:0.2.1 platform:linux-x86_64")};
  server_.put("/old", script("0.2.1"));
  expect_untouched(install_update(settings_, older, InstallOptions{target_, std::nullopt, {}}), "is not newer than 0.2.3",
                   "older");
  // The signature still names 0.2.1, yet the answer is about the version: the comparison comes
  // before the signature is looked at and, as the hit count below shows, before a download.
  older.version = "0.2.3";
  expect_untouched(install_update(settings_, older, InstallOptions{target_, std::nullopt, {}}), "is not newer than 0.2.3",
                   "same");
  EXPECT_EQ(server_.hits("/old"), 0);
}

TEST_F(UpdaterTest, AFailureAtAnyStepBeforeTheRenameLeavesTheOldFile) {
  const fs::path old_copy = target_.string() + ".old";
  // Listed in the order of the enum, on which the `<=` below relies.
  for (InstallStep failing : {InstallStep::Lock, InstallStep::CreateTemp, InstallStep::Download, InstallStep::Verify,
                              InstallStep::SelfTest, InstallStep::KeepOld, InstallStep::Replace}) {
    // Written anew each round, as a round that fails at Replace may already have put 0.2.3 here.
    spit(old_copy, script("0.2.2"));  // the copy an earlier update kept
    std::vector<InstallStep> reached;
    auto result = install([&](InstallStep s) -> Status {
      reached.push_back(s);
      if (s == failing) return fail("injected failure");
      return {};
    });
    const std::string context = "failing at step " + std::to_string(static_cast<int>(failing));
    ASSERT_FALSE(result) << context;
    EXPECT_EQ(result.error(), "injected failure") << context;
    // The failing step is the last one reached: after an error no later step is announced.
    EXPECT_EQ(reached.back(), failing) << context;
    EXPECT_EQ(slurp(target_), script("0.2.3")) << context;
    EXPECT_EQ(listing(app_dir_.path()), (std::set<std::string>{"quorvane-brimnote", "quorvane-brimnote.old"})) << context;
    // Until the old file is kept, the earlier copy stays as it was.
    if (failing <= InstallStep::KeepOld) {
      EXPECT_EQ(slurp(old_copy), script("0.2.2")) << context;
    }
  }
  // After the rename the new version is in place, even when flushing the folder then fails.
  auto result = install([](InstallStep s) -> Status { return s == InstallStep::SyncFolder ? fail("injected") : Status{}; });
  // An error from this step does not mean that the old version is still in place; the two lines
  // below show the new one there.
  ASSERT_FALSE(result);
  EXPECT_EQ(version_of(target_), "Quorvane Brimnote 0.3.0\n");
  EXPECT_EQ(version_of(old_copy), "Quorvane Brimnote 0.2.3\n");
}

TEST_F(UpdaterTest, ASecondCopyCannotUpdateAtTheSameTime) {
  // A flock belongs to the open file description, so this descriptor shuts out the install's own
  // one even within one process. The lock is on the folder itself, which leaves no lock file in
  // the listing.
  int dir = ::open(app_dir_.path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(dir, 0);
  ASSERT_EQ(::flock(dir, LOCK_EX), 0);  // as the other copy's install holds it
  expect_untouched(install(), "another copy of the program is installing an update", "locked");
  ::close(dir);
  // Closing the descriptor released the lock, and the same install now goes through.
  EXPECT_TRUE(install());
}

TEST_F(UpdaterTest, AFileAlreadyReplacedByAnotherCopyIsLeftAlone) {
  struct stat st{};
  ASSERT_EQ(::stat(target_.c_str(), &st), 0);
  auto found = check();
  ASSERT_TRUE(found && *found);
  // A replaced file has the same path but another inode. Adding one to the inode gives an identity
  // that the file on disk does not have, as if this program had been started from an earlier file.
  const FileIdentity other{st.st_dev, st.st_ino + 1};
  expect_untouched(install_update(settings_, **found, InstallOptions{target_, other, {}}), "already replaced it", "replaced");
}

TEST_F(UpdaterTest, ATargetTheUserCannotWriteFailsClearly) {
  auto found = check();
  ASSERT_TRUE(found && *found);
  // Others may enter the folder and read it but not write, which is what the child meets after
  // giving up root.
  fs::permissions(app_dir_.path(), fs::perms(0755));
  // Root may write anywhere: the install then runs as an ordinary user, in a child process.
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  // The child answers by its exit status: 0 for the expected error, 1 for any other result, 2 when
  // it could not give up root. It leaves by _exit, so the fixture's destructors do not remove the
  // folders under the parent.
  if (pid == 0) {
    // The group goes first, since setgid is refused once the process is no longer root.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(2);
    // For an ordinary user who owns the folder this takes away the write permission. After a
    // change from root it fails and is not needed, as the folder then belongs to someone else.
    if (::geteuid() != 0) ::chmod(app_dir_.path().c_str(), 0555);
    auto result = install_update(settings_, **found, InstallOptions{target_, std::nullopt, {}});
    ::_exit(!result && result.error().find("this user may not write to " + app_dir_.path().string()) != std::string::npos ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ::chmod(app_dir_.path().c_str(), 0755);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(slurp(target_), script("0.2.3"));
  EXPECT_EQ(server_.hits("/pkg"), 0);
}

TEST_F(UpdaterTest, AKilledInstallLeavesNothingAfterTheNextCheck) {
  // The install is killed once its package is downloaded, as a crash or kill -9 would end it.
  auto killed_install = [this] {
    // The install says when it has reached the self-test (its download is verified by then) and
    // waits there to be killed.
    int ready[2];
    if (::pipe(ready) != 0) return false;
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(ready[0]);
      (void)install([&](InstallStep s) -> Status {
        if (s == InstallStep::SelfTest) {
          (void)!::write(ready[1], "x", 1);
          // pause returns after a handled signal, so the loop keeps the child waiting until it is
          // killed.
          for (;;) ::pause();
        }
        return {};
      });
      ::_exit(0);
    }
    ::close(ready[1]);
    char byte = 0;
    // The parent has closed its own writing end, so the read cannot block for good: it gives 1
    // when the self-test was reached and 0, end of file, when the child ended earlier.
    ssize_t got;
    while ((got = ::read(ready[0], &byte, 1)) < 0 && errno == EINTR) {
    }
    ::close(ready[0]);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    if (got != 1) return false;  // the install ended before its self-test
    std::error_code ec;
    // The leftover has to have the package's full size, which shows that the kill came after a
    // complete download.
    for (const auto& name : listing(app_dir_.path()))
      if (name.starts_with(".quorvane-brimnote.update-") &&
          fs::file_size(app_dir_.path() / name, ec) == script("0.3.0").size())
        return true;
    return false;
  };
  // Waits for the reply, so that the folder can be listed right after it; the sweep has to be done
  // by then.
  auto check_now = [](Updater& updater) {
    std::promise<Reply> done;
    updater.check([&](Reply r) { done.set_value(std::move(r)); });
    return done.get_future().get();
  };
  ASSERT_TRUE(killed_install());
  auto left = listing(app_dir_.path());
  ASSERT_EQ(left.size(), 2u);
  const std::string temp = *std::find_if(left.begin(), left.end(), [](auto& n) { return n != "quorvane-brimnote"; });
  // The prefix has 26 characters, so the 16 random ones start at index 26, and they have to be
  // lowercase hex digits.
  EXPECT_TRUE(matches_random_name(temp, ".quorvane-brimnote.update-", 16, "") &&
              temp.find_first_not_of("0123456789abcdef", 26) == std::string::npos)
      << temp;
  EXPECT_EQ(fs::file_size(app_dir_.path() / temp), script("0.3.0").size());
  // Only this program's own names go; a copy an install kept aside goes too.
  spit(app_dir_.path() / ".quorvane-brimnote.old-0123456789abcdef", "old");
  // Near misses: another program's prefix, a random part that is too short, the `.old` copy that
  // installs keep on purpose, and an unrelated file.
  const std::set<std::string> foreign = {".other-program.update-0123456789abcdef", ".quorvane-brimnote.update-short",
                                         "quorvane-brimnote.old", "notes.txt"};
  for (const auto& name : foreign) spit(app_dir_.path() / name, "keep");

  Updater updater(settings_, target_, std::nullopt);
  {
    // While another copy holds the update lock, its files are its own.
    int dir = ::open(app_dir_.path().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(dir, 0);
    ASSERT_EQ(::flock(dir, LOCK_EX), 0);
    // The check itself still succeeds while the folder is locked; it just leaves the sweep out.
    ASSERT_TRUE(check_now(updater));
    EXPECT_TRUE(listing(app_dir_.path()).contains(temp));
    ::close(dir);
  }
  ASSERT_TRUE(check_now(updater));
  std::set<std::string> expected = foreign;
  expected.insert("quorvane-brimnote");
  EXPECT_EQ(listing(app_dir_.path()), expected);

  // An install sweeps them the same way before it starts its own.
  ASSERT_TRUE(killed_install());
  ASSERT_TRUE(install());
  // The set is the same as before, although the install kept a copy: `quorvane-brimnote.old` was
  // already in it and has been replaced.
  EXPECT_EQ(listing(app_dir_.path()), expected);
  EXPECT_EQ(version_of(target_), "Quorvane Brimnote 0.3.0\n");
}

TEST_F(UpdaterTest, UpdaterAnswersOffTheCallingThread) {
  Updater updater(settings_, target_, std::nullopt);
  std::promise<Reply> checked, installed;
  const auto caller = std::this_thread::get_id();
  std::thread::id answered_on;
  updater.check([&](Reply r) {
    // Written before set_value, so the wait on the future makes it visible to the test without a
    // lock.
    answered_on = std::this_thread::get_id();
    checked.set_value(std::move(r));
  });
  Reply c = checked.get_future().get();
  EXPECT_NE(answered_on, caller);
  ASSERT_TRUE(c) << c.error();
  EXPECT_NE(c->find("\"version\":\"0.3.0\""), std::string::npos);
  updater.download_and_install([&](Reply r) { installed.set_value(std::move(r)); });
  Reply i = installed.get_future().get();
  ASSERT_TRUE(i) << i.error();
  // Replies are JSON text, and an install has nothing to tell beyond its success.
  EXPECT_EQ(*i, "null");
  EXPECT_EQ(version_of(target_), "Quorvane Brimnote 0.3.0\n");
}

}  // namespace
}  // namespace bn::update
