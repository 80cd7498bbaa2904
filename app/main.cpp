// Process entry of quorvane-brimnote.
#include <pthread.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string_view>

#include "app/app_core.h"
#include "capture/capture_state.h"
#include "config/app_config.h"
#include "config/assets.h"
#include "config/build_values.h"
#include "platform/shell.h"

namespace {

struct ContextJob {
  std::unique_ptr<bn::config::AppContext> context;
  bool failed = false;
};

void* context_thread_body(void* arg) {
  auto* job = static_cast<ContextJob*>(arg);
  try {
    job->context = std::make_unique<bn::config::AppContext>(bn::config::build_app_context(bn::config::embedded_assets()));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "creating the compiled-in configuration failed: %s\n", e.what());
    job->failed = true;
  } catch (...) {
    job->failed = true;
  }
  return nullptr;
}

// The configuration is built on its own thread with an 8 MiB stack, never on the main thread.
std::unique_ptr<bn::config::AppContext> build_context_on_thread() {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8u * 1024 * 1024);
  ContextJob job;
  pthread_t thread;
  if (int err = pthread_create(&thread, &attr, context_thread_body, &job); err != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", std::strerror(err));
    std::abort();
  }
  pthread_setname_np(thread, "app-context");
  pthread_attr_destroy(&attr);
  pthread_join(thread, nullptr);
  if (job.failed || !job.context) {
    std::fprintf(stderr, "creating the compiled-in configuration failed\n");
    std::exit(101);
  }
  return std::move(job.context);
}

[[noreturn]] void run(bool automation) {
  static bn::CaptureState state;  // managed for the life of the process
  static bn::AppCore core(state);
  auto context = build_context_on_thread();
  bn::shell::run_app(*context.release(), core, bn::shell::ShellOptions{automation});
}

}  // namespace

int main(int argc, char** argv) {
  // "--version" answers before anything else starts (the updater asks a new file this way, with no
  // display). Otherwise the program reads no command line, except the flag WebKitWebDriver adds.
  if (argc == 2 && std::string_view(argv[1]) == "--version") {
    std::printf("Quorvane Brimnote %s\n", bn::config::build_values().version);
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  bool automation = false;
  for (int i = 1; i < argc; ++i)
    if (std::string_view(argv[i]) == "--automation") automation = true;
  run(automation);
}
