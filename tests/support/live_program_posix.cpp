/*
 * Runs a program over three pipes and gathers its output as it comes. The constructor forks and
 * starts it; from then on output is read only in pump, which wait_for_output and finish call, so a
 * program that fills a pipe blocks until one of them runs. What was read stays in the result, so a
 * later wait also finds text that an earlier one took in.
 */
#include "support/live_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>

namespace outfield::testing {

struct LiveProgram::Process {
  void pump(int timeout_ms);

  int pid = -1;
  // The test's ends of the pipes; -1 marks a closed one, and the loops that poll or write stop on
  // it.
  int in = -1, out = -1, err = -1;
  RunResult result;
  bool finished = false;
};

LiveProgram::LiveProgram(const std::vector<std::string>& argv, const RunOptions& options)
    : process_(std::make_unique<Process>()) {
  int in_pipe[2], out_pipe[2], err_pipe[2];
  if (pipe(in_pipe) != 0 || pipe(out_pipe) != 0 || pipe(err_pipe) != 0)
    throw std::runtime_error("pipe failed");
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // A group of its own lets signal_group reach the program without hitting the test runner.
    setpgid(0, 0);
    dup2(in_pipe[0], 0);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    // A program that kept the write end of its own input pipe would never see that input end.
    for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]})
      close(fd);
    if (!options.directory.empty() && chdir(options.directory.c_str()) != 0) _exit(126);
    for (const auto& name : options.unset) unsetenv(name.c_str());
    for (const auto& [name, value] : options.env) setenv(name.c_str(), value.c_str(), 1);
    // The test runner's own dispositions and mask are not the program's.
    for (int number : {SIGPIPE, SIGINT, SIGQUIT, SIGHUP}) ::signal(number, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // execv does not search PATH, so argv[0] must be a path. It returns only on failure, and _exit
    // then ends the child without running the test runner's exit handlers.
    execv(args[0], args.data());
    _exit(127);
  }
  setpgid(pid, pid);  // either side may come first
  close(in_pipe[0]);
  // While this process held a write end, reading that pipe would never report its end.
  close(out_pipe[1]);
  close(err_pipe[1]);
  ::signal(SIGPIPE, SIG_IGN);
  process_->pid = pid;
  process_->in = in_pipe[1];
  process_->out = out_pipe[0];
  process_->err = err_pipe[0];
}

LiveProgram::~LiveProgram() {
  if (!process_->finished && process_->pid > 0) {
    // Killed first, or finish could wait its full two minutes.
    kill(process_->pid, SIGKILL);
    finish();
  }
}

void LiveProgram::Process::pump(int timeout_ms) {
  struct pollfd fds[2];
  int n = 0;
  int out_index = -1, err_index = -1;
  if (out >= 0) {
    fds[n] = {out, POLLIN, 0};
    out_index = n++;
  }
  if (err >= 0) {
    fds[n] = {err, POLLIN, 0};
    err_index = n++;
  }
  if (n == 0) return;
  if (poll(fds, n, timeout_ms) <= 0) return;
  char buffer[65536];
  auto drain = [&](int index, int& fd, std::string& into) {
    // A hang-up can come with bytes still in the pipe, so it is read too; only a read of 0 or an
    // error closes the end.
    if (index < 0 || !(fds[index].revents & (POLLIN | POLLHUP | POLLERR))) return;
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got <= 0) {
      close(fd);
      fd = -1;
    } else {
      into.append(buffer, static_cast<std::size_t>(got));
    }
  };
  drain(out_index, out, result.out);
  drain(err_index, err, result.err);
}

bool LiveProgram::wait_for_output(const std::string& text, int timeout_ms) {
  Process& p = *process_;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (p.result.out.find(text) == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // Text already gathered counts even with a timeout of 0, since the loop condition is checked
    // first.
    if (left.count() <= 0 || (p.out < 0 && p.err < 0)) return false;
    p.pump(static_cast<int>(left.count()));
  }
  return true;
}

void LiveProgram::write_input(const std::string& bytes) {
  std::size_t done = 0;
  while (process_->in >= 0 && done < bytes.size()) {
    const ssize_t put = write(process_->in, bytes.data() + done, bytes.size() - done);
    if (put < 0 && errno == EINTR) continue;
    // With SIGPIPE ignored, a program that closed its input makes write fail, and the rest is
    // dropped quietly.
    if (put <= 0) break;
    done += static_cast<std::size_t>(put);
  }
}

void LiveProgram::close_input() {
  if (process_->in >= 0) close(process_->in);
  process_->in = -1;
}

void LiveProgram::signal(int number) { kill(process_->pid, number); }

void LiveProgram::signal_group(int number) { kill(-process_->pid, number); }

// A terminal's control-C or control-\ reaches its whole foreground group.
void LiveProgram::console_event(int event) { signal_group(event == 0 ? SIGINT : SIGQUIT); }

int LiveProgram::pid() const { return process_->pid; }

RunResult LiveProgram::finish(bool keep_input) {
  Process& p = *process_;
  if (!keep_input) close_input();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while ((p.out >= 0 || p.err >= 0) && std::chrono::steady_clock::now() < deadline) p.pump(1000);
  if (p.out >= 0 || p.err >= 0) kill(p.pid, SIGKILL);
  close_input();
  for (int* fd : {&p.out, &p.err}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
  wait_for_end(p.pid, p.result);
  p.finished = true;
  return p.result;
}

}  // namespace outfield::testing
