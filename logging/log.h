// Log lines: "YYYY/MM/DD HH:MM:SS message", local time, a line feed added
// only when the message lacks one, each line written whole in one write to
// standard error. Writers are serialised.
#pragma once

#include <string>
#include <string_view>

#include "platform/platform.h"

namespace ostrelay::logging {

// The line as written for message at time t.
std::string FormatLine(const platform::LocalTime& t, std::string_view message);

// Writes the line for message now. Never throws: without memory for the
// line, its parts are written one after another.
void Print(std::string_view message);

}  // namespace ostrelay::logging
