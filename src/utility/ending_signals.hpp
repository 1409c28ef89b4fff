// The signals whose default action ends the process and that a run can
// meet in ordinary use (a hang-up, Ctrl-C and Ctrl-\, kill, a closed pipe
// on standard output, the file-size limit), and one handler for all of them:
// it runs the cleanups registered here (removing what a run leaves half
// made), then ends the process by the same signal, as the default would.
#pragma once

#include <csignal>

// Blocks the ending signals for its lifetime, so that the handler never
// sees a cleanup's state half changed.
class signals_held {
 public:
  signals_held();
  ~signals_held();
  signals_held(const signals_held&) = delete;
  signals_held& operator=(const signals_held&) = delete;

 private:
  sigset_t previous_;
};

// Registers `cleanup` (once; registering it again changes nothing) and
// installs the handler on every ending signal the caller has not chosen to
// ignore.  A cleanup runs inside the signal handler: it may use only
// async-signal-safe calls, and reads only state changed under signals_held.
using ending_cleanup = void (*)();
void on_ending_signal(ending_cleanup cleanup);
