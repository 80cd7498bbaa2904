// brimnote-dispatch: runs commands through the real dispatcher and core, without a window.
//
// Reads lines from standard input: "<command> <JSON arguments>" (arguments may be left off: {}),
// or "sleep <ms>". Prints one line per answer in the order answers arrive: "ok <result JSON>" or
// "err <error text>", and "event <name> <payload JSON>" for every event. At the end of input it
// waits for every pending answer, then exits. Uses the same environment and data folder as the
// program. A test tool, not part of the product.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include "app/dispatch.h"
#include "app/startup.h"
#include "base/json.h"
#include "platform/accelerator.h"
#include "platform/process_run.h"

namespace {

std::mutex out_mutex;

void print_line(std::string_view line, std::string_view more = {}) {
  std::lock_guard lock(out_mutex);
  std::fwrite(line.data(), 1, line.size(), stdout);
  if (!more.empty()) std::fwrite(more.data(), 1, more.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// Answers are printed on one line each: line breaks inside an error text are escaped.
std::string one_line(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else out += c;
  }
  return out;
}

class ToolAppHandle final : public bn::AppHandle {
 public:
  void emit(std::string_view event, std::string payload_json) override {
    print_line("event " + std::string(event) + " " + payload_json);
  }
  // No display here: an accelerator counts as registered when the hotkey service could parse it.
  bn::Status register_hotkey(const std::string& accelerator) override {
    auto parsed = bn::parse_accelerator(accelerator);
    if (!parsed) return bn::fail(parsed.error());
    held_ = accelerator;
    return {};
  }
  void unregister_all_hotkeys() override { held_.clear(); }
  std::optional<std::filesystem::path> resource_dir() override {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::nullopt;
    return exe.parent_path();
  }
  // Ends as the program does: without running static destructors, which workers may still be
  // using (a call in flight holds the capture state and the output lock).
  bn::Status restart() override {
    print_line("restart");
    bn::process::end_all_children();
    std::fflush(stdout);
    std::_Exit(0);
  }

 private:
  std::string held_;
};

}  // namespace

int main(int argc, char** argv) {
  // Lines of megabytes are read in blocks, not character by character through stdio.
  std::ios::sync_with_stdio(false);
  ToolAppHandle app;
  static bn::CaptureState state;
  bn::Dispatcher dispatcher(app, state);
  for (int i = 1; i < argc; ++i)
    if (std::string(argv[i]) == "--setup") bn::setup_app(app);  // run the start-up steps first

  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.empty() || line[0] == '#') continue;
    const auto space = line.find(' ');
    const std::string name = line.substr(0, space);
    // Arguments may be megabytes (a note's blocks): read where they are.
    const std::string_view rest = space == std::string::npos ? std::string_view() : std::string_view(line).substr(space + 1);
    if (name == "sleep") {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::strtol(std::string(rest).c_str(), nullptr, 10)));
      continue;
    }
    bn::CallArgs args;
    if (rest.empty()) {
      args.object.emplace().type = bn::json::Node::Type::Object;
    } else {
      auto parsed = bn::json::parse(rest);
      if (!parsed) {
        print_line("err bad arguments line: ", parsed.error().text());
        continue;
      }
      args.object = std::move(*parsed);
    }
    auto respond = [](bn::Reply reply) {
      if (reply) print_line("ok ", *reply);
      else print_line("err ", one_line(reply.error()));
    };
    if (!dispatcher.dispatch(name, std::move(args), respond)) print_line("err ", bn::Dispatcher::not_found_text(name));
  }
  dispatcher.wait_idle();
  std::fflush(stdout);
  // Detached threads (a download, a leftover capture) end with the process, and so do the
  // speech-to-text runs of a capture nobody stopped.
  bn::process::end_all_children();
  std::_Exit(0);
}
