// ostrelay-task: the program the scheduled task runs. Its behaviour is the
// loop of task/run.h; this is the Windows system under it.

#include <chrono>

#include "base/out_of_memory.h"
#include "cmd/ostrelay-task/system.h"
#include "platform/platform.h"
#include "task/run.h"

namespace {

// How long one second of task.retry-delay lasts: a second, except in the
// test build, whose retries the Windows suites wait for.
constexpr std::chrono::milliseconds kDelayUnit{OSTRELAY_TASK_DELAY_UNIT_MS};

}  // namespace

int main(int argc, char** argv) {
  ostrelay::platform::PrepareProcess();
  // Last resort, from static text: without memory there is no log or event.
  return ostrelay::CatchOutOfMemory(
      [&] {
        ostrelay::task::WindowsSystem system;
        return ostrelay::task::Run(system, ostrelay::platform::Arguments(argc, argv),
                                   {OSTRELAY_VERSION, kDelayUnit});
      },
      [] {
        ostrelay::platform::WriteStderr("ostrelay-task: out of memory\n");
        return 1;
      });
}
