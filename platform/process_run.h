#pragma once
// Runs a child program to completion with a time limit and returns what it wrote to standard
// output. The child gets an empty standard input, its standard error goes nowhere, and it runs in a
// process group of its own so that a time-out kills everything it started. The child is tied to
// this process: it is killed when this process dies (even by SIGKILL), and end_all_children() ends
// the groups of every child still running when the program leaves on purpose.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace bn::process {

struct Command {
  std::filesystem::path program;       // run as given (no PATH search)
  std::vector<std::string> args;       // without the program name
  std::optional<std::filesystem::path> working_dir;
  std::chrono::milliseconds time_limit{std::chrono::minutes(2)};
  std::size_t max_output = std::size_t{64} << 20;  // bytes kept of standard output; the rest is read and dropped
};

struct Outcome {
  int exit_code = -1;      // -1 when the child ended by a signal
  bool timed_out = false;  // killed after the time limit
  std::string out;         // standard output as written
};

// The outcome, or the error text when the child could not be started. Blocks the calling thread,
// which must live until the call returns (the child dies with the thread that started it).
Result<Outcome> run(const Command& command);

// Kills the process group of every child that run() is waiting for. For the program's exit paths:
// a capture abandoned by closing the window must not leave a speech-to-text run behind. Any thread.
void end_all_children();

}  // namespace bn::process
