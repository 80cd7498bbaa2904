#pragma once
// Where the speech-to-text program and its model are. The pair is process-wide and set once, by
// the first folder found to hold both files; the environment variables BRIMNOTE_WHISPER_CLI and
// BRIMNOTE_WHISPER_MODEL override it on every call.
#include <filesystem>
#include <optional>
#include <string>

namespace bn::capture {

inline constexpr const char* kWhisperCliName = "whisper-cli.exe";
inline constexpr const char* kWhisperModelName = "ggml-small.en.bin";

// The set-once pair of texts (program, model).
struct WhisperPaths {
  std::string cli;
  std::string model;
};

// The pair once set, or nothing. Never changes after it was set. Any thread.
std::optional<WhisperPaths> whisper_paths();

// True when `folder` holds both "whisper-cli.exe" and "ggml-small.en.bin" (any kind of entry the
// file system can report on). The first such folder's pair becomes WhisperPaths; later ones are
// dropped but still answer true. Any thread.
bool resolve_whisper_paths(const std::filesystem::path& folder);

// BRIMNOTE_WHISPER_CLI when set to valid UTF-8 (the empty text included), else the program half of
// WhisperPaths, else nothing.
std::optional<std::string> whisper_cli_path();
// The same with BRIMNOTE_WHISPER_MODEL and the model half.
std::optional<std::string> whisper_model_path();

}  // namespace bn::capture
