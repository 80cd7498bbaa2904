// The speech-to-text resources check lands with the resources code; until then start-up has no
// speech step to run and says so once.
#include <cstdio>

#include "app/speech_resources_step.h"

namespace bn {

void check_speech_resources_step(AppHandle&) {
  std::fprintf(stderr, "[whisper] resource check not available in this build\n");
}

}  // namespace bn
