#pragma once
// The self-updater: one check of the compiled-in release manifest, then, on request, download,
// verification and installation of the package over the program's own file.
//
// Installing: the package is downloaded (https only, size-capped) into a fresh temporary file in
// the target's folder, its minisign signature is checked against the configured key, its trusted
// comment must name the manifest's version (strictly newer than the running one) and this
// platform, the new file must answer "--version" with that version, the old file is kept as
// "<target>.old", and the new one is renamed over the target. Any failure before that rename leaves
// the target untouched and removes the temporary file. What an install killed part-way left there
// is removed by the next check or install, unless another copy holds the update lock. Blocking
// calls; never on the GTK thread.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include <sys/types.h>

#include "base/result.h"
#include "config/app_config.h"
#include "platform/update_manifest.h"

namespace bn::update {

struct UpdaterSettings {
  std::string endpoint;         // the release manifest address; https only
  std::string pubkey;           // base64 of the minisign public-key file
  std::string ca_file;          // trust only the CAs in this file; empty: the system's store
  std::string current_version;  // the running program's version
  std::string platform = std::string(kPlatform);
  std::uint64_t package_max_bytes = std::uint64_t{512} << 20;
  long stall_seconds = 30;
  std::chrono::milliseconds self_test_limit{10000};
};

struct AvailableUpdate {
  std::string version;
  std::string current_version;
  std::string notes;
  std::string pub_date;
  std::string url;
  std::string signature;
};

// Fetches the manifest and answers the update it offers for this platform when its version is
// strictly newer than the running one, nullopt when it is not; an error text when the manifest
// cannot be fetched or read.
Result<std::optional<AvailableUpdate>> check_for_update(const UpdaterSettings& settings);

// The steps of an install, in order; tests inject a failure before any of them.
enum class InstallStep { Lock, CreateTemp, Download, Verify, SelfTest, KeepOld, Replace, SyncFolder };

struct FileIdentity {
  dev_t dev = 0;
  ino_t ino = 0;
};

struct InstallOptions {
  std::filesystem::path target;                // the executable to replace
  std::optional<FileIdentity> expected_target;  // when set, the target must still be this file
  std::function<Status(InstallStep)> before_step;
};

// Downloads, verifies and installs `update` over options.target. Success once the new file is in
// place and its folder flushed.
Status install_update(const UpdaterSettings& settings, const AvailableUpdate& update, const InstallOptions& options);

// What the page gets from a check: {"version", "currentVersion", "date", "body"} (the last two null
// when the manifest has none).
std::string update_json(const AvailableUpdate& update);

// The program's updater for the shell's two operations. Each call runs on a thread of its own and
// answers through `done` exactly once, on that thread.
class Updater {
 public:
  using Done = std::function<void(Reply)>;
  Updater(UpdaterSettings settings, std::filesystem::path target, std::optional<FileIdentity> running_file);

  // Answers update_json of a newer version, or "null".
  void check(Done done);
  // Installs the update the last check found (checking first when none did); answers "null".
  void download_and_install(Done done);

 private:
  Reply run_check();
  Reply run_install();

  UpdaterSettings settings_;
  std::filesystem::path target_;
  std::optional<FileIdentity> running_file_;
  std::mutex mutex_;
  std::optional<AvailableUpdate> found_;
};

// The updater of this process: the compiled-in manifest address, key and version, and the running
// executable as the file to replace. Created on first use; lives as long as the process.
Updater& program_updater(const config::AppContext& context);

}  // namespace bn::update
