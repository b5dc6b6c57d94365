/*
 * Runs a program to its end with fork and exec, feeding its input and collecting both output
 * streams in one poll loop, so that neither side waits on a full pipe it should be emptying. The
 * child arranges its descriptors, limits, directory and environment before exec. The parent then
 * serves the pipes until they are closed, calls off the optional killing thread and reaps the
 * child through wait_for_end. That order matters, because the process number must stay the child's
 * for as long as the thread may use it.
 */
#include "support/run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace outfield::testing {

namespace {

void set_child_environment(const RunOptions& options) {
  // Unsetting comes first, so a name in both lists ends up with its value from env.
  for (const auto& name : options.unset) unsetenv(name.c_str());
  for (const auto& [name, value] : options.env) setenv(name.c_str(), value.c_str(), 1);
}

}  // namespace

void wait_for_end(int pid, RunResult& result) {
  int wait_status = 0;
  // A signal handled in this process can interrupt the wait, which is then simply repeated.
  while (waitpid(pid, &wait_status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(wait_status)) {
    result.status = WEXITSTATUS(wait_status);
  } else if (WIFSIGNALED(wait_status)) {
    result.signaled = true;
    // Follows the shell's convention: a child ended by SIGKILL, signal 9, gets status 137.
    result.status = 128 + WTERMSIG(wait_status);
  }
}

RunResult run_program(const std::vector<std::string>& argv, const RunOptions& options) {
  int in_pipe[2], out_pipe[2], err_pipe[2];
  if (pipe(in_pipe) != 0 || pipe(out_pipe) != 0 || pipe(err_pipe) != 0) {
    throw std::runtime_error("pipe failed");
  }
  std::string input_file;
  if (options.input_from_file) {
    char name[] = "/tmp/outfield-input-XXXXXX";
    int fd = mkstemp(name);
    if (fd < 0) throw std::runtime_error("mkstemp failed");
    if (!options.input.empty() && write(fd, options.input.data(), options.input.size()) !=
                                      static_cast<ssize_t>(options.input.size())) {
      throw std::runtime_error("write failed");
    }
    close(fd);
    input_file = name;
  }
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    if (options.input_from_file) {
      int fd = open(input_file.c_str(), O_RDONLY);
      dup2(fd, 0);
      close(fd);
    } else {
      dup2(in_pipe[0], 0);
    }
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    // The copies on 0, 1 and 2 are enough. A writing end of the input pipe left open in the child
    // would keep it from ever seeing the end of its input.
    for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]})
      close(fd);
    // Comes after the dup2 calls, which would otherwise open these descriptors again.
    for (int fd : options.closed) close(fd);
    if (options.file_size_limit >= 0) {
      struct rlimit limit;
      limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(options.file_size_limit);
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    // _exit skips the exit handlers and buffered output the child copied from the test program.
    // Status 126 means the directory could not be entered, 127 below that exec failed.
    if (!options.directory.empty() && chdir(options.directory.c_str()) != 0) _exit(126);
    set_child_environment(options);
    // An ignored signal stays ignored across exec, and this process ignores SIGPIPE from its first
    // run on, so the program gets the default back.
    signal(SIGPIPE, SIG_DFL);
    // OUTFIELD_TEST_WRAPPER runs the program (not the other tools a test
    // starts) under a checker, valgrind and its options blank-separated,
    // which must leave the same bytes going in and out.
    std::vector<std::string> words;
    const char* wrapper = getenv("OUTFIELD_TEST_WRAPPER");
    if (wrapper != nullptr && argv[0] == OUTFIELD_BINARY) {
      std::istringstream split(wrapper);
      for (std::string word; split >> word;) words.push_back(word);
    }
    std::vector<char*> args;
    for (auto& w : words) args.push_back(w.data());
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // Without a wrapper argv[0] is used as a path as it stands; a wrapper's name is looked up in
    // PATH.
    if (words.empty()) {
      execv(args[0], args.data());
    } else {
      execvp(args[0], args.data());
    }
    _exit(127);
  }
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);
  // Writing to a child that has closed its input must fail with an error here, not end the test
  // program.
  signal(SIGPIPE, SIG_IGN);

  size_t written = 0;
  const bool feed = !options.input_from_file && !options.input_closed && !options.input.empty();
  // With nothing to feed, the writing end is closed at once so the child reads end of file. The -1
  // marks it closed for the loop and the cleanup.
  if (!feed) {
    close(in_pipe[1]);
    in_pipe[1] = -1;
  }
  RunResult result;
  bool out_open = true, err_open = true;
  if (options.output_reader_gone) {
    close(out_pipe[0]);
    out_open = false;
  }
  // A watcher kills the child at the moment, whatever the loop below waits
  // for; it is called off once the child's output has ended, before the
  // child is reaped, so the number it kills is never another process's.
  std::mutex watch_lock;
  std::condition_variable watch_done;
  bool called_off = false;
  std::thread watcher;
  if (options.kill_after_us >= 0) {
    watcher = std::thread([&] {
      std::unique_lock<std::mutex> lock(watch_lock);
      if (!watch_done.wait_for(lock, std::chrono::microseconds(options.kill_after_us),
                               [&] { return called_off; })) {
        kill(pid, SIGKILL);
      }
    });
  }
  // Descriptors are put in fds only while open, so their places shift from round to round; an
  // index of -1 means the stream is not in this round.
  while (out_open || err_open || in_pipe[1] >= 0) {
    struct pollfd fds[3];
    int n = 0;
    int out_index = -1, err_index = -1, in_index = -1;
    if (out_open) {
      fds[n] = {out_pipe[0], POLLIN, 0};
      out_index = n++;
    }
    if (err_open) {
      fds[n] = {err_pipe[0], POLLIN, 0};
      err_index = n++;
    }
    if (in_pipe[1] >= 0) {
      fds[n] = {in_pipe[1], POLLOUT, 0};
      in_index = n++;
    }
    if (poll(fds, n, 60000) <= 0) {
      if (errno == EINTR) continue;
      kill(pid, SIGKILL);
      break;
    }
    char buffer[65536];
    auto drain = [&](int index, int fd, std::string& into, bool& open_flag) {
      // A hang-up is read as well, since bytes may still be waiting in the pipe; the stream counts
      // as ended only when read returns 0 or an error.
      if (index < 0 || !(fds[index].revents & (POLLIN | POLLHUP | POLLERR))) return;
      ssize_t got = read(fd, buffer, sizeof buffer);
      if (got <= 0) {
        open_flag = false;
      } else {
        into.append(buffer, static_cast<size_t>(got));
      }
    };
    drain(out_index, out_pipe[0], result.out, out_open);
    drain(err_index, err_pipe[0], result.err, err_open);
    if (in_index >= 0 && (fds[in_index].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t put =
          (fds[in_index].revents & POLLOUT)
              ? write(in_pipe[1], options.input.data() + written, options.input.size() - written)
              : -1;
      if (put > 0) written += static_cast<size_t>(put);
      // Closing after the last byte gives the child its end of input; a failed write means it no
      // longer reads, and the rest is dropped.
      if (put < 0 || written == options.input.size()) {
        close(in_pipe[1]);
        in_pipe[1] = -1;
      }
    }
  }
  if (!options.output_reader_gone) close(out_pipe[0]);
  close(err_pipe[0]);
  if (in_pipe[1] >= 0) close(in_pipe[1]);
  if (watcher.joinable()) {
    {
      // Set under the lock, so the watcher cannot test the flag, miss the change and then sleep
      // through the notification.
      std::lock_guard<std::mutex> lock(watch_lock);
      called_off = true;
    }
    watch_done.notify_one();
    watcher.join();
  }
  wait_for_end(pid, result);
  // The input file goes only after the child has ended, so its name is there whenever the child
  // opens it.
  if (!input_file.empty()) unlink(input_file.c_str());
  return result;
}

}  // namespace outfield::testing
