/*
 * Finds the speech-to-text program and its model, asking the environment first and then a pair of
 * paths published through one atomic pointer. Resolving a folder fills that pointer at most once,
 * and the lookups read it without a lock.
 */
#include "capture/whisper_paths.h"

#include <atomic>
#include <cstdlib>
#include <system_error>

#include "base/unicode.h"

namespace bn::capture {

namespace {

// Published once with release order; readers see nothing or the whole pair. Never freed: it lives
// for the process.
std::atomic<const WhisperPaths*> g_paths{nullptr};

// The error_code overload makes a failed query count as absent instead of throwing.
bool exists_any(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::exists(p, ec);
}

std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  // Unset and invalid both give nothing, so callers fall back to the pair.
  if (v == nullptr || !is_valid_utf8(v)) return std::nullopt;
  return std::string(v);
}

}  // namespace

std::optional<WhisperPaths> whisper_paths() {
  const WhisperPaths* p = g_paths.load(std::memory_order_acquire);
  if (p == nullptr) return std::nullopt;
  return *p;
}

bool resolve_whisper_paths(const std::filesystem::path& folder) {
  const auto cli = folder / kWhisperCliName;
  const auto model = folder / kWhisperModelName;
  if (!exists_any(cli)) return false;
  if (!exists_any(model)) return false;
  auto* pair = new WhisperPaths{sanitize_utf8(cli.string()), sanitize_utf8(model.string())};
  const WhisperPaths* expected = nullptr;
  // Only the swap from null succeeds. A thread that loses the race deletes its own pair, which no
  // reader has seen.
  if (!g_paths.compare_exchange_strong(expected, pair, std::memory_order_acq_rel)) delete pair;
  return true;
}

std::optional<std::string> whisper_cli_path() {
  if (auto v = env_text("BRIMNOTE_WHISPER_CLI")) return v;
  if (const WhisperPaths* p = g_paths.load(std::memory_order_acquire)) return p->cli;
  return std::nullopt;
}

std::optional<std::string> whisper_model_path() {
  if (auto v = env_text("BRIMNOTE_WHISPER_MODEL")) return v;
  if (const WhisperPaths* p = g_paths.load(std::memory_order_acquire)) return p->model;
  return std::nullopt;
}

}  // namespace bn::capture
