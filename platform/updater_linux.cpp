/*
 * Fetches the release manifest, compares versions and replaces the program's file with a signed
 * package. A check goes from the manifest fetch through parsing to an AvailableUpdate, which
 * Updater keeps under its mutex for a later install. The install runs in a fixed order: cheap
 * refusals, folder lock, download to a temporary, signature, trusted comment, trial start, backup
 * link, rename. Small owner objects close descriptors and delete temporaries on every return, so
 * an early exit needs no cleanup of its own.
 */
#include "platform/updater.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <thread>

#include "base/files.h"
#include "base/json.h"
#include "base/temp_files.h"
#include "platform/http_download.h"
#include "platform/minisign.h"
#include "platform/process_run.h"

namespace bn::update {
namespace fs = std::filesystem;
namespace {

// Owns one descriptor; -1 means none. Copying is deleted because two owners would close the same
// number twice, and the second close could hit a descriptor opened in between.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// Reads errno, so call it straight after the failed system call.
std::string sys_error(const std::string& what) { return what + ": " + errno_text(errno); }

HttpGetOptions get_options(const UpdaterSettings& settings) {
  HttpGetOptions options;
  options.ca_file = settings.ca_file;
  options.stall_timeout_s = settings.stall_seconds;
  return options;
}

Result<std::string> fetch_manifest(const UpdaterSettings& settings) {
  if (!settings.endpoint.starts_with("https://")) return fail("the update address is not https");
  std::string body;
  auto got = http_get(
      settings.endpoint, get_options(settings),
      [](const HttpHead& head) -> std::string {
        // Only a 200 counts, so the body of an error page is never parsed as a manifest.
        if (head.status != 200) return "the update server answered status " + std::to_string(head.status);
        if (head.content_length && *head.content_length > kManifestMaxBytes) return "the update manifest is too large";
        return "";
      },
      [&body](const char* data, std::size_t n) -> std::string {
        // The announced length may be absent or wrong, so the bytes that arrive are counted too. A
        // body of exactly 65536 bytes passes; one more is refused before it is appended.
        if (body.size() + n > kManifestMaxBytes) return "the update manifest is too large";
        body.append(data, n);
        return "";
      });
  if (!got) return fail("checking for an update failed: " + got.error());
  return body;
}

// A write may take only part of the data, so the loop advances by what was taken until nothing is
// left. An interrupted write is simply repeated.
Status write_all(int fd, const char* data, std::size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, data, n);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) return fail(sys_error("writing the update failed"));
    data += w;
    n -= static_cast<std::size_t>(w);
  }
  return {};
}

// Reads the whole file behind `fd` from its start, handing over pieces.
Status read_back(int fd, const std::function<void(const char*, std::size_t)>& piece) {
  std::array<char, 1 << 16> buf;
  off_t offset = 0;
  for (;;) {
    // pread takes its own offset, so reading starts at byte 0 although the download left the
    // descriptor's position at the end of the file.
    ssize_t n = ::pread(fd, buf.data(), buf.size(), offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(sys_error("reading the downloaded update failed"));
    if (n == 0) return {};
    piece(buf.data(), static_cast<std::size_t>(n));
    offset += n;
  }
}

// A prehashed signature covers a 64-byte BLAKE2b digest, which is built piece by piece, so memory
// stays at one buffer whatever the package size. The other kind covers the file's bytes themselves
// and needs them all in memory, up to `cap`.
Status verify_file(int fd, const minisign::PublicKey& key, const minisign::Signature& sig, std::uint64_t cap) {
  if (sig.prehashed) {
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, 64);
    auto ok = read_back(fd, [&](const char* p, std::size_t n) {
      crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(p), n);
    });
    if (!ok) return ok;
    std::array<std::uint8_t, 64> digest{};
    crypto_generichash_final(&state, digest.data(), digest.size());
    return minisign::verify_prehashed(key, sig, digest);
  }
  std::string whole;
  auto ok = read_back(fd, [&](const char* p, std::size_t n) {
    if (whole.size() + n <= cap) whole.append(p, n);
  });
  if (!ok) return ok;
  return minisign::verify(key, sig, whole);
}

// The new file must start and name the version it claims to be.
Status self_test(const fs::path& file, const std::string& version, std::chrono::milliseconds limit) {
  process::Command command{file, {"--version"}, std::nullopt, limit, 4096};
  // A placeholder failure, since a Result needs a value before the loop assigns the real one.
  Result<process::Outcome> outcome = fail("");
  // A thread that forked while the file was still open for writing keeps it busy for a moment.
  for (int attempt = 0; attempt < 20; ++attempt) {
    outcome = process::run(command);
    // Only "text file busy" is worth another try, and it is recognised by its message text, so
    // process::run must keep reporting plain strerror text. Twenty tries with 50 ms pauses wait
    // about one second in all.
    if (outcome || outcome.error() != std::strerror(ETXTBSY)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (!outcome) return fail("the new version does not start: " + outcome.error());
  if (outcome->timed_out) return fail("the new version did not answer --version in time");
  std::string out = outcome->out;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ')) out.pop_back();
  // The last word of the trimmed output is taken as the version: "brimnote 0.2.4\n" gives "0.2.4",
  // and output without a space is compared whole. Empty output matches no version and fails.
  const std::size_t space = out.rfind(' ');
  const std::string named = space == std::string::npos ? out : out.substr(space + 1);
  if (outcome->exit_code != 0 || named != version)
    return fail("the new version answers --version with \"" + out + "\", not " + version);
  return {};
}

// Eight random bytes become 16 hex digits plus the closing NUL, hence 17. The length must agree
// with the 16 in sweep_update_leftovers, or leftovers would no longer be recognised. libsodium
// must be initialised first, which install does at its start.
std::string random_suffix() {
  std::array<unsigned char, 8> bytes{};
  randombytes_buf(bytes.data(), bytes.size());
  std::array<char, 17> hex{};
  sodium_bin2hex(hex.data(), hex.size(), bytes.data(), bytes.size());
  return hex.data();
}

// Removes the temporary files of a failed install.
struct Leftovers {
  int dir = -1;
  std::vector<std::string> names;
  ~Leftovers() {
    for (const auto& n : names) ::unlinkat(dir, n.c_str(), 0);
  }
  void forget(const std::string& name) { std::erase(names, name); }
};

// Removes the temporaries an install killed part-way left beside the program: only this program's
// own names (".<name>.update-<16 hex>", ".<name>.old-<16 hex>"). The caller holds the folder's
// update lock, so no other copy is writing them.
void sweep_update_leftovers(const fs::path& folder, const std::string& name) {
  const std::string update = "." + name + ".update-", old = "." + name + ".old-";
  sweep_stale_temps(folder, [&](std::string_view entry) {
    return matches_random_name(entry, update, 16, "") || matches_random_name(entry, old, 16, "");
  });
}

// The same from a check: only when no other copy holds the update lock.
void sweep_update_leftovers_unlocked(const fs::path& target) {
  // The target is empty when the running file could not be determined; there is no folder to sweep
  // then.
  if (target.empty() || !target.has_parent_path()) return;
  Fd dir(::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // A busy lock is no error here: the sweep is optional and a check must not wait for an install.
  // The lock lasts until `dir` closes at the end of this function.
  if (dir.get() < 0 || ::flock(dir.get(), LOCK_EX | LOCK_NB) != 0) return;
  sweep_update_leftovers(target.parent_path(), target.filename().string());
}

// With no hook set, each step simply goes ahead. A hook's failure is returned as the install's own
// result.
Status step(const InstallOptions& options, InstallStep s) {
  return options.before_step ? options.before_step(s) : Status{};
}

Status install(const UpdaterSettings& settings, const AvailableUpdate& update, const InstallOptions& options) {
  // Must precede the other libsodium calls; it may be repeated, and a positive result only says it
  // was already done.
  if (sodium_init() < 0) return fail("cannot start the signature library");
  const fs::path target = options.target;
  const fs::path folder = target.parent_path();
  const std::string name = target.filename().string();
  if (name.empty() || folder.empty()) return fail("the program's own file is unknown");

  // Everything that can be refused before the download is refused first.
  auto running = parse_release_version(settings.current_version);
  auto offered = parse_release_version(update.version);
  if (!running || !offered) return fail("the update's version cannot be compared");
  // Checked again although check_for_update did so, because the update is handed in by the caller.
  // An equal version is refused as well.
  if (!(*offered > *running)) return fail("version " + update.version + " is not newer than " + settings.current_version);
  if (!update.url.starts_with("https://")) return fail("the update's address is not https");
  auto key = minisign::decode_public_key(settings.pubkey);
  if (!key) return fail("the updater's public key is not usable: " + key.error());
  auto sig = minisign::parse_signature(update.signature);
  if (!sig) return fail(sig.error());
  // A key id mismatch is found here without downloading anything. It is only an early filter; the
  // signature itself is checked in verify_file.
  if (std::memcmp(sig->key_id.data(), key->key_id.data(), key->key_id.size()) != 0)
    return fail("the update is signed with another key");

  // Serves as lock handle and as base for the create, link and rename calls below, so they all act
  // on the same folder. Declared before `leftovers`, it is destroyed after it: temporaries are
  // deleted while the lock is still held.
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return fail(sys_error("cannot open the program's folder " + folder.string()));
  // Replacing the file takes the right to write its folder, nothing more.
  if (::faccessat(dir.get(), ".", W_OK, AT_EACCESS) != 0)
    return fail("cannot update " + target.string() + ": this user may not write to " + folder.string() +
                " (a system-wide install is updated by the system's package manager)");

  if (auto ok = step(options, InstallStep::Lock); !ok) return ok;
  // flock belongs to the open descriptor and not to the process, so a second install thread in
  // this same program is turned away too.
  if (::flock(dir.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return fail("another copy of the program is installing an update");
    return fail(sys_error("cannot lock the program's folder"));
  }
  struct stat st{};
  // The target is examined only once the lock is held, since another copy could replace it before
  // that. Symlinks are not followed, so a target that is a link fails the regular-file test
  // instead of being replaced.
  if (::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return fail(sys_error("cannot read " + target.string()));
  if (!S_ISREG(st.st_mode)) return fail(target.string() + " is not a regular file");
  // An install renames a different inode into place, so a mismatch with the identity recorded at
  // start means the file has changed since.
  if (options.expected_target && (st.st_dev != options.expected_target->dev || st.st_ino != options.expected_target->ino))
    return fail("another copy of the program has already replaced it; restart to use the new version");
  // Has to run under the lock and before this install creates its own temporary, whose name
  // matches the same pattern.
  sweep_update_leftovers(folder, name);

  Leftovers leftovers{dir.get(), {}};
  if (auto ok = step(options, InstallStep::CreateTemp); !ok) return ok;
  const std::string temp_name = "." + name + ".update-" + random_suffix();
  // O_EXCL refuses a name that already exists, and reading is needed because verification reads
  // back through this descriptor. Being in the target's folder keeps the final rename within one
  // filesystem.
  Fd temp(::openat(dir.get(), temp_name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700));
  if (temp.get() < 0) return fail(sys_error("cannot create the update file in " + folder.string()));
  leftovers.names.push_back(temp_name);

  if (auto ok = step(options, InstallStep::Download); !ok) return ok;
  std::uint64_t received = 0;
  const std::uint64_t cap = settings.package_max_bytes;
  auto got = http_get(
      update.url, get_options(settings),
      [cap](const HttpHead& head) -> std::string {
        if (head.status != 200) return "the update server answered status " + std::to_string(head.status);
        if (head.content_length && *head.content_length > cap) return "the update is larger than " + std::to_string(cap) + " bytes";
        return "";
      },
      [&](const char* data, std::size_t n) -> std::string {
        // Counted before writing, so a piece that crosses the cap never reaches the disk.
        received += n;
        if (received > cap) return "the update is larger than " + std::to_string(cap) + " bytes";
        auto ok = write_all(temp.get(), data, n);
        return ok ? "" : ok.error();
      });
  if (!got) return fail("downloading the update failed: " + got.error());
  // Flushed before the rename, so that a power loss cannot leave the program's name pointing at a
  // file whose contents were never written.
  if (::fsync(temp.get()) != 0) return fail(sys_error("writing the update failed"));

  if (auto ok = step(options, InstallStep::Verify); !ok) return ok;
  if (auto ok = verify_file(temp.get(), *key, *sig, cap); !ok) return fail("the update was not installed: " + ok.error());
  // Comes after the signature check, because the comment means nothing until it is verified. It
  // ties the package to the manifest: a genuine 0.2.4 package offered as 0.2.5 is refused here.
  if (auto ok = check_trusted_comment(sig->trusted_comment, update.version, settings.platform); !ok)
    return fail("the update was not installed: " + ok.error());
  // Takes over the old file's permission bits and adds owner execute: 0755 stays 0755, 0644
  // becomes 0744. Set-user-id and similar bits are masked off.
  if (::fchmod(temp.get(), (st.st_mode & 0777) | S_IXUSR) != 0) return fail(sys_error("cannot make the update executable"));
  temp.reset();  // a file open for writing cannot be run

  if (auto ok = step(options, InstallStep::SelfTest); !ok) return ok;
  // This runs the downloaded program, so it must stay behind the signature and comment checks.
  if (auto ok = self_test(folder / temp_name, update.version, settings.self_test_limit); !ok)
    return fail("the update was not installed: " + ok.error());

  // The running file stays in place until the rename; a hard link keeps it as "<name>.old".
  if (auto ok = step(options, InstallStep::KeepOld); !ok) return ok;
  const std::string old_temp = "." + name + ".old-" + random_suffix();
  // A hard link cannot overwrite an existing name, so the link is made under a random one and then
  // renamed over any earlier "<name>.old".
  if (::linkat(dir.get(), name.c_str(), dir.get(), old_temp.c_str(), 0) != 0)
    return fail(sys_error("cannot keep the old version"));
  leftovers.names.push_back(old_temp);
  if (::renameat(dir.get(), old_temp.c_str(), dir.get(), (name + ".old").c_str()) != 0)
    return fail(sys_error("cannot keep the old version"));
  leftovers.forget(old_temp);

  if (auto ok = step(options, InstallStep::Replace); !ok) return ok;
  // The rename switches the name in one step, so anyone starting the program gets either the old
  // file or the new one. The process now running keeps its old file.
  if (::renameat(dir.get(), temp_name.c_str(), dir.get(), name.c_str()) != 0)
    return fail(sys_error("cannot put the update in place"));
  leftovers.forget(temp_name);

  if (auto ok = step(options, InstallStep::SyncFolder); !ok) return ok;
  // Makes the renames themselves survive a crash. A failure from here on is reported but not
  // rolled back: the new version is already in place.
  if (::fsync(dir.get()) != 0) return fail(sys_error("the update is in place, but its folder could not be flushed"));
  return {};
}

}  // namespace

Result<std::optional<AvailableUpdate>> check_for_update(const UpdaterSettings& settings) {
  auto text = fetch_manifest(settings);
  if (!text) return fail(text.error());
  auto manifest = parse_manifest(*text);
  if (!manifest) return fail(manifest.error());
  auto newer = newer_version(*manifest, settings.current_version);
  if (!newer) return fail(newer.error());
  // Decided before the platform lookup, so a manifest that is not newer answers "no update" even
  // when it lists nothing for this platform.
  if (!*newer) return std::optional<AvailableUpdate>();
  auto package = manifest->platforms.find(settings.platform);
  if (package == manifest->platforms.end())
    return fail("the update manifest offers nothing for " + settings.platform);
  return std::optional<AvailableUpdate>(AvailableUpdate{manifest->version, settings.current_version, manifest->notes,
                                                        manifest->pub_date, package->second.url,
                                                        package->second.signature});
}

Status install_update(const UpdaterSettings& settings, const AvailableUpdate& update, const InstallOptions& options) {
  // Turns exceptions, such as a failed allocation or a throwing hook, into an error result.
  // Unwinding still closes the descriptors and deletes the temporaries.
  try {
    return install(settings, update, options);
  } catch (const std::exception& e) {
    return fail(std::string("installing the update failed: ") + e.what());
  }
}

std::string update_json(const AvailableUpdate& update) {
  json::Ordered out;
  out["version"] = update.version;
  out["currentVersion"] = update.current_version;
  // Empty strings become JSON null, so the page need not tell an empty field from an absent one.
  out["date"] = update.pub_date.empty() ? json::Ordered(nullptr) : json::Ordered(update.pub_date);
  out["body"] = update.notes.empty() ? json::Ordered(nullptr) : json::Ordered(update.notes);
  return out.dump();
}

Updater::Updater(UpdaterSettings settings, fs::path target, std::optional<FileIdentity> running_file)
    : settings_(std::move(settings)), target_(std::move(target)), running_file_(running_file) {}

void Updater::check(Done done) {
  // The detached thread uses `this`, so the Updater must outlive it. `done` is called outside
  // run_check's try block; an exception from it would end the process.
  std::thread([this, done = std::move(done)] { done(run_check()); }).detach();
}

void Updater::download_and_install(Done done) {
  std::thread([this, done = std::move(done)] { done(run_install()); }).detach();
}

Reply Updater::run_check() {
  try {
    sweep_update_leftovers_unlocked(target_);
    auto found = check_for_update(settings_);
    if (!found) return fail(found.error());
    // Locked only after the network work. A check that finds nothing newer clears the earlier
    // find, while a failed check leaves it alone.
    std::lock_guard lock(mutex_);
    found_ = *found;
    return *found ? update_json(**found) : std::string("null");
  } catch (const std::exception& e) {
    return fail(std::string("checking for an update failed: ") + e.what());
  }
}

Reply Updater::run_install() {
  try {
    std::optional<AvailableUpdate> update;
    {
      std::lock_guard lock(mutex_);
      // Copied so that the mutex is free during the download and a check running meanwhile can
      // store its own result.
      update = found_;
    }
    if (!update) {
      auto found = check_for_update(settings_);
      if (!found) return fail(found.error());
      if (!*found) return fail("no newer version is available");
      update = *found;
    }
    if (target_.empty()) return fail("the program's own file is unknown");
    // `found_` is kept after a success, but a repeated call does not install again: the target is
    // no longer the file in running_file_, so install refuses it.
    auto done = install_update(settings_, *update, InstallOptions{target_, running_file_, {}});
    if (!done) return fail(done.error());
    return std::string("null");
  } catch (const std::exception& e) {
    return fail(std::string("installing the update failed: ") + e.what());
  }
}

Updater& program_updater(const config::AppContext& context) {
  // Built by the first call only; the context passed by later calls is not read. It is never
  // deleted, so detached threads can still use it while the process shuts down.
  static Updater* updater = [&context] {
    UpdaterSettings settings;
    // Only the first configured address is used. Without one the endpoint stays empty and
    // fetch_manifest refuses it as not https.
    settings.endpoint = context.updater.endpoints.empty() ? std::string() : context.updater.endpoints.front();
    settings.pubkey = context.updater.pubkey;
    settings.ca_file = context.updater.ca_file;
    settings.current_version = context.version_text;
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    std::optional<FileIdentity> running;
    struct stat st{};
    // Linux appends " (deleted)" to this link once the running file's name is gone. stat follows
    // the link to the file actually running, which gives the identity that install compares with
    // the target.
    if (ec || exe.string().ends_with(" (deleted)") || ::stat("/proc/self/exe", &st) != 0) {
      exe.clear();  // the file was replaced or removed since start: nothing to update
    } else {
      running = FileIdentity{st.st_dev, st.st_ino};
    }
    return new Updater(std::move(settings), std::move(exe), running);
  }();
  return *updater;
}

}  // namespace bn::update
