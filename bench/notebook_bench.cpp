// Notebook store on a generated folder of 10,000 notes (about 3 KB files), against reading the same
// files with cat and grep in the same run. bench/notebook_bench.sh prints the ratios.
// `notebook_bench --first-scan [rounds]` times the first list and search of fresh processes;
// `notebook_bench --make-folder DIR` leaves the generated data folder in DIR for other tools.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <fcntl.h>
#include <unistd.h>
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
constexpr const char* kCommonWord = "harbour";  // in every note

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
// props, styled text runs and children; files of about 3 KB.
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
  doc.push_back(block("heading", sentence(random, 5) + " Harbour", 0));
  size_t text = 0;
  for (int n = 1; text < 1100; ++n) {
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

  bool keep = false;

  // In a fresh temporary folder, removed at exit; or in `at`, kept.
  explicit Folder(const char* at = nullptr) : keep(at != nullptr) {
    std::string tmpl = at ? std::string(at) : (std::filesystem::temp_directory_path() / "brimnote-bench-XXXXXX").string();
    if (!at && !::mkdtemp(tmpl.data())) std::abort();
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
      note.blocks_json = bn::json::dump(document(random, i % 100 == 0));
      if (!bn::write_file_atomic(bn::notebook::id_path(dir, note.id), bn::notebook::note_to_json(note))) std::abort();
    }
    typical_blocks = bn::json::dump(document(random, false));
  }
  ~Folder() {
    if (keep) return;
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

// The first scan after a start: each figure comes from a fresh process whose scan cache is empty,
// against cat and grep over the same folder in the same run (the page cache warm for all).
namespace {

double ms_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// One call in this fresh process: prints its milliseconds and the size of its answer.
int first_call(const std::string& what, const std::string& root) {
  ::setenv("APPDATA", root.c_str(), 1);
  const auto t0 = std::chrono::steady_clock::now();
  auto answer = what == "list"   ? bn::notebook::list_notes()
                : what == "search" ? bn::notebook::search_notes(kRareWord)
                                   : bn::notebook::search_notes(kCommonWord);
  const double ms = ms_since(t0);
  if (!answer) return 1;
  std::printf("%.3f %zu\n", ms, answer->size());
  return 0;
}

double timed_shell(const std::string& command) {
  const auto t0 = std::chrono::steady_clock::now();
  if (std::system(command.c_str()) != 0) std::fprintf(stderr, "failed: %s\n", command.c_str());
  return ms_since(t0);
}

double timed_child(const std::string& what, const std::string& root, size_t& answer_bytes) {
  const std::string command = "/proc/" + std::to_string(::getpid()) + "/exe --first " + what + " '" + root + "'";
  FILE* p = ::popen(command.c_str(), "r");
  double ms = -1;
  if (p) {
    if (std::fscanf(p, "%lf %zu", &ms, &answer_bytes) != 2) ms = -1;
    ::pclose(p);
  }
  return ms;
}

// What any reader of the folder must do at least: list it, open, read and close every file, on one
// thread, with no parsing.
double timed_plain_read(const std::string& notes) {
  const auto t0 = std::chrono::steady_clock::now();
  std::string buffer;
  for (const auto& e : std::filesystem::directory_iterator(notes))
    if (!bn::read_file_at(AT_FDCWD, e.path().c_str(), buffer)) std::fprintf(stderr, "unreadable: %s\n", e.path().c_str());
  return ms_since(t0);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

int first_scan(int rounds) {
  const auto& f = folder();
  const std::string root = f.root.string();
  const std::string in_data = "cd '" + f.notes() + "/..' && ";
  std::uintmax_t bytes = 0;
  for (const auto& e : std::filesystem::directory_iterator(f.notes())) bytes += e.file_size();
  timed_shell(in_data + "cat notes/*.json > /dev/null");  // the page cache holds the folder from here on
  std::vector<double> cat, grep, list, search, plain, grep_all, search_all;
  size_t list_bytes = 0, search_bytes = 0, search_all_bytes = 0;
  for (int r = 0; r < rounds; ++r) {
    cat.push_back(timed_shell(in_data + "cat notes/*.json > /dev/null"));
    plain.push_back(timed_plain_read(f.notes()));
    list.push_back(timed_child("list", root, list_bytes));
    grep.push_back(timed_shell(in_data + "grep -ril " + kRareWord + " notes/ > /dev/null"));
    search.push_back(timed_child("search", root, search_bytes));
    grep_all.push_back(timed_shell(in_data + "grep -ril " + kCommonWord + " notes/ > /dev/null"));
    search_all.push_back(timed_child("search-all", root, search_all_bytes));
  }
  std::printf("first scan: %d notes, %.0f bytes each on average, median of %d fresh processes\n", kNotes,
              static_cast<double>(bytes) / kNotes, rounds);
  std::printf("cat notes/*.json > /dev/null        %10.2f ms\n", median(cat));
  std::printf("(read every file, one thread        %10.2f ms   for scale: list ratio %.3f, search ratio %.3f)\n",
              median(plain), median(list) / median(plain), median(search) / median(plain));
  std::printf("first list_notes                    %10.2f ms   ratio %.3f  (target <= 1.5)  answer %zu bytes\n",
              median(list), median(list) / median(cat), list_bytes);
  std::printf("grep -ril WORD notes/               %10.2f ms\n", median(grep));
  std::printf("first search_notes                  %10.2f ms   ratio %.3f  (target <= 2)  answer %zu bytes\n",
              median(search), median(search) / median(grep), search_bytes);
  std::printf("grep -ril WORD-IN-EVERY-NOTE notes/ %10.2f ms\n", median(grep_all));
  std::printf("first search_notes, %d hits      %10.2f ms   ratio %.3f  (target <= 2)  answer %zu bytes\n", kNotes,
              median(search_all), median(search_all) / median(grep_all), search_all_bytes);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--first") return first_call(argv[2], argv[3]);
  if (argc == 3 && std::string(argv[1]) == "--make-folder") {
    Folder kept(argv[2]);
    return 0;
  }
  if (argc >= 2 && std::string(argv[1]) == "--first-scan") return first_scan(argc >= 3 ? std::atoi(argv[2]) : 7);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
