#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include "platform/console.h"

namespace vantry::platform {

namespace {
int fdOf(Stream s) { return s == Stream::Out ? STDOUT_FILENO : STDERR_FILENO; }

int interruptPipe[2] = {-1, -1};

void onInterrupt(int) {
  int saved = errno;
  char wake = 1;
  if (interruptPipe[1] >= 0) (void)!write(interruptPipe[1], &wake, 1);
  errno = saved;
}
}  // namespace

bool WriteAllFd(int fd, std::string_view text) {
  const char* cursor = text.data();
  size_t left = text.size();
  while (left > 0) {
    ssize_t count = ::write(fd, cursor, left);
    if (count < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    cursor += count;
    left -= size_t(count);
  }
  return true;
}

void WriteAll(Stream stream, std::string_view text) {
  EndLineLeftOpen(stream, text);
  (void)WriteAllFd(fdOf(stream), text);
}

bool IsTerminal(Stream stream) { return ::isatty(fdOf(stream)) == 1; }

Result<std::string> ReadLineOrInterrupt(std::string_view prompt) {
  static std::once_flag once;
  std::call_once(once, [] {
    if (pipe(interruptPipe) != 0) interruptPipe[0] = interruptPipe[1] = -1;
  });
  // Drain interrupts that arrived before this question.
  if (interruptPipe[0] >= 0) {
    pollfd watched{interruptPipe[0], POLLIN, 0};
    char buf[64];
    while (poll(&watched, 1, 0) > 0 && (watched.revents & POLLIN)) (void)!read(interruptPipe[0], buf, sizeof buf);
  }

  struct sigaction sa {}, old {};
  sa.sa_handler = onInterrupt;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, &old);
  WriteAll(Stream::Out, prompt);

  std::string line;
  Result<std::string> result = Status::Error("EOF");
  bool done = false;
  while (!done) {
    pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {interruptPipe[0], POLLIN, 0}};
    int count = poll(fds, interruptPipe[0] >= 0 ? 2 : 1, -1);
    if (count < 0) {
      if (errno == EINTR) continue;
      result = Status::Error(strerror(errno));
      break;
    }
    if (interruptPipe[0] >= 0 && (fds[1].revents & POLLIN)) {
      result = Status::Error("interrupted", StatusKind::Interrupted);
      break;
    }
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) {
      // One byte at a time, so nothing beyond this answer is taken from the input.
      char ch;
      ssize_t got = ::read(STDIN_FILENO, &ch, 1);
      if (got < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        result = Status::Error(strerror(errno));
        break;
      }
      if (got == 0) {
        result = Status::Error("EOF");
        break;
      }
      line.push_back(ch);
      if (ch == '\n') {
        result = line;
        done = true;
      }
    }
  }
  sigaction(SIGINT, &old, nullptr);
  return result;
}

}  // namespace vantry::platform
