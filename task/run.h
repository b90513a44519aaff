// The launcher's whole behaviour, on any system that task/system.h
// describes.
//
// A run: ostrelay.exe from the launcher's folder with exactly the
// arguments given; its standard error appended to ostrelay.log in the log
// folder (the log rotated first when full, all or nothing); again after a
// failure whose class passes (base/cause.h: the exe writes the class to
// the file that OSTRELAY_CAUSE_FILE names, ostrelay.cause in the log
// folder, removed before each run; no class, no retry); each run recorded
// (task/last_run.h); the outcome reported as an event. The exit status is
// the last run's.
//
// Before the first run the install folder is checked; a folder that others
// may change starts nothing: event 102, status 1.
//
// `--status [HOURS]` as the first argument reads the record instead
// (task/last_run.h): one line on standard output, status 0, 1 or 2 (2 also
// for a HOURS that is not a whole number of at most 6 digits).
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "task/system.h"

namespace ostrelay::task {

inline constexpr std::string_view kCauseFileName = "ostrelay.cause";

struct RunOptions {
  std::string_view version;  // the start line's
  // How long one second of task.retry-delay lasts (shorter in a test build).
  std::chrono::milliseconds delay_unit{1000};
};

// args as platform::Arguments gives them (element 0 the program argument).
int Run(System& system, const std::vector<std::string>& args, const RunOptions& options);

}  // namespace ostrelay::task
