#pragma once
// Runs the speech-to-text program on a WAV file: "-m MODEL -f WAV -nt -l en", in the program's
// folder, with a time limit. The WAV goes to a temporary file of its own for the run, whose name is
// gone before the program starts (it reads the file through this process's descriptor).
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace bn::capture {

// How long one run may take: base plus a multiple of the audio's length.
struct WhisperLimits {
  std::chrono::milliseconds base{std::chrono::seconds(120)};
  std::uint32_t per_audio_second = 3;
};

struct WhisperOutcome {
  enum class Kind {
    Text,    // the program ran and printed text
    Blank,   // it ran and printed nothing but white space
    Failed,  // no paths, no temporary file, not started, non-zero exit or cut off at the limit
  };
  Kind kind = Kind::Failed;
  std::string text;  // trimmed, never empty for Text
};

// The time limit for a WAV file of this many bytes.
std::chrono::milliseconds whisper_time_limit(std::size_t wav_bytes, const WhisperLimits& limits);

WhisperOutcome run_whisper_outcome(std::string_view wav, const WhisperLimits& limits = {});

// Removes the WAV files ("qv-brimnote-*.wav") that runs of a program killed part-way left in the
// temporary folder: this user's regular files that no running copy holds. Start-up only.
void sweep_stale_wavs();

// The recognised text, or nothing.
std::optional<std::string> run_whisper(std::string_view wav, const WhisperLimits& limits = {});

}  // namespace bn::capture
