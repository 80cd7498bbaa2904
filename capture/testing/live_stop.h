#pragma once
// What the capture tests check of a live stop.
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "capture/testing/recording_app.h"

namespace bn::capture::testing {

// Checks a live stop against the "transcript-chunk" events that led to it: its transcript is the
// chunks joined by one space, with no audio handed back. Returns the stop's status.
inline nlohmann::json expect_live_stop_matches_chunks(RecordingApp& app, const std::string& reply) {
  const auto status = nlohmann::json::parse(reply);
  const auto events = app.events();
  EXPECT_FALSE(events.empty());
  std::string joined;
  for (const auto& [name, payload] : events) {
    EXPECT_EQ(name, "transcript-chunk");
    if (!joined.empty()) joined += ' ';
    joined += nlohmann::json::parse(payload).get<std::string>();
  }
  EXPECT_EQ(status["transcript"], joined);
  EXPECT_EQ(status["wav_base64"], "");
  EXPECT_EQ(status["sample_count"], joined.size());
  EXPECT_EQ(status["mic_active"], true);
  return status;
}

}  // namespace bn::capture::testing
