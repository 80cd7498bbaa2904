#pragma once
#include "app/app_handle.h"

namespace bn {

// The speech-resource step of start-up: resource folder, then data folder ("whisper-ready"), else
// the download thread. Defined by the capture subsystem.
void check_speech_resources_step(AppHandle& app);

}  // namespace bn
