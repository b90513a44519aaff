// Reference expansion. The result is exactly that of the plain rule (replace
// the first "${NAME}" by the expanded value of NAME, search again from the
// start of the text, fail on a name already in the chain or on a chain of
// more than 64 names), computed without its repeated work:
//  - Searching again from the start only matters where a substitution meets
//    the text before it: a text holds no "${" before its first one, and an
//    expanded value holds none at all. So the text is streamed once, the
//    substituted value is read next, and a "$" ending the output followed
//    by "{" opens a new reference.
//  - A name's expansion does not depend on the chain it is reached from; the
//    chain only decides failure. A name that expanded once is never part of
//    a cycle reachable from itself, so reaching it again cannot be circular,
//    and it fails again only when the chain is too long for its height. Its
//    result is kept and reused under that condition; otherwise the plain
//    rule runs, which then fails as the plain rule does.
// The cache is what keeps expansion linear: the budget counts substituted
// bytes, so values that expand to nothing (a name referring twice to one
// that refers twice to the next, ..., down to an empty value) would cost
// 2^depth substitutions within it if each name were expanded afresh.
#include "settings/expand.h"

#include <algorithm>
#include <utility>

namespace ostrelay::settings {
namespace {

constexpr std::size_t kMaxChain = 64;

}  // namespace

Expander::Expander(const StringMap<std::string>& entries, const EnvLookup& env)
    : entries_(entries), env_(env) {}

Result<std::string> Expander::ExpandText(std::string_view text) {
  Resolved out;
  if (Status failed = Expand(text, out); !failed.ok()) return failed.error();
  return std::move(out.value);
}

Status Expander::Verify(const std::string& key) {
  Result<const Resolved*> resolved = Resolve(key);
  if (!resolved.ok()) return resolved.error();
  return {};
}

std::string Expander::TakeValue(const std::string& key) {
  const auto it = resolved_.find(key);
  return it == resolved_.end() ? std::string() : std::move(it->second.value);
}

std::string Expander::EmptyVariable(const std::string& key) const {
  const auto it = resolved_.find(key);
  return it == resolved_.end() ? std::string() : it->second.empty_variable;
}

Status Expander::Expand(std::string_view text, Resolved& into) {
  if (chain_.size() > kMaxChain) return Error{"expansion too deep"};
  std::string& out = into.value;
  std::size_t& height = into.height;
  height = 0;
  // The text still to read: the top piece comes first.
  std::vector<std::string_view> pending{text};
  while (!pending.empty()) {
    std::string_view& piece = pending.back();
    if (piece.empty()) {
      pending.pop_back();
      continue;
    }
    if (!out.empty() && out.back() == '$' && piece.front() == '{') {
      out.pop_back();
      piece.remove_prefix(1);
    } else {
      const std::size_t open = piece.find("${");
      if (open == std::string_view::npos) {
        out.append(piece);
        pending.pop_back();
        continue;
      }
      out.append(piece.substr(0, open));
      piece.remove_prefix(open + 2);
    }

    // NAME runs to the first "}", which may lie in a later piece.
    std::string name;
    for (;;) {
      if (pending.empty()) return Error{"malformed expression"};
      std::string_view& rest = pending.back();
      const std::size_t close = rest.find('}');
      if (close != std::string_view::npos) {
        name.append(rest.substr(0, close));
        rest.remove_prefix(close + 1);
        break;
      }
      name.append(rest);
      pending.pop_back();
    }

    if (std::find(chain_.begin(), chain_.end(), name) != chain_.end()) return Circular();
    Result<const Resolved*> resolved = Resolve(name);
    if (!resolved.ok()) return resolved.error();
    const Resolved& value = *resolved.value();
    height = std::max(height, value.height);
    if (into.empty_variable.empty()) into.empty_variable = value.empty_variable;
    substituted_ += value.value.size();
    if (substituted_ > kMaxSubstitutedBytes) return Error{"expansion too large"};
    // Kept values never change or move, so the view stays valid.
    pending.push_back(value.value);
  }
  return {};
}

// name is not in the chain.
Result<const Expander::Resolved*> Expander::Resolve(const std::string& name) {
  const auto known = resolved_.find(name);
  if (known != resolved_.end() && chain_.size() + known->second.height <= kMaxChain) {
    return &known->second;
  }

  std::string env_value;
  std::string_view raw;
  bool from_env = false;
  if (const auto entry = entries_.find(name); entry != entries_.end()) {
    raw = entry->second;
  } else {
    env_value = env_(name);
    raw = env_value;
    from_env = true;
  }

  chain_.push_back(name);
  Resolved resolved;
  const Status failed = Expand(raw, resolved);
  chain_.pop_back();
  if (!failed.ok()) return failed.error();
  resolved.height += 1;
  if (from_env && raw.empty()) resolved.empty_variable = name;
  // A name kept before but refused above cannot succeed here; try_emplace
  // leaves a kept value (which pending views may point at) untouched.
  return &resolved_.try_emplace(name, std::move(resolved)).first->second;
}

Error Expander::Circular() const {
  std::string text = "circular reference in:\n";
  for (const std::string& name : chain_) {
    text += name;
    text += '=';
    if (const auto entry = entries_.find(name); entry != entries_.end()) text += entry->second;
    text += '\n';
  }
  return Error{std::move(text)};
}

}  // namespace ostrelay::settings
