// Rotation of the launcher's log: before a run, a log that has reached its
// size bound moves aside, so that the log and its five older files together
// stay near six times the bound. The rotation is all or nothing: a file that
// another program holds open (or a folder in the place of one) puts it off
// to a later run, and nothing is lost meanwhile.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace ostrelay::task {

inline constexpr std::uint64_t kRotateAt = std::uint64_t{1} << 20;  // 1 MiB
inline constexpr int kKeptLogs = 5;  // ostrelay.log.1 (newest) to ostrelay.log.5

struct Move {
  std::string from, to;
  bool operator==(const Move&) const = default;
};

// The moves, in order, each replacing its target (a missing source is
// passed over): LOG.4 to LOG.5 (the oldest goes), ..., LOG.1 to LOG.2, LOG to
// LOG.1. None while size is below the bound.
std::vector<Move> RotationPlan(std::string_view log_path, std::uint64_t size,
                               std::uint64_t bound = kRotateAt, int kept = kKeptLogs);

class System;

// Carries out the plan for the log at log_path, up to the first gap in
// the numbering (LOG.1 missing: only LOG moves; a gap costs no older file).
// Before the first move, every file of those moves and the one they replace
// must be movable (System::CheckMovable) and none a folder; otherwise
// nothing moves and the error names the first file in the way. Should a
// move fail all the same, no later move is made and the error is that
// move's: no file is replaced that was not moved away first.
Status RotateLog(System& system, const std::string& log_path);

}  // namespace ostrelay::task
