// The recording fake of the ICMP echo seam: each destination answers as a test sets it (a round
// trip, or an IP_STATUS such as a time-out) and every echo is recorded with its source, so tests
// see which path it took. Until a test sets an answer, IcmpCreateFile fails, as on a system
// without ICMP: the suites that are not about measuring see no echoes.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "call_log.h"
#include "platform/icmp_echo.h"

namespace quorvane::testing {

class FakeIcmpEcho final : public platform::IcmpEcho {
 public:
  explicit FakeIcmpEcho(CallLog& log) : log_(log) {}

  // Echoes from `source` (any source when omitted) to `destination` come back after
  // `round_trip_us`, or fail with `result` when it is not 0.
  void Answer(const platform::Ipv4Address& destination, uint32_t round_trip_us,
              uint32_t result = 0);
  void AnswerFrom(const platform::Ipv4Address& source, const platform::Ipv4Address& destination,
                  uint32_t round_trip_us, uint32_t result = 0);

  struct Echo {
    platform::Ipv4Address source;
    platform::Ipv4Address destination;
    uint32_t timeout_ms;
  };
  std::vector<Echo> echoes() const;
  int open_handles() const;
  // While held, an echo waits without an answer until released, then times out.
  void HoldEchoes(bool hold);
  int held() const;

  platform::IcmpHandle IcmpCreateFile(uint32_t& last_error) override;
  uint32_t IcmpSendEcho2Ex(platform::IcmpHandle handle, const platform::Ipv4Address& source,
                           const platform::Ipv4Address& destination, uint32_t timeout_ms,
                           uint32_t& round_trip_us) override;
  bool IcmpCloseHandle(platform::IcmpHandle handle) override;

 private:
  struct Outcome {
    uint32_t round_trip_us = 0;
    uint32_t result = 0;
  };
  using Key = std::pair<std::optional<platform::Ipv4Address>, platform::Ipv4Address>;

  CallLog& log_;
  mutable std::mutex mutex_;
  std::condition_variable released_;
  bool hold_ = false;
  int held_ = 0;
  bool available_ = false;
  std::map<Key, Outcome> outcomes_;
  std::vector<Echo> echoes_;
  uintptr_t next_handle_ = 0xE00;
  std::set<uintptr_t> open_;
};

std::string DottedText(const platform::Ipv4Address& address);

}  // namespace quorvane::testing
