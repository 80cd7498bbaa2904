// Writes the program's icon as PNG files for the desktop's icon theme: write_icons DIR SIZE...
// makes DIR/SIZExSIZE.png for each size. The image is the one the program draws for its window.
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "config/app_config.h"

namespace {

void put32(std::string& out, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<char>((v >> s) & 0xFF));
}

void chunk(std::string& out, const char* type, const std::string& data) {
  put32(out, static_cast<std::uint32_t>(data.size()));
  std::string body = std::string(type, 4) + data;
  out += body;
  put32(out, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size())));
}

std::string png(int n, const std::vector<std::uint8_t>& rgba) {
  std::string raw;
  for (int y = 0; y < n; ++y) {
    raw.push_back(0);  // no filter
    raw.append(reinterpret_cast<const char*>(&rgba[static_cast<std::size_t>(y) * n * 4]), static_cast<std::size_t>(n) * 4);
  }
  uLongf size = compressBound(raw.size());
  std::string packed(size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(raw.data()), raw.size(), 9) != Z_OK)
    return "";
  packed.resize(size);
  std::string header;
  put32(header, static_cast<std::uint32_t>(n));
  put32(header, static_cast<std::uint32_t>(n));
  header += std::string("\x08\x06\x00\x00\x00", 5);  // 8-bit RGBA
  std::string out = "\x89PNG\r\n\x1a\n";
  chunk(out, "IHDR", header);
  chunk(out, "IDAT", packed);
  chunk(out, "IEND", "");
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: write_icons DIR SIZE...\n");
    return 2;
  }
  for (int i = 2; i < argc; ++i) {
    const int n = std::atoi(argv[i]);
    if (n < 16 || n > 1024) {
      std::fprintf(stderr, "write_icons: size %s is not between 16 and 1024\n", argv[i]);
      return 2;
    }
    const std::string data = png(n, bn::config::draw_icon(n));
    const std::string path = std::string(argv[1]) + "/" + std::to_string(n) + "x" + std::to_string(n) + ".png";
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    if (data.empty() || !out.flush()) {
      std::fprintf(stderr, "write_icons: cannot write %s\n", path.c_str());
      return 1;
    }
  }
  return 0;
}
