// The Linux seam's halves of the path measurements: echoes from a chosen source address (on the
// loopback interface, as root), and the reading of the game route mode's counting set.
#include <gtest/gtest.h>
#include <unistd.h>

#include <vector>

#include "linux/seam/game_destinations.h"
#include "linux/seam/linux_icmp_echo.h"
#include "platform/win_error.h"

namespace quorvane::linux_seam {
namespace {

TEST(GameDestinations, ReadsTheCountingSetBusiestFirst) {
  // What `nft -j list set` prints for the set, shortened.
  const std::string listing =
      R"({"nftables": [{"metainfo": {"version": "1.0.6"}}, {"set": {"family": "ip",)"
      R"("name": "game_destinations", "table": "quorvane_split", "type": "ipv4_addr", "elem": [)"
      R"({"elem": {"val": "198.51.100.7", "expires": 59, "counter": {"packets": 3, "bytes": 252}}},)"
      R"({"elem": {"val": "203.0.113.10", "expires": 59, "counter": {"packets": 900, "bytes": 90000}}},)"
      R"({"elem": {"val": "203.0.113.11", "expires": 59, "counter": {"packets": 3, "bytes": 400}}},)"
      R"("not an address"]}}]})";
  std::vector<platform::GameDestination> busiest;
  ASSERT_EQ(ParseGameDestinations(listing, busiest), 0);
  ASSERT_EQ(busiest.size(), 3u);
  EXPECT_EQ(busiest[0], (platform::GameDestination{{203, 0, 113, 10}, 900, 90000, 1}));
  // Equal packets: more bytes first.
  EXPECT_EQ(busiest[1], (platform::GameDestination{{203, 0, 113, 11}, 3, 400, 1}));
  EXPECT_EQ(busiest[2], (platform::GameDestination{{198, 51, 100, 7}, 3, 252, 1}));

  // An empty set lists no elements at all.
  EXPECT_EQ(
      ParseGameDestinations(R"({"nftables": [{"set": {"name": "game_destinations"}}]})", busiest),
      0);
  EXPECT_TRUE(busiest.empty());
  EXPECT_EQ(ParseGameDestinations("Error: No such file or directory", busiest), EINVAL);
}

TEST(LinuxIcmpEcho, AnswersFromTheSourceAddressesInterfaceOnly) {
  if (geteuid() != 0) GTEST_SKIP() << "raw ICMP sockets need root";
  LinuxIcmpEcho icmp;
  uint32_t last_error = 0;
  const platform::IcmpHandle handle = icmp.IcmpCreateFile(last_error);
  ASSERT_NE(handle, platform::IcmpHandle::kInvalid);
  uint32_t round_trip_us = 0;
  EXPECT_EQ(icmp.IcmpSendEcho2Ex(handle, {127, 0, 0, 1}, {127, 0, 0, 1}, 1000, round_trip_us),
            platform::kErrorSuccess);
  EXPECT_LT(round_trip_us, 1'000'000u);
  // No interface owns this source: nothing is sent.
  EXPECT_EQ(icmp.IcmpSendEcho2Ex(handle, {192, 0, 2, 77}, {127, 0, 0, 1}, 1000, round_trip_us),
            platform::kErrorInvalidParameter);
  EXPECT_TRUE(icmp.IcmpCloseHandle(handle));
  EXPECT_EQ(icmp.IcmpSendEcho2Ex(handle, {127, 0, 0, 1}, {127, 0, 0, 1}, 1000, round_trip_us),
            platform::kErrorInvalidHandle);
}

}  // namespace
}  // namespace quorvane::linux_seam
