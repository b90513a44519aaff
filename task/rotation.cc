#include "task/rotation.h"

namespace ostrelay::task {

std::vector<Move> RotationPlan(std::string_view log_path, std::uint64_t size, std::uint64_t bound,
                               int kept) {
  std::vector<Move> plan;
  if (size < bound || kept < 1) return plan;
  const std::string log(log_path);
  const auto numbered = [&](int n) { return log + "." + std::to_string(n); };
  for (int n = kept - 1; n >= 1; --n) plan.push_back({numbered(n), numbered(n + 1)});
  plan.push_back({log, numbered(1)});
  return plan;
}

}  // namespace ostrelay::task
