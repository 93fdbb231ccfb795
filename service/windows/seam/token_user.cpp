#include "token_user.h"

#include <array>

namespace quorvane::windows_seam {

uint32_t TokenUserSid(HANDLE token, std::string& sid) {
  // TOKEN_USER points into the same buffer at the SID that follows it.
  alignas(TOKEN_USER) std::array<BYTE, sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE> buffer{};
  DWORD needed = 0;
  if (!GetTokenInformation(token, TokenUser, buffer.data(), static_cast<DWORD>(buffer.size()),
                           &needed)) {
    return GetLastError();
  }
  const PSID user = reinterpret_cast<const TOKEN_USER*>(buffer.data())->User.Sid;
  if (user == nullptr || !IsValidSid(user)) return ERROR_INVALID_SID;
  sid.assign(static_cast<const char*>(user), GetLengthSid(user));
  return ERROR_SUCCESS;
}

}  // namespace quorvane::windows_seam
