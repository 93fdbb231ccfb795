// Who runs a process on Linux, as the process snapshot reports it (platform::ProcessOwner).
#pragma once

#include <cstdint>

#include "platform/process_snapshot.h"

namespace quorvane::linux_seam {

// The owner of process `pid` from its /proc status: the user id, when its real, effective and
// saved user ids agree (session 0). A process holding two users' rights (a set-user-id program
// started by someone else) has no single owner: 5 (access denied). A process that has ended, or
// whose status cannot be read: the Windows number of that error.
uint32_t ReadProcessOwner(uint32_t pid, platform::ProcessOwner& owner);

// The owner a process of user `uid` has: what a caller of that user is compared with.
platform::ProcessOwner UserOwner(uint32_t uid);

}  // namespace quorvane::linux_seam
