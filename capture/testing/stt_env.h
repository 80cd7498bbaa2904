#pragma once
// A private folder for one test: TMPDIR inside it, the speech-to-text paths pointing at a stand-in
// script and a model file there. Restores the environment afterwards.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "base/files.h"
#include "capture/testing/stand_in.h"

namespace bn::capture::testing {

class SttEnv {
 public:
  explicit SttEnv(const std::string& name) {
    dir = std::filesystem::temp_directory_path() / ("bn-" + name + "-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir / "tmp");
    std::filesystem::create_directories(dir / "models");
    std::ofstream(dir / "models" / "m.bin") << "model";
    const char* t = std::getenv("TMPDIR");
    old_tmpdir_ = t ? t : "";
    had_tmpdir_ = t != nullptr;
    ::setenv("TMPDIR", (dir / "tmp").c_str(), 1);
    ::setenv("STANDIN_EXPECT_MODEL", (dir / "models" / "m.bin").c_str(), 1);
  }
  ~SttEnv() {
    if (had_tmpdir_) ::setenv("TMPDIR", old_tmpdir_.c_str(), 1); else ::unsetenv("TMPDIR");
    ::unsetenv("BRIMNOTE_WHISPER_CLI");
    ::unsetenv("BRIMNOTE_WHISPER_MODEL");
    ::unsetenv("STANDIN_EXPECT_MODEL");
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  // Points the speech-to-text paths at a script with this body.
  void use(const std::string& body) {
    write_script(dir / "bin" / "stt", body);
    ::setenv("BRIMNOTE_WHISPER_CLI", (dir / "bin" / "stt").c_str(), 1);
    ::setenv("BRIMNOTE_WHISPER_MODEL", (dir / "models" / "m.bin").c_str(), 1);
  }
  void unset() {
    ::unsetenv("BRIMNOTE_WHISPER_CLI");
    ::unsetenv("BRIMNOTE_WHISPER_MODEL");
  }
  // The stand-in's complaint, if it had one.
  std::string failure() const {
    auto f = read_file(dir / "bin" / "failure");
    return f ? *f : "";
  }
  int runs() const {
    auto f = read_file(dir / "bin" / "all-wavs");
    if (!f) return 0;
    int n = 0;
    for (char c : *f) n += c == '\n';
    return n;
  }

  std::filesystem::path dir;

 private:
  std::string old_tmpdir_;
  bool had_tmpdir_ = false;
};

}  // namespace bn::capture::testing
