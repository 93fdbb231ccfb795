// Game process rules: executable file names, compared whole and without regard to case.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text.h"

namespace quorvane::core {

// The usable entries of `game_processes`, in order, lower-cased, duplicates kept: empty entries
// and entries that are not valid UTF-8 are dropped.
std::vector<std::u16string> TakeProcessRules(platform::Text& text,
                                             std::span<const std::string> game_processes);

// True when the lower-cased `exe_file` equals one of `rules` unit for unit.
bool MatchesProcessRule(std::u16string_view folded_exe_file, std::span<const std::u16string> rules);

}  // namespace quorvane::core
