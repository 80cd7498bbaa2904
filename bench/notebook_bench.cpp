// Notebook store on a generated folder of 10,000 notes (about 2 KB of text each), against reading
// the same files with cat and grep in the same run. bench/notebook_bench.sh prints the ratios.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "base/files.h"
#include "base/json.h"
#include "notebook/corpus.h"
#include "notebook/data_dir.h"
#include "notebook/note_file.h"
#include "notebook/note_scan.h"
#include "notebook/notebook_commands.h"

namespace {

constexpr int kNotes = 10'000;
constexpr const char* kRareWord = "zanzibar";  // in 1 % of the notes

const char* const kWords[] = {
    "meeting", "client", "budget", "review", "quarter", "pipeline", "follow", "up", "with", "the",
    "team", "about", "pricing", "proposal", "deadline", "Friday", "contract", "renewal", "call",
    "notes", "action", "items", "owner", "discussed", "agreed", "next", "steps", "schedule", "demo",
    "integration", "timeline", "risk", "scope", "invoice", "approval", "Sydney", "Melbourne", "office",
    "and", "for", "to", "of", "a", "in", "on", "we", "they", "will", "should", "send", "draft"};

std::string sentence(std::mt19937& random, int words) {
  std::uniform_int_distribution<size_t> pick(0, std::size(kWords) - 1);
  std::string s;
  for (int i = 0; i < words; ++i) {
    if (i) s += ' ';
    s += kWords[pick(random)];
  }
  s += '.';
  return s;
}

// An editor document as the block editor stores it: headings, paragraphs and list items with
// props, styled text runs and children; about 2 KB of text.
bn::json::Value document(std::mt19937& random, bool rare) {
  auto block = [&](const char* type, std::string text, int n) {
    bn::json::Value b;
    b["id"] = "b" + std::to_string(random()) + "-" + std::to_string(n);
    b["type"] = type;
    b["props"] = {{"textColor", "default"}, {"backgroundColor", "default"}, {"textAlignment", "left"}};
    b["content"] = bn::json::Value::array({{{"type", "text"}, {"text", std::move(text)}, {"styles", bn::json::Value::object()}}});
    b["children"] = bn::json::Value::array();
    return b;
  };
  auto doc = bn::json::Value::array();
  doc.push_back(block("heading", sentence(random, 5), 0));
  size_t text = 0;
  for (int n = 1; text < 2000; ++n) {
    std::string s = sentence(random, 14 + n % 9);
    if (rare && n == 6) s += std::string(" Trip to ") + "Zanzibar" + " planned.";
    text += s.size();
    doc.push_back(block(n % 4 == 0 ? "bulletListItem" : "paragraph", std::move(s), n));
  }
  return doc;
}

struct Folder {
  std::filesystem::path root;
  std::string typical_blocks;

  Folder() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "brimnote-bench-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) std::abort();
    root = tmpl;
    ::setenv("APPDATA", root.c_str(), 1);
    ::setenv("HOME", root.c_str(), 1);
    std::mt19937 random(7);
    const auto dir = bn::notes_dir();
    for (int i = 0; i < kNotes; ++i) {
      bn::notebook::NoteFile note;
      note.id = "note-" + std::to_string(i);
      note.title = sentence(random, 4);
      note.created = 1'700'000'000'000 + i;
      note.updated = note.created + (i * 7919) % 100'000;
      note.blocks = document(random, i % 100 == 0);
      if (!bn::write_file_atomic(bn::notebook::id_path(dir, note.id), bn::notebook::note_to_json(note))) std::abort();
    }
    typical_blocks = bn::json::dump(document(random, false));
  }
  ~Folder() {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
  std::string notes() const { return (root / "qv-brimnote" / "notes").string(); }
};

Folder& folder() {
  static Folder f;
  return f;
}

void shell(benchmark::State& state, const std::string& command) {
  const std::string line = "cd '" + folder().notes() + "/..' && " + command;
  for (auto _ : state) {
    const int rc = std::system(line.c_str());
    if (rc == -1) state.SkipWithError("system() failed");
  }
}

void BM_CatRaw(benchmark::State& state) { shell(state, "cat notes/*.json > /dev/null"); }
void BM_GrepRaw(benchmark::State& state) { shell(state, std::string("grep -ril ") + kRareWord + " notes/ > /dev/null"); }

// After a cold run: back to the normal, warmed-up state for the benchmarks that follow.
void rewarm() {
  bn::notebook::set_scan_cache_enabled(true);
  bn::notebook::list_notes();
  bn::notebook::search_notes(kRareWord);
}

void BM_ListNotes(benchmark::State& state) {
  folder();
  bn::notebook::set_scan_cache_enabled(state.range(0) != 0);
  size_t bytes = 0;
  for (auto _ : state) bytes = bn::notebook::list_notes()->size();
  state.counters["answer_bytes"] = static_cast<double>(bytes);
  rewarm();
}

void BM_SearchNotes(benchmark::State& state) {
  folder();
  bn::notebook::set_scan_cache_enabled(state.range(0) != 0);
  size_t hits = 0;
  for (auto _ : state) {
    auto answer = bn::notebook::search_notes(kRareWord);
    hits = bn::json::Value::parse(*answer).size();
  }
  state.counters["hits"] = static_cast<double>(hits);
  rewarm();
}

void BM_NotesCorpus(benchmark::State& state) {
  folder();
  for (auto _ : state) benchmark::DoNotOptimize(bn::notebook::notes_corpus());
}

void BM_SaveNote(benchmark::State& state) {
  const auto& f = folder();
  for (auto _ : state) {
    auto r = bn::notebook::save_note("note-42", "Weekly client meeting", f.typical_blocks);
    if (!r) state.SkipWithError(r.error().c_str());
  }
  state.counters["blocks_bytes"] = static_cast<double>(f.typical_blocks.size());
}

// Warm the page cache and the scan cache before anything is timed.
void BM_Warmup(benchmark::State& state) {
  folder();
  for (auto _ : state) {
    bn::notebook::list_notes();
    bn::notebook::search_notes(kRareWord);
  }
}

}  // namespace

BENCHMARK(BM_Warmup)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CatRaw)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ListNotes)->ArgName("cache")->Arg(1)->Arg(0)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_GrepRaw)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_SearchNotes)->ArgName("cache")->Arg(1)->Arg(0)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_NotesCorpus)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_SaveNote)->UseRealTime()->Unit(benchmark::kMicrosecond)->MinTime(2.0);

BENCHMARK_MAIN();
