// The key from standard input on POSIX systems: a terminal's echo is turned
// off while the key is typed, and turned back on by a signal handler when
// the typing is interrupted.
#include <errno.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstring>

#include "cmd/ostrelay-key/input.h"
#include "platform/platform.h"

namespace ostrelay::keyinput {
namespace {

struct termios saved_terminal;
volatile sig_atomic_t terminal_changed = 0;
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP};

// Puts the terminal back as it was, then lets the signal do what it does.
void Restore(int signal) {
  if (terminal_changed) ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_terminal);
  terminal_changed = 0;
  ::write(STDERR_FILENO, "\n", 1);
  std::signal(signal, SIG_DFL);
  ::raise(signal);
}

// One line from the terminal, echo off.
Result<std::string> ReadTerminal(const std::string& prompt, std::size_t limit) {
  if (::tcgetattr(STDIN_FILENO, &saved_terminal) != 0) {
    return Error{std::string("tcgetattr: ") + std::strerror(errno)};
  }
  struct termios quiet = saved_terminal;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK);
  quiet.c_lflag |= ICANON;
  struct sigaction action {};
  action.sa_handler = Restore;
  struct sigaction previous[std::size(kSignals)];
  for (std::size_t i = 0; i < std::size(kSignals); ++i) {
    ::sigaction(kSignals[i], &action, &previous[i]);
  }
  // Echo goes off before the prompt shows, so that nothing typed after the
  // prompt is echoed or flushed away.
  terminal_changed = 1;
  ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  platform::WriteStderr(prompt);

  std::string line;
  Status status;
  for (;;) {
    char c = 0;
    const ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      status = Error{std::string("read standard input: ") + std::strerror(errno)};
      break;
    }
    if (n == 0 || c == '\n') break;
    if (line.size() == limit) {
      status = Error{"the API key is longer than " + std::to_string(limit) + " bytes"};
      break;
    }
    line += c;
  }
  ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_terminal);
  terminal_changed = 0;
  for (std::size_t i = 0; i < std::size(kSignals); ++i) {
    ::sigaction(kSignals[i], &previous[i], nullptr);
  }
  platform::WriteStderr("\n");
  if (!status.ok()) return status.error();
  return line;
}

}  // namespace

Result<std::string> ReadKey(const std::string& prompt, std::size_t limit) {
  if (::isatty(STDIN_FILENO)) return ReadTerminal(prompt, limit);
  std::string data;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Error{std::string("read standard input: ") + std::strerror(errno)};
    if (n == 0) break;
    data.append(buffer, static_cast<std::size_t>(n));
    // One line end beyond the limit is still trimmed by the caller.
    if (data.size() > limit + 2) {
      return Error{"the API key is longer than " + std::to_string(limit) + " bytes"};
    }
  }
  return data;
}

}  // namespace ostrelay::keyinput
