/*
 * Works out how a log and its numbered older files move up by one, and carries it out.
 * RotationPlan only builds names; RotateLog cuts its plan down to the moves needed, checks all
 * their files, and only then moves the first.
 */
#include "task/rotation.h"

#include "task/system.h"

namespace ostrelay::task {

std::vector<Move> RotationPlan(std::string_view log_path, std::uint64_t size, std::uint64_t bound,
                               int kept) {
  std::vector<Move> plan;
  if (size < bound || kept < 1) return plan;
  const std::string log(log_path);
  const auto numbered = [&](int n) { return log + "." + std::to_string(n); };
  // Highest number first, so that no move lands on a file still waiting to move: with kept 2, .1
  // goes to .2, then the log to .1.
  for (int n = kept - 1; n >= 1; --n) plan.push_back({numbered(n), numbered(n + 1)});
  plan.push_back({log, numbered(1)});
  return plan;
}

Status RotateLog(System& system, const std::string& log_path) {
  const std::vector<Move> plan = RotationPlan(log_path, system.FileSizeOrZero(log_path));
  // The moves that make room for the log, newest first: up to the first
  // gap in the numbering, or to the oldest file, which is replaced.
  std::vector<Move> needed;
  for (auto move = plan.rbegin(); move != plan.rend(); ++move) {
    needed.push_back(*move);
    if (system.Kind(move->to) == PathKind::kNone) break;
  }
  std::vector<std::string> files;
  files.reserve(needed.size() + 1);
  for (const Move& move : needed) files.push_back(move.from);
  // The last target is no move's source, so it has to be added by itself to be checked.
  if (!needed.empty()) files.push_back(needed.back().to);
  for (const std::string& file : files) {
    const PathKind kind = system.Kind(file);
    if (kind == PathKind::kFolder) return Error{file + " is a folder"};
    if (kind == PathKind::kFile) {
      if (Status movable = system.CheckMovable(file); !movable.ok()) return movable;
    }
  }
  for (auto move = needed.rbegin(); move != needed.rend(); ++move) {
    if (Status moved = system.MoveReplacing(move->from, move->to); !moved.ok()) return moved;
  }
  return {};
}

}  // namespace ostrelay::task
