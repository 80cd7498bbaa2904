// The reference of the note JSON bench: reads a JSON file, parses it with nlohmann json and writes
// it back compact, as a plain program using the library would. Timed from outside, like the
// commands it is compared with.
// Usage: json_reference IN OUT
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include <nlohmann/json.hpp>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: json_reference IN OUT\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto value = nlohmann::json::parse(text);
  text.clear();
  text.shrink_to_fit();
  const std::string out = value.dump();
  std::ofstream(argv[2], std::ios::binary).write(out.data(), static_cast<std::streamsize>(out.size()));
  return 0;
}
