// PrepareProcess and WriteStderr on POSIX: a closed or broken standard error
// loses text but never ends the process, and every byte reaches a slow
// reader. Each case runs in a child process, whose descriptors it changes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <thread>

#include "platform/platform.h"

namespace ostrelay::platform {
namespace {

constexpr int kSurvived = 7;

TEST(WriteStderrDeathTest, SurvivesAClosedStandardError) {
  EXPECT_EXIT(
      {
        ::close(STDERR_FILENO);
        WriteStderr("lost\n");
        std::_Exit(kSurvived);
      },
      testing::ExitedWithCode(kSurvived), "");
}

TEST(WriteStderrDeathTest, SurvivesABrokenPipe) {
  EXPECT_EXIT(
      {
        PrepareProcess();
        int ends[2];
        if (::pipe(ends) != 0) std::_Exit(1);
        ::close(ends[0]);
        ::dup2(ends[1], STDERR_FILENO);
        WriteStderr(std::string(1 << 20, 'x'));
        WriteStderr("again\n");
        std::_Exit(kSurvived);
      },
      testing::ExitedWithCode(kSurvived), "");
}

// A non-blocking pipe takes at most its capacity per write: the rest must
// follow once the reader has made room.
TEST(WriteStderrDeathTest, CompletesShortWrites) {
  EXPECT_EXIT(
      {
        int ends[2];
        if (::pipe(ends) != 0) std::_Exit(1);
        ::fcntl(ends[1], F_SETFL, ::fcntl(ends[1], F_GETFL) | O_NONBLOCK);
        ::dup2(ends[1], STDERR_FILENO);
        ::close(ends[1]);
        std::string sent(3 << 20, '\0');
        for (std::size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<char>(i % 251);
        std::string received;
        std::thread reader([&] {
          char chunk[4096];
          for (;;) {
            const ssize_t n = ::read(ends[0], chunk, sizeof chunk);
            if (n <= 0) return;
            received.append(chunk, static_cast<std::size_t>(n));
            if (received.size() % (256 << 10) < sizeof chunk) std::this_thread::yield();
          }
        });
        WriteStderr(sent);
        ::close(STDERR_FILENO);
        reader.join();
        std::_Exit(received == sent ? kSurvived : 1);
      },
      testing::ExitedWithCode(kSurvived), "");
}

// A standard descriptor left closed is opened on /dev/null, so that files
// the program opens later never take its number.
TEST(PrepareProcessDeathTest, OpensClosedStandardDescriptors) {
  EXPECT_EXIT(
      {
        ::close(STDIN_FILENO);
        ::close(STDERR_FILENO);
        PrepareProcess();
        if (::fcntl(STDIN_FILENO, F_GETFD) == -1 || ::fcntl(STDERR_FILENO, F_GETFD) == -1) {
          std::_Exit(1);
        }
        const int later = ::open("/dev/null", O_RDONLY);
        WriteStderr("to /dev/null\n");
        std::_Exit(later > STDERR_FILENO ? kSurvived : 2);
      },
      testing::ExitedWithCode(kSurvived), "");
}

}  // namespace
}  // namespace ostrelay::platform
