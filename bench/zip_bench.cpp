// The ZIP reader on one archive, for bench/zip_bench.py:
//   zip_bench decode ARCHIVE                every entry decoded and written to standard output
//   zip_bench extract ARCHIVE DIR [--sync]  the archive unpacked into DIR (no fsync unless --sync)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "capture/zip/zip_reader.h"

// Exit status is 2 for missing arguments, 1 for a failure and 0 for success. The steps share one
// error string in which empty means success, so a failed read_archive skips both modes and goes
// straight to the report.
int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: zip_bench decode ARCHIVE | extract ARCHIVE DIR [--sync]\n");
    return 2;
  }
  std::string mode = argv[1];
  int fd = ::open(argv[2], O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0) {
    std::fprintf(stderr, "%s: %s\n", argv[2], std::strerror(errno));
    return 1;
  }
  bn::zip::FileSource src(fd, static_cast<std::uint64_t>(st.st_size));
  bn::zip::Limits limits;
  // Widened before the shift, since 64 << 30 (64 GiB) does not fit a 32-bit int.
  limits.max_total = std::uint64_t{64} << 30;
  bn::zip::Archive archive;
  std::string error = bn::zip::read_archive(src, limits, archive);
  if (error.empty() && mode == "decode") {
    for (const auto& e : archive.entries) {
      error = bn::zip::decode_entry(src, e, [](const std::uint8_t* d, std::size_t n) -> std::string {
        // write may take fewer bytes than asked, as on a pipe: with n = 10 and w = 4, the next
        // pass sends the remaining 6.
        while (n > 0) {
          ssize_t w = ::write(1, d, n);
          if (w < 0) return std::strerror(errno);
          d += w;
          n -= static_cast<std::size_t>(w);
        }
        return {};
      });
      if (!error.empty()) break;
    }
  } else if (error.empty() && mode == "extract" && argc >= 4) {
    bn::zip::ExtractOptions options;
    // Seen only right after DIR, as the fifth argument counting the program name.
    options.sync = argc >= 5 && std::string(argv[4]) == "--sync";
    error = bn::zip::extract_all(src, archive, argv[3], options);
  } else if (error.empty()) {
    error = "unknown mode " + mode;
  }
  if (!error.empty()) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  return 0;
}
