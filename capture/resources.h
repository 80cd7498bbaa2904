#pragma once
// The speech-to-text resources: found at start-up in the resource folder or the data folder, or
// downloaded once, checked against the expected SHA-256 and unpacked into the data folder.
//
// Events: "whisper-download" with {"phase":"start"}, {"pct":N,"phase":"progress"},
// {"phase":"extract"}, {"phase":"done"} or {"message":"...","phase":"error"}; then "whisper-ready"
// with null once the files are in place.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "base/app_handle.h"
#include "base/result.h"

namespace bn {

// Sends one event (name, compact JSON payload). Failures to deliver are the emitter's business.
using EmitFn = std::function<void(std::string_view event, std::string payload_json)>;

// Settings of a download that the program leaves at their defaults; tests change them.
struct DownloadKnobs {
  std::string ca_file;                    // trust only this CA file; empty: the system's store
  long stall_seconds = 30;                // give up when the server sends nothing for this long
  std::filesystem::path temp_dir;         // where the archive goes while it downloads; empty: beside the target
  std::uint64_t max_bytes = std::uint64_t{2} << 30;  // larger archives are refused
};

// Downloads the archive at `url` (into a private file of its own beside `target`), checks its SHA-256 against `expected_sha256` (64 hex digits; an
// empty or malformed value fails before anything is fetched) and unpacks it into a staging folder
// beside `target`, which becomes `target` only when every entry came out whole and both speech files
// are there. Emits the "progress" and "extract" phases itself. Runs on the calling thread.
Status download_whisper_resources(const std::string& url, std::string_view expected_sha256,
                                  const std::filesystem::path& target, const EmitFn& emit,
                                  const DownloadKnobs& knobs = {});

// Removes what a download killed part-way left in the data folder `data_dir` (its archive and its
// staging folder) and the fixed-name archive older versions left in the temporary folder. A download
// still running in another copy of the program keeps its files. Start-up only.
void sweep_download_leftovers(const std::filesystem::path& data_dir);

// The download from start to end: "start", the download, then "done" and "whisper-ready" when
// `target` holds both files, else "error".
void run_whisper_download(const std::string& url, std::string_view expected_sha256,
                          const std::filesystem::path& target, const EmitFn& emit, const DownloadKnobs& knobs = {});

// Body of the download thread: run_whisper_download with the compiled-in address and digest.
// `app` must live as long as the process.
void whisper_download_thread(AppHandle& app, std::filesystem::path target);

// The speech-resource step of start-up, on the main thread: the resource folder's "whisper", then
// the data folder's ("whisper-ready"), else a detached download thread into the data folder's.
void check_speech_resources(AppHandle& app);

// The same, starting the download through `start_download` (given the target folder).
void check_speech_resources(AppHandle& app, const std::function<void(const std::filesystem::path&)>& start_download);

}  // namespace bn
