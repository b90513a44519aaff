// cause_probe FILE: reads a class of outcome as a run hands it over
// (base/cause.h) and prints the launcher's decision on it: "transient",
// "final", or "unreadable" (status 1) when the file holds no class.
#include <cstdio>
#include <optional>
#include <string>

#include "base/cause.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: cause_probe FILE\n", stderr);
    return 2;
  }
  const ostrelay::Result<ostrelay::platform::Buffer> text = ostrelay::platform::ReadFile(argv[1]);
  const std::optional<ostrelay::Cause> cause =
      text.ok() ? ostrelay::ParseCause(text->view()) : std::nullopt;
  if (!cause) {
    std::puts("unreadable");
    return 1;
  }
  std::puts(ostrelay::IsTransient(*cause) ? "transient" : "final");
  return 0;
}
