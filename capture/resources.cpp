#include "capture/resources.h"

#include <fcntl.h>
#include <sodium.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <system_error>
#include <thread>

#include "base/http_reason.h"
#include "base/json.h"
#include "base/temp_files.h"
#include "capture/whisper_paths.h"
#include "capture/zip/zip_reader.h"
#include "notebook/data_dir.h"
#include "platform/http_download.h"

namespace bn {
namespace {

// The archive and the staging folder live in the data folder, beside whisper/.
constexpr const char* kZipPrefix = ".qv-whisper-resources-";
constexpr const char* kZipSuffix = ".zip";
constexpr std::size_t kZipRandomChars = 12;
constexpr const char* kStagingPrefix = ".whisper-staging-";
constexpr const char* kFilesMissing = "files missing after extract";
// Where older versions kept the archive, in the shared temporary folder.
constexpr const char* kOldZipName = "qv-whisper-resources.zip";
using Digest = std::array<unsigned char, crypto_hash_sha256_BYTES>;

Result<std::string> random_name(std::size_t n) {
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string out;
  while (out.size() < n) {
    unsigned char bytes[16];
    const ssize_t got = ::getrandom(bytes, sizeof bytes, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return fail(std::strerror(errno));
    for (ssize_t i = 0; i < got && out.size() < n; ++i) out += kChars[bytes[i] % (sizeof kChars - 1)];
  }
  return out;
}

std::string phase(const char* name) { return std::string("{\"phase\":\"") + name + "\"}"; }

Result<Digest> parse_digest(std::string_view hex) {
  if (hex.empty()) return fail("no expected SHA-256 digest is set for the speech-to-text archive");
  Digest d{};
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  bool ok = hex.size() == d.size() * 2;
  for (std::size_t i = 0; ok && i < d.size(); ++i) {
    int hi = nibble(hex[2 * i]), lo = nibble(hex[2 * i + 1]);
    ok = hi >= 0 && lo >= 0;
    d[i] = static_cast<unsigned char>(hi * 16 + lo);
  }
  if (!ok) return fail("the expected SHA-256 digest of the speech-to-text archive is malformed");
  return d;
}

std::string to_hex(const Digest& d) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char b : d) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

std::string status_text(long status) {
  const char* reason = http_reason(status);
  return std::to_string(status) + " " + (*reason ? reason : "<unknown status code>");
}

// The archive while it downloads: a file of our own in a folder of this user, under a name nobody
// can take first (created exclusively, never through a link, readable by us only) and locked while
// in use, so a start-up sweep removes it only when its download died. It is hashed while written and
// read back through the same descriptor, so that what is unpacked is what was hashed. Removed when
// the download ends, whatever the outcome: a later download never reuses it.
class TempArchive {
 public:
  explicit TempArchive(std::filesystem::path dir) : dir_(std::move(dir)) {}
  TempArchive(const TempArchive&) = delete;
  ~TempArchive() { remove(); }

  Status create() {
    for (int attempt = 0; attempt < 100; ++attempt) {
      auto suffix = random_name(kZipRandomChars);
      if (!suffix) return fail(suffix.error());
      std::filesystem::path path = dir_ / (std::string(kZipPrefix) + *suffix + kZipSuffix);
      fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (fd_ < 0) {
        if (errno == EEXIST) continue;
        return fail(std::strerror(errno));
      }
      path_ = std::move(path);
      // Unlocked, another copy's start-up sweep could remove it mid-download.
      if (!hold_temp_lock(fd_)) {
        const int err = errno;
        remove();
        return fail(std::strerror(err));
      }
      crypto_hash_sha256_init(&hash_);
      return {};
    }
    return fail(std::strerror(EEXIST));
  }

  bool created() const { return fd_ >= 0; }

  Status append(const char* data, std::size_t n) {
    crypto_hash_sha256_update(&hash_, reinterpret_cast<const unsigned char*>(data), n);
    while (n > 0) {
      ssize_t w = ::write(fd_, data, n);
      if (w < 0) {
        if (errno == EINTR) continue;
        return fail(std::strerror(errno));
      }
      data += w;
      n -= static_cast<std::size_t>(w);
      size_ += static_cast<std::uint64_t>(w);
    }
    return {};
  }

  Digest digest() {
    Digest d{};
    crypto_hash_sha256_final(&hash_, d.data());
    return d;
  }

  int fd() const { return fd_; }
  std::uint64_t size() const { return size_; }

  void remove() {
    if (!path_.empty()) ::unlink(path_.c_str());
    path_.clear();
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  std::filesystem::path dir_;
  std::filesystem::path path_;
  int fd_ = -1;
  crypto_hash_sha256_state hash_{};
  std::uint64_t size_ = 0;
};

// A folder beside whisper/ that the archive is unpacked into. Only when every entry came out
// verified does it take whisper/'s place, so a failed or killed extraction never leaves part of the
// speech files where the start-up check would find them. Locked while in use, like the archive.
class StagingFolder {
 public:
  StagingFolder() = default;
  StagingFolder(const StagingFolder&) = delete;
  ~StagingFolder() {
    if (!path_.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(path_, ec);
    }
    if (fd_ >= 0) ::close(fd_);
  }

  Status create(const std::filesystem::path& parent) {
    std::string pattern = (parent / (std::string(kStagingPrefix) + "XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) return fail(std::strerror(errno));
    path_ = pattern;
    fd_ = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd_ < 0) return fail(std::strerror(errno));
    if (!hold_temp_lock(fd_)) return fail(std::strerror(errno));
    return {};
  }

  const std::filesystem::path& path() const { return path_; }

  // Puts the folder at `target`. A whisper/ already there (left by an older version, or holding
  // only part of the files) is swapped out in one step and removed.
  Status move_to(const std::filesystem::path& target) {
    if (::rename(path_.c_str(), target.c_str()) == 0) {
      path_.clear();
      return {};
    }
    if (errno != ENOTEMPTY && errno != EEXIST) return fail(std::strerror(errno));
    if (::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) != 0)
      return fail(std::strerror(errno));
    return {};  // path_ now names the old folder, which the destructor removes
  }

 private:
  std::filesystem::path path_;
  int fd_ = -1;
};

}  // namespace

Status download_whisper_resources(const std::string& url, std::string_view expected_sha256,
                                  const std::filesystem::path& target, const EmitFn& emit,
                                  const DownloadKnobs& knobs) {
  // Without a digest to hold it against, nothing downloaded may be unpacked; fail before fetching.
  auto expected = parse_digest(expected_sha256);
  if (!expected) return fail(expected.error());
  if (sodium_init() < 0) return fail("cannot start the SHA-256 library");

  // whisper/ itself appears only once its files are complete.
  const std::filesystem::path parent = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
  std::error_code ec;
  std::filesystem::create_directories(parent, ec);
  if (ec) return fail(ec.message());
  TempArchive zip(knobs.temp_dir.empty() ? parent : knobs.temp_dir);

  std::optional<std::uint64_t> announced;
  std::uint64_t received = 0;
  std::uint64_t last_pct = 0;
  HttpGetOptions options;
  options.ca_file = knobs.ca_file;
  options.stall_timeout_s = knobs.stall_seconds;
  auto on_head = [&](const HttpHead& head) -> std::string {
    if (head.status < 200 || head.status > 299) return "download HTTP " + status_text(head.status);
    if (head.content_length && *head.content_length > knobs.max_bytes)
      return "the speech-to-text archive is larger than " + std::to_string(knobs.max_bytes) + " bytes";
    if (head.content_length && *head.content_length > 0) announced = head.content_length;
    if (auto made = zip.create(); !made) return made.error();
    return {};
  };
  auto on_body = [&](const char* data, std::size_t n) -> std::string {
    if (n > knobs.max_bytes - received)
      return "the speech-to-text archive is larger than " + std::to_string(knobs.max_bytes) + " bytes";
    if (auto written = zip.append(data, n); !written) return written.error();
    received += n;
    if (announced) {
      std::uint64_t pct = received * 100 / *announced;
      if (pct != last_pct) {
        emit("whisper-download", "{\"pct\":" + std::to_string(pct) + ",\"phase\":\"progress\"}");
        last_pct = pct;
      }
    }
    return {};
  };
  if (auto got = http_get(url, options, on_head, on_body); !got) return got;
  if (!zip.created()) return fail("the server sent no archive");

  emit("whisper-download", phase("extract"));

  Digest actual = zip.digest();
  if (sodium_memcmp(actual.data(), expected->data(), actual.size()) != 0) {
    zip.remove();
    return fail("the speech-to-text archive's SHA-256 digest " + to_hex(actual) + " differs from the expected " +
                to_hex(*expected));
  }

  zip::FileSource source(zip.fd(), zip.size());
  zip::Archive archive;
  if (std::string error = zip::read_archive(source, zip::Limits{}, archive); !error.empty()) return fail(error);
  StagingFolder staging;
  if (auto made = staging.create(parent); !made) return made;
  zip::ExtractOptions extract;
  extract.executables = {capture::kWhisperCliName};
  if (std::string error = zip::extract_all(source, archive, staging.path(), extract); !error.empty())
    return fail(error);
  zip.remove();
  if (!std::filesystem::exists(staging.path() / capture::kWhisperCliName, ec) ||
      !std::filesystem::exists(staging.path() / capture::kWhisperModelName, ec))
    return fail(kFilesMissing);
  return staging.move_to(target);
}

void sweep_download_leftovers(const std::filesystem::path& data_dir) {
  sweep_stale_temps(data_dir, [](std::string_view name) {
    return matches_random_name(name, kZipPrefix, kZipRandomChars, kZipSuffix);
  });
  sweep_stale_temps(
      data_dir, [](std::string_view name) { return matches_random_name(name, kStagingPrefix, 6, ""); },
      /*folders=*/true);
  std::error_code ec;
  const auto temp = std::filesystem::temp_directory_path(ec);
  if (!ec) sweep_stale_temps(temp, [](std::string_view name) { return name == kOldZipName; });
}

void run_whisper_download(const std::string& url, std::string_view expected_sha256,
                          const std::filesystem::path& target, const EmitFn& emit, const DownloadKnobs& knobs) {
  emit("whisper-download", phase("start"));
  Status result = download_whisper_resources(url, expected_sha256, target, emit, knobs);
  if (result && capture::resolve_whisper_paths(target)) {
    emit("whisper-download", phase("done"));
    emit("whisper-ready", "null");
    return;
  }
  std::string message = result ? std::string(kFilesMissing) : result.error();
  emit("whisper-download", "{\"message\":" + json::quote(message) + ",\"phase\":\"error\"}");
}

void whisper_download_thread(AppHandle& app, std::filesystem::path target) {
  run_whisper_download(BRIMNOTE_WHISPER_URL, BRIMNOTE_WHISPER_SHA256, target,
                       [&app](std::string_view event, std::string payload) { app.emit(event, std::move(payload)); });
}

void check_speech_resources(AppHandle& app,
                            const std::function<void(const std::filesystem::path&)>& start_download) {
  if (auto resources = app.resource_dir(); resources && capture::resolve_whisper_paths(*resources / "whisper")) return;
  std::filesystem::path data = whisper_dir();
  // A link in the whisper folder's place is neither run from nor downloaded into.
  if (struct stat st{}; ::lstat(data.c_str(), &st) == 0) {
    if (auto real = real_folder(data); !real) {
      app.emit("whisper-download", "{\"message\":" + json::quote(real.error()) + ",\"phase\":\"error\"}");
      return;
    }
  }
  if (capture::resolve_whisper_paths(data)) {
    app.emit("whisper-ready", "null");
    return;
  }
  start_download(data);
}

void check_speech_resources(AppHandle& app) {
  check_speech_resources(app, [&app](const std::filesystem::path& target) {
    try {
      std::thread(whisper_download_thread, std::ref(app), target).detach();
    } catch (const std::system_error& e) {
      std::fprintf(stderr, "cannot start the speech-to-text download thread: %s\n", e.what());
      std::abort();
    }
  });
}

}  // namespace bn
