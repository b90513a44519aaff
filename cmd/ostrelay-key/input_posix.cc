// The key from standard input on POSIX systems: a terminal's echo is turned
// off while the key is typed, and turned back on by a signal handler when
// the typing is interrupted or suspended (Ctrl+Z). Back from a suspend, echo
// goes off again and the prompt shows again.
#include <errno.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstring>

#include "cmd/ostrelay-key/input.h"
#include "platform/platform.h"

namespace ostrelay::keycmd {
namespace {

struct termios saved_terminal;
struct termios quiet_terminal;
volatile sig_atomic_t terminal_changed = 0;
volatile sig_atomic_t suspended = 0;
volatile sig_atomic_t resumed = 0;
// The prompt, for the handler that shows it again.
const char* prompt_text = "";
std::size_t prompt_size = 0;
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP, SIGCONT};
constexpr char kAgain[] =
    "What was typed before the suspend was discarded; type the whole API key again.\n";

// Puts the terminal back as it was, then lets the signal do what it does.
void Restore(int signal) {
  if (terminal_changed) ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_terminal);
  terminal_changed = 0;
  ::write(STDERR_FILENO, "\n", 1);
  std::signal(signal, SIG_DFL);
  ::raise(signal);
}

// Ctrl+Z: the terminal as it was, then the stop (once this returns, as
// SIGTSTP is blocked meanwhile). The typing goes on after Resume.
void Suspend(int) {
  suspended = 1;
  if (terminal_changed) ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_terminal);
  ::write(STDERR_FILENO, "\n", 1);
  std::signal(SIGTSTP, SIG_DFL);
  ::raise(SIGTSTP);
}

// Echo off (which also discards any part of a line typed before), and
// Ctrl+Z caught again.
void Quiet() {
  struct sigaction action {};
  action.sa_handler = Suspend;
  ::sigaction(SIGTSTP, &action, nullptr);
  ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet_terminal);
}

// Back in the foreground after a suspend: echo off again, and the prompt
// again.
void Resume(int) {
  if (!suspended) return;
  suspended = 0;
  if (!terminal_changed) return;
  resumed = 1;
  Quiet();
  ::write(STDERR_FILENO, kAgain, sizeof kAgain - 1);
  ::write(STDERR_FILENO, prompt_text, prompt_size);
}

// One line from the terminal, echo off.
Result<std::string> ReadTerminal(const std::string& prompt, std::size_t limit) {
  if (::tcgetattr(STDIN_FILENO, &saved_terminal) != 0) {
    return Error{std::string("tcgetattr: ") + std::strerror(errno)};
  }
  quiet_terminal = saved_terminal;
  quiet_terminal.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK);
  quiet_terminal.c_lflag |= ICANON;
  prompt_text = prompt.data();
  prompt_size = prompt.size();
  resumed = 0;
  suspended = 0;
  // Without SA_RESTART: a read that a signal interrupts returns, so that a
  // resume can start the line afresh.
  struct sigaction previous[std::size(kSignals)];
  for (std::size_t i = 0; i < std::size(kSignals); ++i) {
    struct sigaction action {};
    action.sa_handler = kSignals[i] == SIGTSTP   ? Suspend
                        : kSignals[i] == SIGCONT ? Resume
                                                 : Restore;
    ::sigaction(kSignals[i], &action, &previous[i]);
  }
  // Echo goes off before the prompt shows, so that nothing typed after the
  // prompt is echoed or flushed away.
  terminal_changed = 1;
  ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet_terminal);
  platform::WriteStderr(prompt);

  std::string line;
  Status status;
  for (;;) {
    char c = 0;
    const ssize_t n = ::read(STDIN_FILENO, &c, 1);
    // Back from a suspend: the terminal dropped what was typed before it
    // (Resume flushed its input); so does the line read so far.
    if (resumed) {
      resumed = 0;
      line.clear();
    }
    if (n < 0 && errno == EINTR) {
      // A stop that did not happen (the system drops it for a process
      // group that no shell controls): echo off again all the same.
      if (suspended) {
        suspended = 0;
        Quiet();
      }
      continue;
    }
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
  terminal_changed = 0;
  ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_terminal);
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

}  // namespace ostrelay::keycmd
