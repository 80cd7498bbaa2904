#include "platform/process_run.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace bn::process {

namespace {

using Clock = std::chrono::steady_clock;

struct Fd {
  int fd = -1;
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

std::string errno_message(int err) { return std::strerror(err); }

// Children that run() has started and not yet reaped. A pid stays here until just before it is
// reaped, so a kill through this list never reaches a reused pid.
std::mutex g_children_mutex;
std::vector<pid_t> g_children;

void add_child(pid_t pid) {
  std::lock_guard lock(g_children_mutex);
  g_children.push_back(pid);
}

void remove_child(pid_t pid) {
  std::lock_guard lock(g_children_mutex);
  std::erase(g_children, pid);
}

void kill_group(pid_t pid) {
  ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);
}

// Reaps the child, taking it off the list first.
int reap(pid_t pid) {
  remove_child(pid);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

// Waits until the child has ended (without reaping it) or the deadline passes; true when it ended.
bool wait_until(pid_t pid, Clock::time_point deadline) {
  for (;;) {
    siginfo_t info{};
    const int r = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
    if (r == 0 && info.si_pid == pid) return true;
    if (r < 0 && errno != EINTR) return true;  // nothing left to wait for
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// What the child needs between fork and exec, prepared beforehand: only async-signal-safe calls
// happen in there.
struct ChildSetup {
  const char* program;
  char* const* argv;
  char* const* envp;
  const char* working_dir;  // nullptr: stay
  pid_t parent;
  int null_fd;
  int out_fd;
  int error_fd;  // the errno of a failed start goes here; closed by a successful exec
};

[[noreturn]] void fail_start(int error_fd, int err) {
  ssize_t n;
  do n = ::write(error_fd, &err, sizeof err);
  while (n < 0 && errno == EINTR);
  ::_exit(127);
}

// Puts `fd` at `target` for the program to inherit. dup2() onto itself changes nothing, so a
// descriptor that already sits there (when the program started with that standard descriptor
// closed) would keep its close-on-exec flag and be closed at exec; the flag is cleared instead.
int place_at(int fd, int target) {
  if (fd != target) return ::dup2(fd, target);
  const int flags = ::fcntl(fd, F_GETFD);
  if (flags < 0) return -1;
  return ::fcntl(fd, F_SETFD, flags & ~FD_CLOEXEC);
}

[[noreturn]] void child_after_fork(const ChildSetup& s) {
  ::setpgid(0, 0);
  // Dies with the thread that started it, even when that process is killed outright. The parent
  // may already have died before this line: then nobody would send the signal.
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail_start(s.error_fd, errno);
  if (::getppid() != s.parent) ::_exit(127);
  if (place_at(s.null_fd, 0) < 0 || place_at(s.out_fd, 1) < 0 || place_at(s.null_fd, 2) < 0)
    fail_start(s.error_fd, errno);
  if (s.working_dir && ::chdir(s.working_dir) != 0) fail_start(s.error_fd, errno);
  struct sigaction dfl{};
  dfl.sa_handler = SIG_DFL;
  ::sigaction(SIGPIPE, &dfl, nullptr);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execve(s.program, s.argv, s.envp);
  fail_start(s.error_fd, errno);
}

}  // namespace

void end_all_children() {
  std::lock_guard lock(g_children_mutex);
  for (pid_t pid : g_children) kill_group(pid);
}

Result<Outcome> run(const Command& command) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return fail(errno_message(errno));
  Fd read_end{pipe_fds[0]};
  Fd write_end{pipe_fds[1]};
  int error_fds[2];
  if (::pipe2(error_fds, O_CLOEXEC) != 0) return fail(errno_message(errno));
  Fd error_read{error_fds[0]};
  Fd error_write{error_fds[1]};
  Fd null_fd{::open("/dev/null", O_RDWR | O_CLOEXEC)};
  if (null_fd.fd < 0) return fail(errno_message(errno));

  std::vector<std::string> owned;
  owned.reserve(command.args.size() + 1);
  owned.push_back(command.program.string());
  for (const auto& a : command.args) owned.push_back(a);
  std::vector<char*> argv;
  for (auto& a : owned) argv.push_back(a.data());
  argv.push_back(nullptr);
  const std::string working_dir = command.working_dir ? command.working_dir->string() : std::string();

  const ChildSetup setup{owned[0].c_str(), argv.data(),      environ,        command.working_dir ? working_dir.c_str() : nullptr,
                         ::getpid(),       null_fd.fd,       write_end.fd,   error_write.fd};
  const pid_t pid = ::fork();
  if (pid < 0) return fail(errno_message(errno));
  if (pid == 0) child_after_fork(setup);
  ::setpgid(pid, pid);  // also here, so that the group exists whichever side runs first
  add_child(pid);
  write_end.reset();
  error_write.reset();

  int start_error = 0;
  ssize_t got;
  do got = ::read(error_read.fd, &start_error, sizeof start_error);
  while (got < 0 && errno == EINTR);
  if (got == static_cast<ssize_t>(sizeof start_error)) {
    reap(pid);
    return fail(errno_message(start_error));
  }

  const auto deadline = Clock::now() + command.time_limit;
  Outcome outcome;
  char buf[65536];
  bool eof = false;
  while (!eof) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) break;
    pollfd p{read_end.fd, POLLIN, 0};
    const int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 1000)));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) continue;
    const ssize_t n = ::read(read_end.fd, buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) {
      eof = true;
      break;
    }
    const std::size_t room = command.max_output - std::min(command.max_output, outcome.out.size());
    outcome.out.append(buf, std::min(room, static_cast<std::size_t>(n)));
  }

  if (!eof || !wait_until(pid, deadline)) {
    kill_group(pid);
    reap(pid);
    outcome.timed_out = true;
    outcome.exit_code = -1;
    return outcome;
  }
  const int status = reap(pid);
  outcome.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return outcome;
}

}  // namespace bn::process
