/*
 * Runs the download, the unpacking, the leftovers sweep and the start-up check, and compares the
 * exact events and the files left on disk. A DownloadTest case calls run(), which sends
 * run_whisper_download to a loopback HTTPS server and collects its events in a Recorder; shape()
 * then turns them into lines to compare. Each case gets its own server and sandbox, so one listing
 * of the sandbox shows both the result and any leftovers. The start-up cases use a FakeApp and a
 * data folder found through APPDATA instead. TMPDIR and APPDATA are process-wide, so these cases
 * must not run side by side in one process.
 */
#include "capture/resources.h"

#include <signal.h>
#include <spawn.h>
#include <sodium.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "base/json.h"
#include "base/temp_files.h"
#include "base/testing/temp_folder.h"
#include "capture/whisper_paths.h"

// POSIX leaves this declaration to the program. It is handed to posix_spawn so that the child sees
// the BN_TEST_ variables set just before.
extern char** environ;

namespace bn {
namespace {

namespace fs = std::filesystem;

fs::path fixture_path(const std::string& name) { return fs::path(ZIP_FIXTURES) / name; }

// Reads bytes unchanged. A file that cannot be opened gives an empty string, so a misspelt fixture
// name shows up later as a failed download and not as an error here.
std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Gives 64 lower-case digits; the buffer has a 65th byte for the terminator that sodium_bin2hex
// writes. Hashing some unrelated text is how the tests get a digest that is well formed but
// matches no archive.
std::string sha256_hex(const std::string& bytes) {
  unsigned char d[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(d, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  char hex[crypto_hash_sha256_BYTES * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, d, sizeof d);
  return hex;
}

// One temporary folder per test.
struct TempDir : bn::files_testing::TempFolder {
  TempDir() : TempFolder("resources-test") {}
};
using bn::files_testing::listing;

// A loopback HTTPS server with a certificate made for this run. Paths:
//   /zip/NAME        the fixture, with its length
//   /nolength/NAME   the fixture, chunked (no length announced)
//   /status/CODE     that status with a short text body
//   /stall           headers announcing 1000 bytes, then nothing until the server stops
//   /trickle         the same after the first 100 bytes
class LoopbackServer {
 public:
  // Returns only once the server is listening, so url() can be used at once. A failure to make the
  // certificate or to bind throws, which fails the case before its body runs.
  LoopbackServer() {
    cert_ = certs_.path() / "cert.pem";
    key_ = certs_.path() / "key.pem";
    // The client connects by address, so the certificate needs the IP as a subject alternative
    // name. Being self-signed, the same file also serves as the CA file that the download is told
    // to trust.
    std::string cmd = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1"
                      " -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout '" +
                      key_.string() + "' -out '" + cert_.string() + "' >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("openssl could not make a test certificate");
    server_ = std::make_unique<httplib::SSLServer>(cert_.c_str(), key_.c_str());
    // Runs on the server's worker threads, hence the atomic counter. A test reads it to prove that
    // nothing was fetched.
    server_->set_logger([this](const httplib::Request&, const httplib::Response&) { ++requests_; });
    server_->Get(R"(/zip/([\w.-]+))", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(read_text(fixture_path(req.matches[1])), "application/zip");
    });
    server_->Get(R"(/nolength/([\w.-]+))", [](const httplib::Request& req, httplib::Response& res) {
      // The provider runs after this handler has returned, so the lambda's shared pointer has to
      // keep the body alive.
      auto body = std::make_shared<std::string>(read_text(fixture_path(req.matches[1])));
      res.set_chunked_content_provider("application/zip", [body](std::size_t offset, httplib::DataSink& sink) {
        // Sends pieces of at most 10000 bytes: a body of 25000 goes out as 10000, 10000 and 5000.
        // The last piece reaches the end of the body, and done() then closes the chunked stream;
        // without it the client would keep waiting for more.
        std::size_t n = std::min<std::size_t>(10000, body->size() - offset);
        sink.write(body->data() + offset, n);
        if (offset + n == body->size()) sink.done();
        return true;
      });
    });
    server_->Get(R"(/status/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      res.status = std::stoi(req.matches[1]);
      res.set_content("no archive here", "text/plain");
    });
    server_->Get("/stall", [this](const httplib::Request&, httplib::Response& res) {
      // Holds the response open without sending a byte, until the server stops or 20 seconds pass.
      // Returning false makes httplib give the response up. A client's stall limit must be shorter
      // than this wait to be what ends the download.
      res.set_content_provider(1000, "application/zip", [this](std::size_t, std::size_t, httplib::DataSink&) {
        std::unique_lock lock(stop_mutex_);
        stop_cv_.wait_for(lock, std::chrono::seconds(20), [this] { return stopping_; });
        return false;
      });
    });
    server_->Get("/trickle", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(1000, "application/zip", [this](std::size_t offset, std::size_t, httplib::DataSink& sink) {
        // The first call sends 100 of the 1000 announced bytes; the next one comes with offset 100
        // and waits. The client thus has an archive with data in it, at 10 percent, for as long as
        // a test needs to look at it.
        if (offset == 0) return sink.write(std::string(100, 'z').data(), 100);
        std::unique_lock lock(stop_mutex_);
        stop_cv_.wait_for(lock, std::chrono::seconds(20), [this] { return stopping_; });
        return false;
      });
    });
    // The system picks a free port, so test programs running at the same time do not collide.
    // Binding before the thread starts means port_ is set before anything reads it.
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("cannot bind the loopback server");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ~LoopbackServer() {
    {
      // The flag is set under the mutex so that a provider between checking it and going to sleep
      // cannot miss the wake-up. This has to come before stop() and join(): a waiting provider
      // would otherwise hold up the shutdown until its 20 seconds ran out.
      std::lock_guard lock(stop_mutex_);
      stopping_ = true;
    }
    stop_cv_.notify_all();
    server_->stop();
    thread_.join();
  }

  std::string url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port_) + path; }
  std::string ca_file() const { return cert_.string(); }
  int requests() const { return requests_; }

 private:
  TempDir certs_;
  fs::path cert_, key_;
  std::unique_ptr<httplib::SSLServer> server_;
  std::thread thread_;
  int port_ = 0;
  std::atomic<int> requests_{0};
  std::mutex stop_mutex_;
  std::condition_variable stop_cv_;
  // Guarded by stop_mutex_.
  bool stopping_ = false;
};

// The events of one download as "event payload" lines; a run of progress events becomes the one
// line "PROGRESS" once it is checked (each pct 1..100, rising, ending at 100).
class Recorder {
 public:
  // The returned function keeps a pointer to this Recorder, which must therefore outlive every
  // copy of it. It locks because events may come from a download thread while the test waits or
  // reads.
  EmitFn emit() {
    return [this](std::string_view event, std::string payload) {
      std::lock_guard lock(mutex_);
      events_.emplace_back(std::string(event), std::move(payload));
      cv_.notify_all();
    };
  }

  std::vector<std::string> shape() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    // Not reset when a run ends. After a first run that reached 100, a second one would need a
    // value above 100 and fail the check below, so one download can pass with a single run of
    // progress only.
    std::uint64_t last = 0;
    bool in_run = false;
    for (auto& [event, payload] : events_) {
      auto value = json::Value::parse(payload);
      if (event == "whisper-download" && value["phase"] == "progress") {
        std::uint64_t pct = value["pct"].get<std::uint64_t>();
        EXPECT_GT(pct, last) << payload;
        EXPECT_LE(pct, 100u) << payload;
        last = pct;
        if (!in_run) out.push_back("PROGRESS");
        in_run = true;
        continue;
      }
      // The end of a run is checked when an event of another kind follows it. For example 10, 55,
      // 100 and then "extract" gives the two lines PROGRESS and the extract event.
      if (in_run) {
        EXPECT_EQ(last, 100u) << "progress ended below 100";
      }
      in_run = false;
      // The payload is kept as sent, not rebuilt from the parsed value, so key order and spacing
      // are part of what the tests compare.
      out.push_back(event + " " + payload);
    }
    return out;
  }

  // Waits until an event whose line contains `text` arrived.
  bool wait_for(const std::string& text, std::chrono::seconds limit) {
    std::unique_lock lock(mutex_);
    // The condition looks through all events so far, so one that arrived before this call counts
    // too. The result is false when the limit passes without a match.
    return cv_.wait_for(lock, limit, [&] {
      for (auto& [event, payload] : events_)
        if ((event + " " + payload).find(text) != std::string::npos) return true;
      return false;
    });
  }

 private:
  // Mutable because shape() is const but must lock.
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::pair<std::string, std::string>> events_;
};

const std::string kStart = R"(whisper-download {"phase":"start"})";
const std::string kExtract = R"(whisper-download {"phase":"extract"})";
const std::string kDone = R"(whisper-download {"phase":"done"})";
const std::string kReady = "whisper-ready null";
// The keys are in the order in which run_whisper_download writes them, since lines are compared as
// text.
std::string error_line(const std::string& message) {
  return "whisper-download {\"message\":" + json::quote(message) + ",\"phase\":\"error\"}";
}

class DownloadTest : public testing::Test {
 protected:
  // data/ is deliberately not created here: when a listing shows it, the download got as far as
  // making the target's parent folder. knobs_.temp_dir stays empty, so archives are written to
  // data/ and temp/ should stay as the test left it.
  void SetUp() override {
    ASSERT_GE(sodium_init(), 0);
    target_ = sandbox_.path() / "data" / "whisper";
    temp_ = sandbox_.path() / "temp";
    fs::create_directories(temp_);
    knobs_.ca_file = server_.ca_file();
    // Copied before setenv, which may invalidate the pointer that getenv returned. TearDown treats
    // an empty value as unset. TMPDIR is what temp_directory_path() reads, so the sweep looks in
    // the sandbox and not in the machine's real temporary folder.
    old_tmpdir_ = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
    ::setenv("TMPDIR", temp_.c_str(), 1);
  }
  void TearDown() override {
    if (old_tmpdir_.empty()) ::unsetenv("TMPDIR"); else ::setenv("TMPDIR", old_tmpdir_.c_str(), 1);
  }

  // The download runs on the calling thread, so all its events are recorded when it returns and no
  // waiting is needed.
  std::vector<std::string> run(const std::string& path, const std::string& digest) {
    Recorder rec;
    run_whisper_download(server_.url(path), digest, target_, rec.emit(), knobs_);
    return rec.shape();
  }
  // Takes the digest from the fixture file itself, so the digest check passes and the outcome
  // depends on what comes after it. `path` and `fixture` must name the same archive.
  std::vector<std::string> run_fixture(const std::string& path, const std::string& fixture) {
    return run(path, sha256_hex(read_text(fixture_path(fixture))));
  }

  LoopbackServer server_;
  TempDir sandbox_;
  fs::path target_, temp_;
  DownloadKnobs knobs_;
  std::string old_tmpdir_;
};

TEST_F(DownloadTest, EachMethodDownloadsAndUnpacks) {
  // The expected content of the program in each archive: a 47-byte piece repeated 20 times, 940
  // bytes.
  const std::string cli = [] {
    std::string s;
    for (int i = 0; i < 20; ++i) s += "#!/bin/sh\necho stand-in speech-to-text program\n";
    return s;
  }();
  for (const char* name : {"stored.zip", "deflate.zip", "deflate64.zip", "bzip2.zip", "lzma.zip", "xz.zip", "zstd.zip"}) {
    SCOPED_TRACE(name);
    // Without this, files from the previous method could hide a failure of the next one.
    fs::remove_all(target_);
    EXPECT_EQ(run_fixture(std::string("/zip/") + name, name),
              (std::vector<std::string>{kStart, "PROGRESS", kExtract, kDone, kReady}));
    // The full listing also proves that neither the archive nor the staging folder stayed in
    // data/.
    EXPECT_EQ(listing(sandbox_.path()), (std::set<std::string>{"data/", "data/whisper/", "data/whisper/whisper-cli.exe",
                                                               "data/whisper/ggml-small.en.bin", "temp/"}));
    EXPECT_EQ(read_text(target_ / "whisper-cli.exe"), cli);
    EXPECT_EQ(fs::file_size(target_ / "ggml-small.en.bin"), 66017u);
    // The execute bits come from naming the program in ExtractOptions::executables. The mask
    // leaves only the read, write and execute bits to compare.
    EXPECT_EQ(fs::status(target_ / "whisper-cli.exe").permissions() & fs::perms::all, fs::perms(0755));
  }
  // This lookup is given no folder, yet after the downloads above it must report the files in
  // target_.
  auto paths = capture::whisper_paths();
  ASSERT_TRUE(paths.has_value());
  EXPECT_EQ(paths->cli, (target_ / "whisper-cli.exe").string());
}

TEST_F(DownloadTest, NoContentLengthMeansNoProgress) {
  // With no announced length there is nothing to take a percentage of, so on_body counts the bytes
  // but sends no progress event.
  EXPECT_EQ(run_fixture("/nolength/deflate.zip", "deflate.zip"), (std::vector<std::string>{kStart, kExtract, kDone, kReady}));
}

TEST_F(DownloadTest, ErrorStatusesCreateNoFile) {
  // 599 has no reason phrase, which exercises the placeholder text in status_text().
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/status/404", "download HTTP 404 Not Found"},
      {"/status/503", "download HTTP 503 Service Unavailable"},
      {"/status/599", "download HTTP 599 <unknown status code>"},
  };
  for (auto& [path, message] : cases) {
    SCOPED_TRACE(path);
    // The digest only has to be well formed to get past parse_digest(). The status is checked
    // before the archive file is created, while data/ is already made before the request.
    EXPECT_EQ(run(path, sha256_hex("anything")), (std::vector<std::string>{kStart, error_line(message)}));
    EXPECT_EQ(listing(sandbox_.path()), (std::set<std::string>{"data/", "temp/"}));
  }
}

TEST_F(DownloadTest, StallAfterHeadersEndsTheDownload) {
  // Far below the server's 20 seconds, so it is the client that gives up. No body byte arrives,
  // hence two events and no progress between them.
  knobs_.stall_seconds = 1;
  auto events = run("/stall", sha256_hex("anything"));
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], kStart);
  // Only part of the message is compared; the wording is libcurl's.
  EXPECT_NE(events[1].find("Operation too slow"), std::string::npos) << events[1];
  EXPECT_EQ(listing(sandbox_.path()), (std::set<std::string>{"data/", "temp/"}));
}

TEST_F(DownloadTest, WrongDigestUnpacksNothingAndDeletesTheArchive) {
  std::string bytes = read_text(fixture_path("stored.zip"));
  std::string expected = sha256_hex("not the archive");
  // The "extract" event is sent before the digest is compared, so it is expected here although
  // nothing gets unpacked. The message gives the actual digest first, then the expected one.
  EXPECT_EQ(run("/zip/stored.zip", expected),
            (std::vector<std::string>{kStart, "PROGRESS", kExtract,
                                      error_line("the speech-to-text archive's SHA-256 digest " + sha256_hex(bytes) +
                                                 " differs from the expected " + expected)}));
  EXPECT_EQ(listing(sandbox_.path()), (std::set<std::string>{"data/", "temp/"}));
}

TEST_F(DownloadTest, MissingOrMalformedDigestFailsBeforeFetching) {
  // In turn: no digest, one that is too short, one of the right length whose last character is not
  // a hex digit, and one of 65 digits.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "no expected SHA-256 digest is set for the speech-to-text archive"},
      {"abc", "the expected SHA-256 digest of the speech-to-text archive is malformed"},
      {std::string(63, 'a') + "g", "the expected SHA-256 digest of the speech-to-text archive is malformed"},
      {sha256_hex("x") + "0", "the expected SHA-256 digest of the speech-to-text archive is malformed"},
  };
  for (auto& [digest, message] : cases) {
    EXPECT_EQ(run("/zip/stored.zip", digest), (std::vector<std::string>{kStart, error_line(message)}));
  }
  EXPECT_EQ(server_.requests(), 0);
  // Even data/ is absent, because the digest is parsed before any folder is made.
  EXPECT_EQ(listing(sandbox_.path()), (std::set<std::string>{"temp/"}));
}

TEST_F(DownloadTest, UpperCaseDigestIsAccepted) {
  std::string hex = sha256_hex(read_text(fixture_path("zstd.zip")));
  // The cast matters because toupper is undefined for negative values, which a plain char can
  // hold.
  for (char& c : hex) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(run("/zip/zstd.zip", hex), (std::vector<std::string>{kStart, "PROGRESS", kExtract, kDone, kReady}));
}

TEST_F(DownloadTest, FilesInASubFolderAreMissing) {
  // The archive unpacks without error, but the two files are looked for directly in the staging
  // folder and not below it. The staging folder is then removed by its destructor.
  EXPECT_EQ(run_fixture("/zip/subfolder.zip", "subfolder.zip"),
            (std::vector<std::string>{kStart, "PROGRESS", kExtract, error_line("files missing after extract")}));
  EXPECT_EQ(listing(sandbox_.path()), (std::set<std::string>{"data/", "temp/"}));
}

TEST_F(DownloadTest, HostileArchivesWriteNothingOutsideTheTarget) {
  // Nothing stays after a failed extraction: no entry, no staging folder, no archive.
  const std::set<std::string> kept = {"data/", "temp/"};
  // These entries are refused for their name, kind, layout or method; those in the second table
  // for their data. The digest is computed from each archive itself, so it matches and the ZIP
  // checks alone have to stop them.
  const std::vector<std::tuple<std::string, std::string, std::set<std::string>>> cases = {
      {"evil-dotdot.zip", "ZIP entry \"../x\": has a '..' path component", kept},
      {"evil-absolute.zip", "ZIP entry \"/abs\": has an absolute path", kept},
      {"evil-drive.zip", "ZIP entry \"C:\\x\": has a backslash in its name", kept},
      {"evil-backslash.zip", "ZIP entry \"a\\..\\..\\x\": has a backslash in its name", kept},
      {"evil-link.zip", "ZIP entry \"link\": is a link", kept},
      {"evil-overlap.zip", "ZIP entry \"b.bin\": overlaps another entry", kept},
      {"evil-encrypted.zip", "ZIP entry \"secret.bin\": is encrypted, which is not supported", kept},
      {"evil-method.zip", "ZIP entry \"ppmd.bin\": unsupported compression method 98", kept},
  };
  const std::set<std::string> with_ok = kept;
  const std::vector<std::tuple<std::string, std::string, std::set<std::string>>> data_cases = {
      {"evil-crc.zip", "ZIP entry \"bad-crc.bin\": fails its CRC-32 check", with_ok},
      {"evil-truncated.zip", "ZIP entry \"cut.bin\": data is truncated", with_ok},
      {"evil-larger.zip", "ZIP entry \"big.bin\": unpacks to more than its declared size", with_ok},
  };
  for (const auto* table : {&cases, &data_cases}) {
    for (auto& [name, message, files] : *table) {
      SCOPED_TRACE(name);
      fs::remove_all(target_);
      auto events = run_fixture("/zip/" + name, name);
      EXPECT_EQ(events, (std::vector<std::string>{kStart, "PROGRESS", kExtract, error_line(message)}));
      EXPECT_EQ(listing(sandbox_.path()), files);
    }
  }
  // The path named by evil-absolute.zip lies outside the sandbox, where the listings above would
  // not show it.
  EXPECT_FALSE(fs::exists("/abs"));
}

TEST_F(DownloadTest, NamesPlantedInTheSharedTemporaryFolderChangeNothing) {
  // Another user who creates the old fixed name first (a link or a file of theirs) neither stops
  // the download nor gets anything written through it.
  fs::path victim = sandbox_.path() / "victim.txt";
  // The temporary stream is closed at the end of the statement, so the text is on disk before the
  // download starts.
  std::ofstream(victim) << "keep me";
  fs::create_symlink(victim, temp_ / "qv-whisper-resources.zip");
  EXPECT_EQ(run_fixture("/zip/deflate.zip", "deflate.zip"),
            (std::vector<std::string>{kStart, "PROGRESS", kExtract, kDone, kReady}));
  EXPECT_EQ(read_text(victim), "keep me");
  // The download itself never touches the temporary folder; removing this name is left to
  // sweep_download_leftovers(), which is not called here.
  EXPECT_TRUE(fs::is_symlink(temp_ / "qv-whisper-resources.zip"));
}

TEST_F(DownloadTest, BadThirdEntryLeavesNothingAndTheNextStartDownloadsAgain) {
  // Both speech files come out whole before the third entry fails its CRC.
  EXPECT_EQ(run_fixture("/zip/bad-third.zip", "bad-third.zip"),
            (std::vector<std::string>{kStart, "PROGRESS", kExtract,
                                      error_line("ZIP entry \"extra.bin\": fails its CRC-32 check")}));
  EXPECT_EQ(listing(sandbox_.path()), (std::set<std::string>{"data/", "temp/"}));

  // A whisper/ that an older version left half filled is replaced whole, or not at all.
  fs::create_directories(target_);
  // A folder with the program but no model, so the target exists and is not empty.
  std::ofstream(target_ / "whisper-cli.exe") << "old";
  EXPECT_EQ(run_fixture("/zip/bad-third.zip", "bad-third.zip").back(),
            error_line("ZIP entry \"extra.bin\": fails its CRC-32 check"));
  // The failed download never got to move_to(), so the old folder is still there, still without a
  // model.
  EXPECT_EQ(listing(sandbox_.path()), (std::set<std::string>{"data/", "data/whisper/", "data/whisper/whisper-cli.exe", "temp/"}));
  // A plain rename onto a folder that is not empty fails, so this takes the branch of move_to()
  // that exchanges the two folders. The staging path then names the old folder, which the
  // destructor deletes.
  EXPECT_EQ(run_fixture("/zip/deflate.zip", "deflate.zip").back(), kReady);
  EXPECT_EQ(listing(sandbox_.path()), (std::set<std::string>{"data/", "data/whisper/", "data/whisper/whisper-cli.exe",
                                                             "data/whisper/ggml-small.en.bin", "temp/"}));
  EXPECT_NE(read_text(target_ / "whisper-cli.exe"), "old");
}

// The entries of the data folder that hold a download's archive.
std::vector<fs::path> archives_in(const fs::path& dir) {
  // The prefix, length and suffix repeat constants private to resources.cpp. If they change there
  // and not here, no archive is found and the tests that use this fail.
  std::vector<fs::path> out;
  for (auto& e : fs::directory_iterator(dir))
    if (matches_random_name(e.path().filename().string(), ".qv-whisper-resources-", 12, ".zip"))
      out.push_back(e.path());
  return out;
}

TEST_F(DownloadTest, TheArchiveIsPrivateUniqueAndKeptFromTheSweepWhileInUse) {
  // The downloads stall after 100 bytes and end by themselves after these 3 seconds. The search
  // below takes about 2 seconds at most (200 rounds of 10 ms), so the archives are still in use
  // when they are examined.
  knobs_.stall_seconds = 3;
  std::vector<std::thread> downloads;
  for (int i = 0; i < 2; ++i)
    downloads.emplace_back([this] {
      // Each thread records into its own Recorder, but both read knobs_ and target_, which must
      // not change until the threads are joined.
      Recorder rec;
      run_whisper_download(server_.url("/trickle"), sha256_hex("anything"), target_, rec.emit(), knobs_);
    });
  const fs::path data = target_.parent_path();
  std::vector<fs::path> found;
  for (int i = 0; i < 200 && found.size() < 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The downloads create data/ themselves, so it may not exist in the first rounds.
    if (fs::exists(data)) found = archives_in(data);
  }
  ASSERT_EQ(found.size(), 2u);  // two names, one per download
  for (const auto& archive : found) {
    struct stat st{};
    // lstat does not follow links, so a link in the archive's place would fail the regular-file
    // check.
    ASSERT_EQ(::lstat(archive.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_uid, ::geteuid());
  }
  // A start of another copy meanwhile leaves them alone.
  sweep_download_leftovers(data);
  EXPECT_EQ(archives_in(data).size(), 2u);
  for (auto& t : downloads) t.join();
  // Both downloads have ended with a stall by now, and each removed its own archive.
  EXPECT_EQ(listing(sandbox_.path()), (std::set<std::string>{"data/", "temp/"}));
}

// The download of a process of its own that the test kills: this test program again, running only
// this case, told what to fetch through its environment.
TEST(KilledDownload, DISABLED_Child) {
  // The DISABLED_ prefix keeps this out of ordinary runs; the variable also makes it skip when
  // someone runs the disabled tests by hand.
  const char* url = std::getenv("BN_TEST_DOWNLOAD_URL");
  if (!url) GTEST_SKIP() << "runs only as the child of WhatAKilledDownloadLeftGoesAtTheNextStart";
  DownloadKnobs knobs;
  knobs.ca_file = std::getenv("BN_TEST_DOWNLOAD_CA");
  // Longer than the parent's search of about 30 seconds, so the stall limit does not end the
  // download and remove the archive before the kill.
  knobs.stall_seconds = 60;
  (void)download_whisper_resources(url, sha256_hex("anything"), std::getenv("BN_TEST_DOWNLOAD_TARGET"),
                                   [](auto, auto) {}, knobs);
}

TEST_F(DownloadTest, WhatAKilledDownloadLeftGoesAtTheNextStart) {
  const fs::path data = target_.parent_path();
  ::setenv("BN_TEST_DOWNLOAD_URL", server_.url("/trickle").c_str(), 1);
  ::setenv("BN_TEST_DOWNLOAD_CA", server_.ca_file().c_str(), 1);
  ::setenv("BN_TEST_DOWNLOAD_TARGET", target_.c_str(), 1);
  // The link leads to the running test program, wherever it was started from.
  std::string self = fs::read_symlink("/proc/self/exe").string();
  // Both options are needed: the filter alone would select the case but not run it, because its
  // name marks it as disabled.
  std::string filter = "--gtest_filter=KilledDownload.DISABLED_Child", disabled = "--gtest_also_run_disabled_tests";
  // posix_spawn wants pointers to non-const characters, so the arguments are strings that stay
  // alive across the call. The null pointer ends the list.
  char* argv[] = {self.data(), filter.data(), disabled.data(), nullptr};
  pid_t child = -1;
  ASSERT_EQ(::posix_spawn(&child, self.c_str(), nullptr, nullptr, argv, environ), 0);
  ::unsetenv("BN_TEST_DOWNLOAD_URL");
  // Killed once bytes have arrived: a new empty archive is spared by the sweep (its writer may not
  // have locked it yet), one with data is what a killed download leaves.
  std::vector<fs::path> found;
  const auto has_data = [&found] {
    std::error_code ec;
    // On an error file_size returns the largest possible value, which is above zero, so `ec` has
    // to be checked as well, and after the call that sets it.
    return found.size() == 1 && fs::file_size(found[0], ec) > 0 && !ec;
  };
  for (int i = 0; i < 3000 && !has_data(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (fs::exists(data)) found = archives_in(data);
  }
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  // SIGKILL runs no destructors, so the archive stays behind. The child has been waited for, so
  // its descriptors are closed and its lock is gone before the sweep.
  ASSERT_EQ(found.size(), 1u);
  // What else a kill may leave: a staging folder part-way filled, the old fixed-name archive.
  fs::create_directories(data / ".whisper-staging-a1B2c3");
  // The name has six characters after the prefix, the length the sweep asks for when it looks for
  // staging folders.
  std::ofstream(data / ".whisper-staging-a1B2c3" / "whisper-cli.exe") << "partial";
  std::ofstream(temp_ / "qv-whisper-resources.zip") << "partial";
  // Not ours to remove: other names, and a link in the staging folder's pattern.
  std::ofstream(data / "notes.txt") << "keep";
  // It matches the staging pattern too, but leads to the whole sandbox: a sweep that followed it
  // would delete everything there.
  fs::create_directory_symlink(sandbox_.path(), data / ".whisper-staging-zzzzzz");

  sweep_download_leftovers(data);
  std::set<std::string> names;
  for (auto& e : fs::directory_iterator(data)) names.insert(e.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"notes.txt", ".whisper-staging-zzzzzz"}));
  EXPECT_TRUE(fs::is_symlink(data / ".whisper-staging-zzzzzz"));
  // The fixed-name archive is gone as well; the sweep found it through TMPDIR.
  EXPECT_TRUE(fs::is_empty(temp_));
}

TEST_F(DownloadTest, OversizedBodyIsRefused) {
  knobs_.max_bytes = 1000;
  const std::string message = "the speech-to-text archive is larger than 1000 bytes";
  // The announced length is over the limit, so on_head refuses it before an archive file exists
  // and no progress is sent.
  EXPECT_EQ(run_fixture("/zip/stored.zip", "stored.zip"), (std::vector<std::string>{kStart, error_line(message)}));
  EXPECT_EQ(listing(sandbox_.path()), (std::set<std::string>{"data/", "temp/"}));
  // Without an announced length the count stops it; nothing of it stays.
  EXPECT_EQ(run_fixture("/nolength/stored.zip", "stored.zip"), (std::vector<std::string>{kStart, error_line(message)}));
  // Here the archive file was already created when on_body refused the data; its destructor
  // removed it.
  EXPECT_EQ(listing(sandbox_.path()), (std::set<std::string>{"data/", "temp/"}));
}

TEST_F(DownloadTest, CertificatesAndSchemeAreChecked) {
  knobs_.ca_file.clear();  // the system's store does not know the test certificate
  auto events = run_fixture("/zip/stored.zip", "stored.zip");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_NE(events[1].find("certificate"), std::string::npos) << events[1];

  knobs_.ca_file = server_.ca_file();
  Recorder rec;
  // Replaces the five letters "https" with "http" and leaves the address and port as they are.
  std::string plain = server_.url("/zip/stored.zip").replace(0, 5, "http");
  run_whisper_download(plain, sha256_hex("x"), target_, rec.emit(), knobs_);
  events = rec.shape();
  ASSERT_EQ(events.size(), 2u);
  // Checks that the download failed, not how the failure is worded.
  EXPECT_NE(events[1].find("\"phase\":\"error\""), std::string::npos) << events[1];
  EXPECT_EQ(listing(sandbox_.path()), (std::set<std::string>{"data/", "temp/"}));
}

// The start-up check.
class FakeApp : public AppHandle {
 public:
  // Empty stands for a program without a resource folder.
  std::optional<fs::path> resources;
  Recorder recorder;
  // Must be declared after `recorder`, because members are initialised in order and this one
  // points into it. For the same reason a copy of a FakeApp would still record into the original.
  EmitFn sink = recorder.emit();

  void emit(std::string_view event, std::string payload) override { sink(event, std::move(payload)); }
  Status register_hotkey(const std::string&) override { return {}; }
  void unregister_all_hotkeys() override {}
  std::optional<fs::path> resource_dir() override { return resources; }
  // The start-up check has no reason to restart the program, so a call ends the test run at once.
  Status restart() override { std::abort(); }
};

// With `model` false the folder is incomplete and must not be accepted as a source of the speech
// files.
void put_files(const fs::path& folder, bool model = true) {
  fs::create_directories(folder);
  std::ofstream(folder / "whisper-cli.exe") << "cli";
  if (model) std::ofstream(folder / "ggml-small.en.bin") << "model";
}

TEST(SpeechResourceCheck, Table) {
  struct Case {
    const char* what;
    bool has_resource_dir;
    bool in_resources;
    bool cli_only_in_resources;
    bool in_data;
    std::vector<std::string> events;
    bool downloads;
  };
  // Files in the resource folder end the check without an event, while files in the data folder
  // are announced with "whisper-ready". The fourth row shows that an incomplete resource folder
  // does not stop the search from going on to the data folder.
  const std::vector<Case> cases = {
      {"resource folder", true, true, false, false, {}, false},
      {"both folders: the resource folder wins", true, true, false, true, {}, false},
      {"data folder only", true, false, false, true, {kReady}, false},
      {"resource folder with the program only", true, false, true, true, {kReady}, false},
      {"no resource folder, data folder", false, false, false, true, {kReady}, false},
      {"neither", true, false, false, false, {}, true},
      {"no resource folder, nothing", false, false, false, false, {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir home;
    // Directs whisper_dir() to this case's own folder, at the path that data_whisper spells out
    // below.
    ASSERT_EQ(::setenv("APPDATA", home.path().c_str(), 1), 0);
    fs::path resources = home.path() / "resources";
    fs::path data_whisper = home.path() / "qv-brimnote" / "whisper";
    if (c.in_resources) put_files(resources / "whisper");
    if (c.cli_only_in_resources) put_files(resources / "whisper", false);
    if (c.in_data) put_files(data_whisper);
    FakeApp app;
    if (c.has_resource_dir) app.resources = resources;
    std::vector<fs::path> started;
    // The injected function only notes the target, so no thread starts and nothing is fetched.
    check_speech_resources(app, [&](const fs::path& target) { started.push_back(target); });
    EXPECT_EQ(app.recorder.shape(), c.events);
    EXPECT_EQ(started, c.downloads ? std::vector<fs::path>{data_whisper} : std::vector<fs::path>{});
  }
}

TEST(SpeechResourceCheck, ALinkedWhisperFolderIsNeitherRunNorFilled) {
  TempDir home;
  ASSERT_EQ(::setenv("APPDATA", home.path().c_str(), 1), 0);
  // Both files are present behind the link, so without the link check the folder would be accepted
  // and "whisper-ready" sent.
  put_files(home.path() / "elsewhere");
  const fs::path data_whisper = home.path() / "qv-brimnote" / "whisper";
  fs::create_directories(data_whisper.parent_path());
  fs::create_directory_symlink(home.path() / "elsewhere", data_whisper);
  FakeApp app;
  std::vector<fs::path> started;
  check_speech_resources(app, [&](const fs::path& target) { started.push_back(target); });
  // The path is quoted once as part of the message, and error_line() then quotes the whole message
  // again for the JSON payload.
  EXPECT_EQ(app.recorder.shape(),
            std::vector<std::string>{error_line(json::quote(data_whisper.string()) +
                                                " is a symbolic link, not a folder; it is left alone")});
  EXPECT_TRUE(started.empty());
}

TEST(SpeechResourceCheck, DownloadThreadFailsClosedWithoutABuiltInDigest) {
  // With a digest built in, the thread would go on to a real download, so the case is skipped.
  if (std::string_view(BRIMNOTE_WHISPER_SHA256).size() != 0) GTEST_SKIP() << "this build has a digest";
  TempDir home;
  ASSERT_EQ(::setenv("APPDATA", home.path().c_str(), 1), 0);
  static FakeApp app;  // the detached thread may outlive the test body
  check_speech_resources(app);
  // The events come from the detached thread, so the test has to wait for them. The error is the
  // last event of a failed run, which makes the list complete once it has arrived.
  ASSERT_TRUE(app.recorder.wait_for("\"phase\":\"error\"", std::chrono::seconds(10)));
  EXPECT_EQ(app.recorder.shape(),
            (std::vector<std::string>{kStart, error_line("no expected SHA-256 digest is set for the speech-to-text archive")}));
}

}  // namespace
}  // namespace bn
