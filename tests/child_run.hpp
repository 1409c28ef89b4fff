// The program's runs in a child process of the tests, where the test can
// choose what the program itself never lets a user choose: named
// temporaries as on a file system without O_TMPFILE, a file-size limit.
// The child's standard output goes to `out_fd`.
#pragma once

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "texcairn/indexer.hpp"
#include "utility/publication_policy.hpp"

namespace child {

struct options {
  bool named_temporaries = false;
  long long file_limit = -1;  // bytes, or -1 for none; SIGXFSZ is then ignored
  void (*before_naming)(const char* final_name) = nullptr;  // see publication_policy
  void (*after_making)(const char* temporary_name) = nullptr;
};

// As an interactive shell starts a program: a test run in the background
// may have inherited SIGINT and SIGQUIT ignored.
inline void reset_signals() {
  for (const int s : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE}) ::signal(s, SIG_DFL);
}

// Starts the run; returns the child's process id.
inline pid_t start(const std::vector<std::string>& args, const options& o, int out_fd) {
  std::cout.flush();
  std::fflush(stdout);
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  ::dup2(out_fd, STDOUT_FILENO);
  if (out_fd != STDOUT_FILENO) ::close(out_fd);
  reset_signals();
  publication_policy policy;
  policy.named_temporaries_only = o.named_temporaries;
  policy.before_naming = o.before_naming;
  policy.after_making = o.after_making;
  install_publication_policy(policy);
  if (o.file_limit >= 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{static_cast<rlim_t>(o.file_limit), static_cast<rlim_t>(o.file_limit)};
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  std::vector<std::string> words = {"texcairn"};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  int status = 1;
  {
    indexer app(static_cast<int>(argv.size()), argv.data());
    app.run(std::cout);
    status = app.exit_status();
  }
  std::cout.flush();
  std::fflush(stdout);
  ::_exit(status);
}

// The status of a child that ended, as the shell gives it: the exit status,
// or 128 + the signal that ended it.
inline int wait_for(pid_t pid) {
  int raw = 0;
  while (::waitpid(pid, &raw, 0) < 0)
    if (errno != EINTR) return -1;
  if (WIFEXITED(raw)) return WEXITSTATUS(raw);
  if (WIFSIGNALED(raw)) return 128 + WTERMSIG(raw);
  return -1;
}

struct result {
  std::string out;
  int status = -1;
};

// Runs to the end, collecting standard output through a pipe.
inline result run(const std::vector<std::string>& args, const options& o = {}) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return {};
  const pid_t pid = start(args, o, pipe_fds[1]);
  ::close(pipe_fds[1]);
  result r;
  char chunk[4096];
  for (;;) {
    const ssize_t got = ::read(pipe_fds[0], chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    r.out.append(chunk, static_cast<std::size_t>(got));
  }
  ::close(pipe_fds[0]);
  r.status = wait_for(pid);
  return r;
}

}  // namespace child
