// Game process rules: executable file names, compared whole and without regard to case (with each
// name a process goes by), and only the caller's own processes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process_snapshot.h"
#include "platform/text.h"

namespace quorvane::core {

// The usable entries of `game_processes`, in order, lower-cased, duplicates kept: empty entries
// and entries that are not valid UTF-8 are dropped.
std::vector<std::u16string> TakeProcessRules(platform::Text& text,
                                             std::span<const std::string> game_processes);

// True when the lower-cased `name` equals one of `rules` unit for unit.
bool MatchesProcessRule(std::u16string_view folded_name, std::span<const std::u16string> rules);

enum class OwnerVerdict {
  kOwner,     // the process is `only_owner`'s (or anyone's process may be moved)
  kNotOwner,  // another's, or one without a single owner
  kUnknown,   // the owner could not be read (the process is ending, or just began): ask again
};

// Whether the process `process_id` belongs to `only_owner`; nullopt allows every process.
OwnerVerdict IsOwnedBy(platform::ProcessSnapshot& snapshots, uint32_t process_id,
                       const std::optional<platform::ProcessOwner>& only_owner);

}  // namespace quorvane::core
