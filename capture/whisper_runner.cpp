#include "capture/whisper_runner.h"

#include <cerrno>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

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

// A new file of our own: created exclusively, never through a link, readable by us only. A name
// already taken is retried with fresh random bits.
std::optional<fs::path> write_temp_wav(std::string_view wav) {
  std::error_code ec;
  const fs::path dir = fs::absolute(fs::temp_directory_path(ec), ec);
  if (ec) return std::nullopt;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const auto suffix = random_hex();
    if (!suffix) return std::nullopt;
    fs::path path = dir / ("qv-brimnote-" + *suffix + ".wav");
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return std::nullopt;
    }
    std::size_t done = 0;
    bool ok = true;
    while (done < wav.size()) {
      const ssize_t w = ::write(fd, wav.data() + done, wav.size() - done);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        ok = false;
        break;
      }
      done += static_cast<std::size_t>(w);
    }
    if (::close(fd) != 0) ok = false;
    if (!ok) {
      fs::remove(path, ec);
      return std::nullopt;
    }
    return path;
  }
  return std::nullopt;
}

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
  const auto path = write_temp_wav(wav);
  if (!path) return {};

  process::Command command;
  command.program = program;
  command.args = {"-m", model->empty() ? std::string() : model_path.string(), "-f", sanitize_utf8(path->string()),
                  "-nt", "-l", "en"};
  if (program.has_parent_path()) command.working_dir = program.parent_path();
  command.time_limit = whisper_time_limit(wav.size(), limits);
  auto result = process::run(command);

  std::error_code ec;
  fs::remove(*path, ec);

  if (!result || result->timed_out || result->exit_code != 0) return {};
  std::string text = trim_unicode(sanitize_utf8(result->out));
  if (text.empty()) return {WhisperOutcome::Kind::Blank, {}};
  return {WhisperOutcome::Kind::Text, std::move(text)};
}

std::optional<std::string> run_whisper(std::string_view wav, const WhisperLimits& limits) {
  auto outcome = run_whisper_outcome(wav, limits);
  if (outcome.kind != WhisperOutcome::Kind::Text) return std::nullopt;
  return std::move(outcome.text);
}

}  // namespace bn::capture
