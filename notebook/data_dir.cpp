#include "notebook/data_dir.h"

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <system_error>

#include <cerrno>

#include <sys/stat.h>
#include <unicode/utf8.h>

#include "base/files.h"
#include "base/json.h"

namespace bn {
namespace {

// An environment value counts only when it is valid UTF-8 (an empty value counts).
std::optional<std::string> env_utf8(const char* name) {
  const char* raw = std::getenv(name);
  if (!raw) return std::nullopt;
  std::string value(raw);
  int32_t i = 0;
  const auto len = static_cast<int32_t>(value.size());
  while (i < len) {
    UChar32 c;
    U8_NEXT(value.data(), i, len, c);
    if (c < 0) return std::nullopt;
  }
  return value;
}

// Creates `dir` (missing parents as usual) with `mode` for its last part; failures are ignored.
std::filesystem::path ensure_dir(std::filesystem::path dir, mode_t mode = 0777) {
  if (::mkdir(dir.c_str(), mode) == 0 || errno == EEXIST) return dir;
  std::error_code ec;
  if (dir.has_parent_path()) std::filesystem::create_directories(dir.parent_path(), ec);
  ::mkdir(dir.c_str(), mode);
  return dir;
}

}  // namespace

std::filesystem::path app_data_dir() {
  std::string base = ".";
  if (auto appdata = env_utf8("APPDATA")) {
    base = *appdata;
  } else if (auto home = env_utf8("HOME")) {
    base = *home;
  }
  // Notes, recordings and sign-in tokens: nobody else on the machine reads them.
  return ensure_dir(std::filesystem::path(base) / "qv-brimnote", 0700);
}

std::filesystem::path notes_dir() { return ensure_dir(app_data_dir() / "notes"); }
std::filesystem::path trash_dir() { return ensure_dir(app_data_dir() / "trash"); }
std::filesystem::path threads_dir() { return ensure_dir(app_data_dir() / "threads"); }
std::filesystem::path whisper_dir() { return app_data_dir() / "whisper"; }
std::filesystem::path settings_path() { return app_data_dir() / "settings.json"; }

Result<std::filesystem::path> real_folder(const std::filesystem::path& dir) {
  struct stat st{};
  if (::lstat(dir.c_str(), &st) != 0) {
    int err = errno;
    if (err == ENOENT) {
      // The folder helpers create it and ignore a failure; the reason it is missing is that
      // failure ("Read-only file system", "Permission denied"), not the missing folder itself.
      std::error_code ec;
      std::filesystem::create_directories(dir, ec);
      if (!ec) return dir;
      err = ec.value();
    }
    return fail(json::quote(dir.string()) + ": " + errno_text(err));
  }
  if (S_ISDIR(st.st_mode)) return dir;
  if (S_ISLNK(st.st_mode))
    return fail(json::quote(dir.string()) + " is a symbolic link, not a folder; it is left alone");
  return fail(json::quote(dir.string()) + " is not a folder");
}

std::int64_t now_millis() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<std::int64_t>(ms);
}

}  // namespace bn
