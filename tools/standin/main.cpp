// brimnote-standin: a loopback stand-in of the maker's service for tests and local runs. It is not
// the service and not an AI. It prints "listening http://127.0.0.1:PORT" first, then one line
// "code <email> <code>" for every sign-in code it "sends", and with --log-requests one line
// "request <path> <body>" for every call it answers, the body as received on one line, after a line
// "bearer <path> <token>" for a call that carries a bearer token.
//
//   brimnote-standin [--port N] [--delay PATH=MS]... [--hold PATH]... [--hostile BEACON] [--long-lists N]
//                    [--blank-run N] [--long-texts] [--log-requests]
//
// --port 0 (the default) picks a free port. --delay holds every reply to PATH (e.g. /ai/fuse) for
// MS milliseconds, to exercise slow calls. --hold keeps every reply to PATH until told: it prints
// "held <path>" once the call has arrived, and a line "release <path>" on its standard input lets
// every reply held so far go (the end of its input lets all go, now and later), so a test can
// change things while a call is on its way. --hostile answers as a malicious service would: script
// handlers, remote images at BEACON (a loopback http address), oversized and malformed values in
// every reply (see hostile.h); a line "whole-records <path>" on its standard input keeps the lists
// of records in later replies to that path well-formed (their texts stay hostile), so a flow that
// refuses a malformed record can be walked on, and it prints "whole-records <path>" once it does.
// --long-lists gives every list of records (workspaces, templates, time
// projects, CRM records) N entries; --blank-run makes every AI text "Summary:", N blanks and "end.".
// --long-texts makes every text a person reads 300 characters long (see long_texts.h).
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include <httplib.h>

#include "hostile.h"
#include "long_texts.h"
#include "standin_service.h"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: brimnote-standin [--port N] [--delay PATH=MS]... [--hold PATH]... [--hostile BEACON]\n"
               "                        [--long-lists N] [--blank-run N] [--long-texts] [--log-requests]\n"
               "  --port N           listen on 127.0.0.1:N (0, the default, picks a free port)\n"
               "  --delay PATH=MS    hold every reply to PATH (e.g. /ai/fuse) for MS milliseconds\n"
               "  --hold PATH        hold every reply to PATH until a line \"release PATH\" on standard\n"
               "                     input; prints \"held PATH\" when a call to PATH has arrived\n"
               "  --hostile BEACON   answer as a malicious service: script handlers, remote images at\n"
               "                     BEACON (http://127.0.0.1:PORT), oversized and malformed values;\n"
               "                     a line \"whole-records PATH\" on standard input keeps the records of\n"
               "                     later replies to PATH well-formed\n"
               "  --long-lists N     every list of records (workspaces, templates, projects, CRM) holds N\n"
               "  --blank-run N      every AI text is \"Summary:\", N blanks and \"end.\"\n"
               "  --long-texts       every text a person reads becomes a 300-character one (long word,\n"
               "                     long sentence, right-to-left, emoji in turn)\n"
               "  --log-requests     print \"request PATH BODY\" for every call, the body as received,\n"
               "                     after \"bearer PATH TOKEN\" for a call with a bearer token\n");
  return 2;
}

// The replies --hold keeps: each call to a held path takes a ticket and waits until the releases
// of that path have passed it.
class Holds {
 public:
  void add(const std::string& path) { paths_[path]; }
  bool holds(const std::string& path) const { return paths_.contains(path); }
  bool any() const { return !paths_.empty(); }

  // Waits until this call's reply may go; `arrived` runs once the call is counted.
  template <class F>
  void wait(const std::string& path, F arrived) {
    std::unique_lock lock(mutex_);
    auto& counts = paths_[path];
    const unsigned long ticket = counts.arrived++;
    arrived();
    changed_.wait(lock, [&] { return all_released_ || counts.released > ticket; });
  }

  // Lets every reply to `path` held so far go.
  void release(const std::string& path) {
    std::lock_guard lock(mutex_);
    if (auto it = paths_.find(path); it != paths_.end()) it->second.released = it->second.arrived;
    changed_.notify_all();
  }

  // Lets every reply go, now and later.
  void release_all() {
    std::lock_guard lock(mutex_);
    all_released_ = true;
    changed_.notify_all();
  }

 private:
  struct Counts {
    unsigned long arrived = 0, released = 0;
  };
  std::map<std::string, Counts> paths_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool all_released_ = false;
};

// The paths whose replies keep their lists of records well-formed in hostile mode.
class WholeRecords {
 public:
  void add(const std::string& path) {
    std::lock_guard lock(mutex_);
    paths_.insert(path);
  }
  bool contains(const std::string& path) {
    std::lock_guard lock(mutex_);
    return paths_.contains(path);
  }

 private:
  std::mutex mutex_;
  std::set<std::string> paths_;
};

}  // namespace

int main(int argc, char** argv) {
  int port = 0;
  std::map<std::string, int> delays;
  Holds holds;
  WholeRecords whole_records;
  std::optional<standin::HostileOptions> hostile;
  standin::Volume volume;
  bool log_requests = false;
  bool long_texts = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--port" && i + 1 < argc) {
      port = std::atoi(argv[++i]);
    } else if (arg == "--delay" && i + 1 < argc) {
      const std::string delay = argv[++i];
      const auto eq = delay.find('=');
      if (eq == std::string::npos || delay[0] != '/') return usage();
      delays[delay.substr(0, eq)] = std::atoi(delay.c_str() + eq + 1);
    } else if (arg == "--hold" && i + 1 < argc) {
      const std::string path = argv[++i];
      if (path.empty() || path[0] != '/') return usage();
      holds.add(path);
    } else if (arg == "--hostile" && i + 1 < argc) {
      const std::string beacon = argv[++i];
      // Only a loopback address: the payloads must never point at a real host.
      if (!beacon.starts_with("http://127.0.0.1:") && !beacon.starts_with("http://[::1]:")) return usage();
      hostile = standin::HostileOptions{beacon};
    } else if ((arg == "--long-lists" || arg == "--blank-run") && i + 1 < argc) {
      char* end = nullptr;
      const unsigned long long n = std::strtoull(argv[++i], &end, 10);
      if (*end != '\0' || n > 10'000'000) return usage();
      (arg == "--long-lists" ? volume.long_lists : volume.blank_run) = n;
    } else if (arg == "--log-requests") {
      log_requests = true;
    } else if (arg == "--long-texts") {
      long_texts = true;
    } else {
      return usage();
    }
  }

  httplib::Server server;
  server.new_task_queue = [] { return new httplib::ThreadPool(64); };
  int listening_fd = -1;
  server.set_socket_options([&](socket_t fd) {
    listening_fd = fd;
    int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  const int bound = port == 0 ? server.bind_to_any_port("127.0.0.1") : (server.bind_to_port("127.0.0.1", port) ? port : -1);
  if (bound <= 0) {
    std::fprintf(stderr, "brimnote-standin: cannot listen on 127.0.0.1:%d\n", port);
    return 1;
  }
  // The library listens with a backlog of 5; a burst of calls would see dropped connection
  // attempts retried a second later, so widen it.
  if (listening_fd >= 0) ::listen(listening_fd, 512);
  const std::string origin = "http://127.0.0.1:" + std::to_string(bound);

  std::mutex out_mutex;
  standin::Service service(origin, [&](const std::string& email, const std::string& code) {
    std::lock_guard lock(out_mutex);
    std::printf("code %s %s\n", email.c_str(), code.c_str());
    std::fflush(stdout);
  }, volume);

  server.Post(R"(/api/v1/brimnote(/.*))", [&](const httplib::Request& request, httplib::Response& response) {
    const std::string path = request.matches[1];
    if (log_requests) {
      // One line per call: a body that is JSON is printed compact, anything else with its line
      // breaks escaped, so a reader can split the output by lines.
      const auto parsed = nlohmann::json::parse(request.body, nullptr, false);
      std::string body = parsed.is_discarded() ? nlohmann::json(request.body).dump(-1, ' ', false,
                                                                                   nlohmann::json::error_handler_t::replace)
                                               : parsed.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
      std::lock_guard lock(out_mutex);
      // The token as sent, so a test can tell which account signed each call; one word, since a
      // header value holds no line break and the token no blank.
      const std::string authorization = request.get_header_value("authorization");
      if (authorization.starts_with("Bearer ") && authorization.find_first_of(" \t", 7) == std::string::npos)
        std::printf("bearer %s %s\n", path.c_str(), authorization.substr(7).c_str());
      std::printf("request %s %s\n", path.c_str(), body.c_str());
      std::fflush(stdout);
    }
    if (auto it = delays.find(path); it != delays.end())
      std::this_thread::sleep_for(std::chrono::milliseconds(it->second));
    if (holds.holds(path))
      holds.wait(path, [&] {
        std::lock_guard lock(out_mutex);
        std::printf("held %s\n", path.c_str());
        std::fflush(stdout);
      });
    auto answer = service.handle(path, request.get_header_value("authorization"), request.body);
    if (hostile) standin::make_hostile(answer.body, path, *hostile, !whole_records.contains(path));
    if (long_texts) standin::make_long(answer.body);
    response.status = answer.status;
    response.set_content(answer.body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                         "application/json; charset=utf-8");
  });
  server.Get(R"(/review/quote-[0-9]+)", [](const httplib::Request&, httplib::Response& response) {
    response.set_content("<!doctype html><title>Quote draft</title>"
                         "<p>The local stand-in service drafts no real quotes.</p>",
                         "text/html; charset=utf-8");
  });

  // Only a stand-in that holds replies or answers as a hostile service reads its input: the releases
  // and the paths whose records stay whole come from there. Its end lets every held reply go.
  if (holds.any() || hostile)
    std::thread([&] {
      char line[4096];
      while (std::fgets(line, sizeof line, stdin)) {
        std::string text(line);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        if (text.starts_with("release ")) {
          holds.release(text.substr(8));
        } else if (text.starts_with("whole-records /")) {
          whole_records.add(text.substr(14));
          std::lock_guard lock(out_mutex);
          std::printf("%s\n", text.c_str());
          std::fflush(stdout);
        }
      }
      holds.release_all();
    }).detach();
  std::fprintf(stderr, "brimnote-standin: a local stand-in of the Brimnote service for tests; not the real service, not an AI\n");
  std::printf("listening %s\n", origin.c_str());
  std::fflush(stdout);
  return server.listen_after_bind() ? 0 : 1;
}
