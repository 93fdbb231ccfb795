/*
 * Fills a buffer with random bytes from the operating system, with the Windows or the getrandom
 * body of SystemRandomSource::Fill chosen at compile time.
 */
#include "keypair.h"

#ifdef _WIN32
#include <windows.h>
// bcrypt.h needs the types windows.h declares, so it stays below it.
#include <bcrypt.h>

#include <cstdio>
#else
#include <sys/random.h>

#include <cerrno>
#include <cstring>
#endif

namespace quorvane::pairsmith {

#ifdef _WIN32

bool SystemRandomSource::Fill(std::span<uint8_t> out, std::string& error_description) {
  const NTSTATUS status = BCryptGenRandom(nullptr, out.data(), static_cast<ULONG>(out.size()),
                                          BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  // Negative NTSTATUS values are errors; zero and above count as success.
  if (status >= 0) return true;
  char text[64];
  std::snprintf(text, sizeof text, "BCryptGenRandom failed with status 0x%08lX",
                static_cast<unsigned long>(status));
  error_description = text;
  return false;
}

#else

bool SystemRandomSource::Fill(std::span<uint8_t> out, std::string& error_description) {
  while (!out.empty()) {
    const ssize_t got = getrandom(out.data(), out.size(), 0);
    if (got < 0) {
      // A signal arrived before any bytes were delivered, so the same remaining span is asked for
      // again.
      if (errno == EINTR) continue;
      error_description = std::strerror(errno);
      return false;
    }
    // getrandom may deliver less than requested: after 20 of 32 bytes, the next call asks for the
    // last 12.
    out = out.subspan(static_cast<std::size_t>(got));
  }
  return true;
}

#endif

}  // namespace quorvane::pairsmith
