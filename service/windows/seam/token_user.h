// Who a Windows process or controller is: the user of an access token, as comparable bytes. The
// process snapshot and the control pipe's caller check both compare owners in this form.
#pragma once

#include <cstdint>
#include <string>

#include "win32_headers.h"

namespace quorvane::windows_seam {

// The bytes of the SID of `token`'s user (GetTokenInformation with TokenUser). 0, or the Windows
// error number of the call that failed. `token` needs TOKEN_QUERY.
uint32_t TokenUserSid(HANDLE token, std::string& sid);

}  // namespace quorvane::windows_seam
