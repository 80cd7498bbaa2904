#pragma once
// Temporary files that a crash may leave behind, and how a later start tells them from files in
// use. Whoever writes a temporary holds an exclusive flock() on it from its creation until it is
// renamed into place or removed; a process that dies lets go of its locks. So a temporary that
// nobody holds locked is left over and can go, even while another copy of the program is running.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string_view>

namespace bn {

// Marks a temporary the caller has just created as in use. A sweep that is looking at the file at
// this moment holds its lock for a few system calls only, so this waits for it rather than carry on
// unlocked. False only when the system refuses the lock (no locks left); the caller then removes
// its temporary and reports the failure.
[[nodiscard]] bool hold_temp_lock(int fd);

// Takes the lock only when nobody holds it: what a sweep does before it looks at a file.
[[nodiscard]] bool try_temp_lock(int fd);

// Removes the entries of `dir` whose names `matches` accepts and that are left over: owned by this
// user, a regular file (or, with `folders`, a folder, removed with what it holds), not locked by
// anyone. Links are never followed or removed. An empty entry younger than a few seconds stays: its
// writer may be between creating and locking it. Failures are ignored. Answers how many went.
std::size_t sweep_stale_temps(const std::filesystem::path& dir, const std::function<bool(std::string_view)>& matches,
                              bool folders = false);

// True for `prefix` + exactly `n` characters of [0-9A-Za-z] + `suffix`.
bool matches_random_name(std::string_view name, std::string_view prefix, std::size_t n, std::string_view suffix);

}  // namespace bn
