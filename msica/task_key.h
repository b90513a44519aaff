// The API key on a scheduled task's command line, as tasks registered by
// 0.1.0 carry it ("-key VALUE" among the Exec action's arguments), taken
// off so that an upgrade can move it into the key file. Portable, so that
// it is tested everywhere; the task itself is read and registered in
// task_windows.cc.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ostrelay::msica {

// The arguments without the key, and the key. The arguments are split as
// the C run-time splits them; "-key VALUE", "--key VALUE", "-key=VALUE" and
// "--key=VALUE" go (every one of them; the last one's value is the key, as
// ostrelay reads it), and the others are joined again, each quoted as the
// launcher quotes arguments, so that they read back as the same texts.
// Without a -key: nothing. A -key at the end without a value is taken off
// and gives an empty key.
struct TaskKey {
  std::string arguments;
  std::string key;
};
std::optional<TaskKey> TakeKeyArgument(std::string_view arguments);

}  // namespace ostrelay::msica
