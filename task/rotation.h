// Rotation of the launcher's log: before a run, a log that has reached its
// size bound moves aside, so that the log and its five older files together
// stay near six times the bound.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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

}  // namespace ostrelay::task
