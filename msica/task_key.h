// The API key on a scheduled task's command line, as tasks registered by
// 0.1.0 carry it ("-key VALUE" among the Exec action's arguments), taken
// off so that an upgrade can move it into the key file, and the task's XML
// (as Task Scheduler gives it) with only those arguments changed. Portable,
// so that it is tested everywhere; the task itself is read and registered
// in task_windows.cc.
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

// The text of the first element <name>...</name> in xml, entities decoded;
// nothing when there is none.
std::optional<std::string> ElementText(std::string_view xml, std::string_view name);

// xml with the first <Arguments> element that carries -key rewritten by
// TakeKeyArgument (the rest of the text is kept byte for byte), and the
// key; nothing when no <Arguments> carries -key.
struct TaskXmlKey {
  std::string xml;
  std::string key;
};
std::optional<TaskXmlKey> TakeKeyFromTaskXml(std::string_view xml);

}  // namespace ostrelay::msica
