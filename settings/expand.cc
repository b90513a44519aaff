// Reference expansion. The result is exactly that of the plain rule (replace
// the first "${NAME}" by the expanded value of NAME, search again from the
// start of the text, fail on a name already in the chain or on a chain of
// more than 64 names), computed without its repeated searching: a text
// holds no "${" before its first one, and an expanded value holds none at
// all, so a new reference can only form where a substitution meets the text
// around it. The text is therefore streamed once, each substituted value is
// read next, and a "$" ending the output followed by "{" opens a reference.
//
// Every name is expanded afresh wherever it is met. The budget bounds that
// work: each substitution is charged the reference it replaces and the value
// it puts in, so reading raw values again and copying their results costs
// time in proportion to the charge, also where values are empty.
#include "settings/expand.h"

#include <algorithm>
#include <forward_list>
#include <utility>

namespace ostrelay::settings {
namespace {

constexpr std::size_t kMaxChain = 64;

}  // namespace

Expander::Expander(const StringMap<std::string>& entries, const EnvLookup& env)
    : entries_(entries), env_(env) {}

Result<std::string> Expander::ExpandText(std::string_view text) {
  chain_.clear();
  std::string out;
  if (Status failed = Expand(text, out); !failed.ok()) return failed.error();
  return out;
}

Result<std::string> Expander::ExpandEntry(const std::string& key) {
  chain_.assign(1, key);
  std::string out;
  const Status failed = Expand(entries_.at(key), out);
  chain_.clear();
  if (!failed.ok()) return failed.error();
  return out;
}

Status Expander::Expand(std::string_view text, std::string& out) {
  if (chain_.size() > kMaxChain) return Error{"expansion too deep"};
  // out starts empty, so only a "${" in text can open a reference.
  if (out.empty() && text.find("${") == std::string_view::npos) {
    out.assign(text);
    return {};
  }
  // The text still to read: the top piece comes first. Substituted values
  // live in values, whose elements never move, until the text is done.
  std::vector<std::string_view> pending{text};
  std::forward_list<std::string> values;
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

    std::string env_value;
    std::string_view raw;
    if (const auto entry = entries_.find(name); entry != entries_.end()) {
      raw = entry->second;
    } else {
      env_value = env_(name);
      raw = env_value;
    }
    const std::size_t reference = name.size() + 3;  // "${", NAME, "}"
    chain_.push_back(std::move(name));
    std::string& value = values.emplace_front();
    const Status failed = Expand(raw, value);
    chain_.pop_back();
    if (!failed.ok()) return failed;
    substituted_ += reference + value.size();
    if (substituted_ > kMaxSubstitutedBytes) return Error{"expansion too large"};
    pending.push_back(value);
  }
  return {};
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
