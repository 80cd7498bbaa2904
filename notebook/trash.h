#pragma once
// The trash folder: deleted notes wait here 30 days.
#include <cstdint>
#include <filesystem>
#include <string_view>

namespace bn::notebook {

inline constexpr std::int64_t kTrashKeepMillis = 2'592'000'000;  // 30 days

// Deletes (as files) the entries of `dir` whose last-write time lies more than kTrashKeepMillis
// before `now_ms`; entries with a later time, folders and the entry named `keep` stay. Failures are
// ignored.
void prune_trash(const std::filesystem::path& dir, std::int64_t now_ms, std::string_view keep);

}  // namespace bn::notebook
