#include "core/process_rules.h"

#include <algorithm>

#include "core/utf16.h"
#include "platform/win_error.h"

namespace quorvane::core {

std::vector<std::u16string> TakeProcessRules(platform::Text& text,
                                             std::span<const std::string> game_processes) {
  std::vector<std::u16string> rules;
  for (const std::string& entry : game_processes) {
    if (entry.empty()) continue;
    auto rule = Utf8ToUtf16(text, entry);
    if (!rule || rule->empty()) continue;
    // Folded once here, so that matching is a plain comparison: "Game.EXE" is kept as "game.exe".
    FoldToLower(text, *rule);
    rules.push_back(std::move(*rule));
  }
  return rules;
}

bool MatchesProcessRule(std::u16string_view folded_name, std::span<const std::u16string> rules) {
  return std::any_of(rules.begin(), rules.end(),
                     [&](const std::u16string& rule) { return rule == folded_name; });
}

OwnerVerdict IsOwnedBy(platform::ProcessSnapshot& snapshots, uint32_t process_id,
                       const std::optional<platform::ProcessOwner>& only_owner) {
  // Without an owner limit no query is made, so an unreadable owner does not matter.
  if (!only_owner) return OwnerVerdict::kOwner;
  platform::ProcessOwner owner;
  const uint32_t result = snapshots.QueryProcessOwner(process_id, owner);
  // A refused query is a final no; other errors give kUnknown, which lets the caller ask again.
  if (result == platform::kErrorAccessDenied) return OwnerVerdict::kNotOwner;
  if (result != platform::kErrorSuccess) return OwnerVerdict::kUnknown;
  return owner == *only_owner ? OwnerVerdict::kOwner : OwnerVerdict::kNotOwner;
}

}  // namespace quorvane::core
