#include "notebook/spaces.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>

#include <sys/stat.h>

#include "base/files.h"
#include "base/json.h"
#include "base/unicode.h"
#include "notebook/data_dir.h"
#include "notebook/note_file.h"
#include "notebook/notebook_commands.h"
#include "notebook/notes_store.h"

namespace bn::notebook {
namespace {

std::filesystem::path spaces_path() { return app_data_dir() / "spaces.json"; }

Result<std::vector<Space>> read_spaces(std::string_view text) {
  auto node = json::parse(text);
  if (!node) return fail(node.error().text());
  if (!node->is_array()) return fail(json::invalid_type(*node, "a sequence").text());
  std::vector<Space> spaces;
  for (const auto& item : node->items) {
    Space space;
    using json::Error;
    using json::Node;
    const std::array<json::Field, 2> fields = {{
        {"id", true, [&](const Node& n) -> std::expected<void, Error> {
           auto v = json::read_string(n);
           if (!v) return std::unexpected(v.error());
           space.id = std::move(*v);
           return {};
         }},
        {"name", true, [&](const Node& n) -> std::expected<void, Error> {
           auto v = json::read_string(n);
           if (!v) return std::unexpected(v.error());
           space.name = std::move(*v);
           return {};
         }},
    }};
    const json::RecordShape shape{"struct Space", fields, "", true};
    if (auto ok = json::read_record(item, shape); !ok) return fail(ok.error().text());
    spaces.push_back(std::move(space));
  }
  return spaces;
}

// The spaces, and whether an existing file failed to read.
std::vector<Space> load_spaces(bool& damaged) {
  damaged = false;
  const auto path = spaces_path();
  auto text = read_file(path);
  if (!text) {
    struct stat st{};
    damaged = ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    return {};
  }
  auto spaces = read_spaces(*text);
  if (!spaces) {
    damaged = true;
    return {};
  }
  return std::move(*spaces);
}

std::string space_to_json(const Space& space) {
  return "{\"id\":" + json::quote(space.id) + ",\"name\":" + json::quote(space.name) + "}";
}

std::string spaces_to_json(const std::vector<Space>& spaces) {
  std::string out = "[";
  for (size_t i = 0; i < spaces.size(); ++i) {
    if (i) out += ',';
    out += space_to_json(spaces[i]);
  }
  out += ']';
  return out;
}

void save_spaces(const std::vector<Space>& spaces, bool damaged) {
  const auto path = spaces_path();
  if (damaged) {
    if (auto aside = set_aside(path); !aside) {
      std::fprintf(stderr, "[spaces] keeping unreadable spaces.json, not saved: %s\n", aside.error().c_str());
      return;
    }
  }
  if (auto ok = write_file_atomic(path, spaces_to_json(spaces)); !ok)
    std::fprintf(stderr, "[spaces] save failed: %s\n", ok.error().c_str());
}

// "sp-<ms>": the clock, or one more than the largest such id already stored, so ids stay unique.
std::string new_space_id(const std::vector<Space>& spaces) {
  std::int64_t next = now_millis();
  for (const auto& space : spaces) {
    std::string_view id(space.id);
    if (!id.starts_with("sp-")) continue;
    id.remove_prefix(3);
    std::int64_t n = 0;
    auto [end, ec] = std::from_chars(id.data(), id.data() + id.size(), n);
    if (ec != std::errc() || end != id.data() + id.size() || n == INT64_MAX) continue;
    next = std::max(next, n + 1);
  }
  return "sp-" + std::to_string(next);
}

}  // namespace

std::vector<Space> load_spaces() {
  bool damaged = false;
  return load_spaces(damaged);
}

void save_spaces(const std::vector<Space>& spaces) {
  bool damaged = false;
  load_spaces(damaged);
  save_spaces(spaces, damaged);
}

void retain_other_spaces(std::vector<Space>& spaces, std::string_view id) {
  std::erase_if(spaces, [&](const Space& s) { return s.id == id; });
}

Reply list_spaces() { return spaces_to_json(load_spaces()); }

Reply create_space(const std::string& name) {
  bool damaged = false;
  auto spaces = load_spaces(damaged);
  Space space{new_space_id(spaces), trim_unicode(name)};
  spaces.push_back(space);
  save_spaces(spaces, damaged);
  return space_to_json(space);
}

Reply delete_space(const std::string& id) {
  bool damaged = false;
  auto spaces = load_spaces(damaged);
  retain_other_spaces(spaces, id);
  save_spaces(spaces, damaged);

  // Names first: the rewrites below add and replace entries of the folder being listed.
  // A link in the notes folder's place is not followed; the notes are then left as they are.
  auto real = real_folder(notes_dir());
  if (!real) {
    std::fprintf(stderr, "[spaces] not clearing notes: %s\n", real.error().c_str());
    return std::string("null");
  }
  const auto dir = *real;
  std::vector<std::string> names;
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec), end;
  if (ec) return std::string("null");
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    auto name = it->path().filename().string();
    if (has_json_extension(name)) names.push_back(std::move(name));
  }
  for (const auto& name : names) {
    const auto path = dir / name;
    auto text = read_file(path);
    if (!text) continue;
    auto note = parse_note_file(*text);
    if (!note || !note->space || *note->space != id) continue;
    note->space.reset();
    if (auto ok = write_note(path, *note); !ok)
      std::fprintf(stderr, "[spaces] clearing %s: %s\n", name.c_str(), ok.error().c_str());
  }
  return std::string("null");
}

}  // namespace bn::notebook
