/*
 * Tells from a file's name alone whether it is a save's temporary, and passes that test to
 * sweep_stale_temps folder by folder. The subfolders accept any stem; the data folder itself
 * accepts three fixed ones.
 */
#include "notebook/leftovers.h"

#include <string>

#include "base/temp_files.h"
#include "notebook/data_dir.h"

namespace bn::notebook {
namespace {

constexpr std::string_view kTempMark = ".json.tmp-";
constexpr std::size_t kRandomChars = 12;  // as write_file_atomic names them

}  // namespace

bool is_save_temp(std::string_view name, std::string_view stem) {
  if (name.size() < 2 + kTempMark.size() + kRandomChars || name.front() != '.') return false;
  // The length check above keeps this unsigned subtraction from wrapping. The shortest match,
  // ".a.json.tmp-" plus 12 characters, has 24 bytes: the mark starts at 2, the stem is "a".
  const std::size_t mark = name.size() - kRandomChars - kTempMark.size();
  if (name.substr(mark, kTempMark.size()) != kTempMark) return false;
  const std::string_view own_stem = name.substr(1, mark - 1);
  if (own_stem.empty() || (!stem.empty() && own_stem != stem)) return false;
  return matches_random_name(name.substr(mark), kTempMark, kRandomChars, "");
}

void sweep_save_leftovers() {
  const auto base = app_data_dir();
  for (const char* folder : {"notes", "trash", "threads"})
    sweep_stale_temps(base / folder, [](std::string_view name) { return is_save_temp(name); });
  sweep_stale_temps(base, [](std::string_view name) {
    return is_save_temp(name, "settings") || is_save_temp(name, "spaces") || is_save_temp(name, "auth");
  });
}

}  // namespace bn::notebook
