#include "capture/whisper_runner.h"

#include <cerrno>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/temp_files.h"
#include "base/unicode.h"
#include "base/wav.h"
#include "capture/whisper_paths.h"
#include "platform/process_run.h"

namespace bn::capture {

namespace {

namespace fs = std::filesystem;

// 64 random bits as hex: names in a shared temporary folder must not be guessable, or anyone could
// plant them first and make every run fail.
std::optional<std::string> random_hex() {
  unsigned char bytes[8];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    got += static_cast<std::size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

// The WAV of one run. The child gets a path to it that does not name it in the temporary folder:
// /proc/<our pid>/fd/<n>, which the child (or anything it starts) can open as often as it likes
// while this process holds the file open. The file's own name is unlinked before the audio is
// written, so a crash at any later point leaves no recording behind.
class TempWav {
 public:
  TempWav() = default;
  TempWav(const TempWav&) = delete;
  TempWav& operator=(const TempWav&) = delete;
  ~TempWav() {
    if (!path_.empty()) ::unlink(path_.c_str());
    if (fd_ >= 0) ::close(fd_);
  }

  // Creates the file exclusively, never through a link, readable by us only; a name already
  // taken is retried with fresh random bits.
  bool create() {
    std::error_code ec;
    const fs::path dir = fs::absolute(fs::temp_directory_path(ec), ec);
    if (ec) return false;
    for (int attempt = 0; attempt < 100; ++attempt) {
      const auto suffix = random_hex();
      if (!suffix) return false;
      fs::path path = dir / ("qv-brimnote-" + *suffix + ".wav");
      fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (fd_ < 0) {
        if (errno == EEXIST) continue;
        return false;
      }
      path_ = std::move(path);
      // A start-up sweep (of another copy) leaves a locked file alone; unlocked, it could remove
      // the file before the program has read it.
      if (!hold_temp_lock(fd_)) return false;
      const std::string by_fd = "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(fd_);
      struct stat named{}, opened{};
      if (::stat(by_fd.c_str(), &named) == 0 && ::fstat(fd_, &opened) == 0 && named.st_dev == opened.st_dev &&
          named.st_ino == opened.st_ino && ::unlink(path_.c_str()) == 0) {
        path_.clear();
        child_path_ = by_fd;
      } else {
        child_path_ = path_.string();  // no /proc here: the name stays until the run is over
      }
      return true;
    }
    return false;
  }

  bool write(std::string_view wav) {
    std::size_t done = 0;
    while (done < wav.size()) {
      const ssize_t w = ::write(fd_, wav.data() + done, wav.size() - done);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return false;
      done += static_cast<std::size_t>(w);
    }
    return true;
  }

  const std::string& child_path() const { return child_path_; }

 private:
  int fd_ = -1;
  fs::path path_;  // the file's name while it still has one
  std::string child_path_;
};

fs::path absolute_or_same(const std::string& p) {
  if (p.empty()) return fs::path();
  std::error_code ec;
  fs::path a = fs::absolute(p, ec);
  return ec ? fs::path(p) : a;
}

}  // namespace

std::chrono::milliseconds whisper_time_limit(std::size_t wav_bytes, const WhisperLimits& limits) {
  const std::uint64_t data = wav_bytes > kWavHeaderSize ? wav_bytes - kWavHeaderSize : 0;
  const std::uint64_t audio_ms = data * 1000 / (std::uint64_t{kWavRate} * 2);
  return limits.base + std::chrono::milliseconds(audio_ms * limits.per_audio_second);
}

WhisperOutcome run_whisper_outcome(std::string_view wav, const WhisperLimits& limits) {
  const auto cli = whisper_cli_path();
  if (!cli) return {};
  const auto model = whisper_model_path();
  if (!model) return {};
  // An empty program path can never start.
  if (cli->empty()) return {};

  // Absolute before the child changes its working folder, so relative settings keep their meaning.
  const fs::path program = absolute_or_same(*cli);
  const fs::path model_path = absolute_or_same(*model);
  TempWav temp;
  if (!temp.create() || !temp.write(wav)) return {};

  process::Command command;
  command.program = program;
  command.args = {"-m", model->empty() ? std::string() : model_path.string(), "-f", sanitize_utf8(temp.child_path()),
                  "-nt", "-l", "en"};
  if (program.has_parent_path()) command.working_dir = program.parent_path();
  command.time_limit = whisper_time_limit(wav.size(), limits);
  auto result = process::run(command);

  if (!result || result->timed_out || result->exit_code != 0) return {};
  std::string text = trim_unicode(sanitize_utf8(result->out));
  if (text.empty()) return {WhisperOutcome::Kind::Blank, {}};
  return {WhisperOutcome::Kind::Text, std::move(text)};
}

void sweep_stale_wavs() {
  std::error_code ec;
  const fs::path dir = fs::temp_directory_path(ec);
  if (ec) return;
  sweep_stale_temps(dir, [](std::string_view name) {
    constexpr std::string_view prefix = "qv-brimnote-", suffix = ".wav";
    for (std::size_t n = 1; n <= 32; ++n)
      if (matches_random_name(name, prefix, n, suffix)) return true;
    return false;
  });
}

std::optional<std::string> run_whisper(std::string_view wav, const WhisperLimits& limits) {
  auto outcome = run_whisper_outcome(wav, limits);
  if (outcome.kind != WhisperOutcome::Kind::Text) return std::nullopt;
  return std::move(outcome.text);
}

}  // namespace bn::capture
