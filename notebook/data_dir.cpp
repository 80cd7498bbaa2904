#include "notebook/data_dir.h"

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <system_error>

#include <unicode/utf8.h>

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

std::filesystem::path ensure_dir(std::filesystem::path dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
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
  return ensure_dir(std::filesystem::path(base) / "qv-brimnote");
}

std::filesystem::path notes_dir() { return ensure_dir(app_data_dir() / "notes"); }
std::filesystem::path trash_dir() { return ensure_dir(app_data_dir() / "trash"); }
std::filesystem::path threads_dir() { return ensure_dir(app_data_dir() / "threads"); }
std::filesystem::path settings_path() { return app_data_dir() / "settings.json"; }

std::int64_t now_millis() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<std::int64_t>(ms);
}

}  // namespace bn
