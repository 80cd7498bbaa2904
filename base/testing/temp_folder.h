#pragma once
// A temporary folder for one test, and a listing of what ended up in it.
#include <stdlib.h>

#include <filesystem>
#include <set>
#include <string>

namespace bn::files_testing {

class TempFolder {
 public:
  explicit TempFolder(const std::string& prefix) {
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Every file and folder below `root`, relative, folders ending in '/'.
inline std::set<std::string> listing(const std::filesystem::path& root) {
  std::set<std::string> out;
  for (auto& e : std::filesystem::recursive_directory_iterator(root))
    out.insert(std::filesystem::relative(e.path(), root).string() + (e.is_directory() && !e.is_symlink() ? "/" : ""));
  return out;
}

}  // namespace bn::files_testing
