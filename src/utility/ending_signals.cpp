#include "utility/ending_signals.hpp"

#include <signal.h>

#include <cassert>
#include <cerrno>
#include <mutex>

namespace {

constexpr int ending_signals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGXFSZ};

// Filled with the signals blocked; the handler only reads it.
constexpr int cleanup_slots = 4;
ending_cleanup cleanups[cleanup_slots] = {};
volatile std::sig_atomic_t cleanup_count = 0;

extern "C" void clean_up_and_end(int signal_number) {
  const int saved = errno;
  for (int k = 0; k < cleanup_count; ++k) cleanups[k]();
  // SA_RESETHAND has restored the default action and SA_NODEFER left the
  // signal unblocked: raising it again ends the process by that signal.
  ::raise(signal_number);
  errno = saved;
}

void install_handler_once() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  for (const int s : ending_signals) {
    struct sigaction old {};
    if (::sigaction(s, nullptr, &old) != 0) continue;
    // A signal the caller chose to ignore (nohup, a shell's trap '') stays ignored.
    if (old.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = clean_up_and_end;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND | SA_NODEFER;
    ::sigaction(s, &action, nullptr);
  }
}

}  // namespace

signals_held::signals_held() {
  sigset_t set;
  sigemptyset(&set);
  for (const int s : ending_signals) sigaddset(&set, s);
  ::sigprocmask(SIG_BLOCK, &set, &previous_);
}

signals_held::~signals_held() { ::sigprocmask(SIG_SETMASK, &previous_, nullptr); }

void on_ending_signal(ending_cleanup cleanup) {
  const signals_held held;
  // Outputs are created on several threads at once.
  static std::mutex registering;
  const std::lock_guard lock(registering);
  for (int k = 0; k < cleanup_count; ++k)
    if (cleanups[k] == cleanup) return;
  // The cleanups are the program's own few: the registry of the outputs
  // under temporary names (publication.cpp) is one.
  assert(cleanup_count < cleanup_slots && "room for every cleanup of the program");
  cleanups[cleanup_count] = cleanup;
  cleanup_count = cleanup_count + 1;
  install_handler_once();
}
