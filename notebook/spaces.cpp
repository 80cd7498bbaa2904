#include "notebook/spaces.h"

#include <algorithm>
#include <array>
#include <charconv>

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

Status save_spaces(const std::vector<Space>& spaces, bool damaged) {
  const auto path = spaces_path();
  if (damaged) {
    if (auto aside = set_aside(path); !aside)
      return fail("the unreadable spaces.json could not be kept aside, so it is left as it is: " + aside.error());
  }
  return write_file_atomic(path, spaces_to_json(spaces));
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

Status save_spaces(const std::vector<Space>& spaces) {
  bool damaged = false;
  load_spaces(damaged);
  return save_spaces(spaces, damaged);
}

void retain_other_spaces(std::vector<Space>& spaces, std::string_view id) {
  std::erase_if(spaces, [&](const Space& s) { return s.id == id; });
}

Reply list_spaces() { return spaces_to_json(load_spaces()); }

Reply create_space(const std::string& name) {
  // Two copies adding a space at once must not each write the list without the other's.
  auto lock = lock_notebook();
  if (!lock) return fail(lock.error());
  bool damaged = false;
  auto spaces = load_spaces(damaged);
  Space space{new_space_id(spaces), trim_unicode(name)};
  spaces.push_back(space);
  if (auto saved = save_spaces(spaces, damaged); !saved) return fail(saved.error());
  return space_to_json(space);
}

Reply delete_space(const std::string& id) {
  auto lock = lock_notebook();
  if (!lock) return fail(lock.error());
  bool damaged = false;
  auto spaces = load_spaces(damaged);
  retain_other_spaces(spaces, id);
  // The space stays, and so do its notes, when the list cannot be written.
  if (auto saved = save_spaces(spaces, damaged); !saved) return fail(saved.error());

  // Names first: the rewrites below add and replace entries of the folder being listed.
  // A link in the notes folder's place is not followed; the notes are then left as they are.
  auto real = real_folder(notes_dir());
  if (!real) return fail("the space is removed, but its notes still name it: " + real.error());
  const auto dir = *real;
  std::vector<std::pair<std::string, std::string>> files;  // file name, note id
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    auto name = it->path().filename().string();
    if (auto note_id = note_id_of_file(name)) files.emplace_back(std::move(name), std::move(*note_id));
  }
  if (ec) return fail("the space is removed, but its notes still name it: " + ec.message());
  std::size_t failed = 0;
  std::string first_error;
  for (const auto& [name, note_id] : files) {
    const auto path = dir / name;
    auto text = read_file(path);
    if (!text) {
      // A note that is there but could not be read now (no descriptor left, an I/O error) may
      // still name the space; one that is gone or is not a file does not.
      struct stat st{};
      const bool note_there = ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
                              static_cast<std::uint64_t>(st.st_size) <= kMaxFileBytes;
      if (note_there && failed++ == 0) first_error = text.error();
      continue;
    }
    auto note = parse_note_file(*text);
    if (!note || !note->space || *note->space != id) continue;
    note->space.reset();
    note->id = note_id;  // the file's name is the note's id, whatever the file held
    if (auto ok = write_note(path, *note); !ok) {
      if (failed++ == 0) first_error = ok.error();
    }
  }
  // A later delete_space with the same id finishes the work.
  if (failed > 0)
    return fail("the space is removed, but " + std::to_string(failed) + (failed == 1 ? " note" : " notes") +
                " still name it: " + first_error);
  return std::string("null");
}

}  // namespace bn::notebook
