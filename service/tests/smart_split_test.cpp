#include "core/smart_split.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

#include "fake_platform.h"
#include "platform/win_error.h"

namespace quorvane::testing {
namespace {

using Ids = std::vector<uint64_t>;
using Strings = std::vector<std::string>;

// Handed to Start and expected back as luid=0x42 in the host routes it creates.
constexpr uint64_t kTunnelLuid = 0x42;

// An administrator's rules match anyone's processes; the owner is then never asked.
const platform::CallerIdentity kAdministrator{{1, "S-admin"}, true};
// A user in session 1, the same user signed in to session 3, another user in session 2.
const platform::ProcessOwner kUser{1, "S-user"};
// Shares its user with kUser but not its session, so it tells apart a match on the user alone from
// a match on both.
const platform::ProcessOwner kUserElsewhere{3, "S-user"};
const platform::ProcessOwner kOtherUser{2, "S-other"};
const platform::ProcessOwner kSystem{0, "S-system"};

// The defaults, family 2 and kind 1, are the values the controller accepts;
// AnswersInvalidRequestsWithZeroAndTheirId changes one at a time.
platform::SplitRouteRequest RouteRequest(std::array<uint8_t, 4> address, uint64_t id,
                                         uint32_t family = 2, uint32_t kind = 1) {
  platform::SplitRouteRequest request;
  request.family = family;
  request.request_id = id;
  request.kind = kind;
  request.address = address;
  return request;
}

class SmartSplitTest : public ::testing::Test {
 protected:
  bool Start(Strings rules = {"Game.EXE"},
             const platform::CallerIdentity& caller = kAdministrator) {
    return split_->Start(kTunnelLuid, rules, caller, error_);
  }
  void SetProcesses(std::vector<std::pair<uint32_t, std::u16string>> processes) {
    std::vector<platform::ProcessEntry> entries;
    for (auto& [id, name] : processes) entries.push_back({id, name, {}, {}});
    fake_.process_fake.SetProcesses(std::move(entries));
  }
  // Waits until the watch thread has taken `passes` more snapshots.
  void WaitForPasses(int passes) {
    const int target = fake_.log.count("CreateToolhelp32Snapshot") + passes;
    ASSERT_TRUE(
        fake_.log.WaitFor([&] { return fake_.log.count("CreateToolhelp32Snapshot") >= target; }));
  }
  void WaitForLists(std::size_t count) {
    ASSERT_TRUE(
        fake_.log.WaitFor([&] { return fake_.split_fake.process_lists().size() >= count; }));
  }
  void WaitForVerdicts(std::size_t count) {
    ASSERT_TRUE(fake_.log.WaitFor([&] { return fake_.split_fake.verdicts().size() >= count; }));
  }
  std::vector<Ids> SentIds() {
    std::vector<Ids> sent;
    for (const auto& list : fake_.split_fake.process_lists()) sent.push_back(list.process_ids);
    return sent;
  }

  FakePlatform fake_;
  // Declared after fake_ so that it is destroyed first: its destructor stops whatever runs and
  // still calls into the fake. A pointer lets tests replace or destroy the controller early.
  std::unique_ptr<core::SmartSplit> split_ = std::make_unique<core::SmartSplit>(fake_);
  std::string error_;
};

TEST_F(SmartSplitTest, StartOpensTheDriverInstallsFiltersAndRunsTheWatch) {
  ASSERT_TRUE(Start()) << error_;
  // The device comes before the filters, and the thread starts only once the filters are
  // committed.
  EXPECT_EQ(
      fake_.log.names({"CreateFileW", "FwpmEngineOpen0", "FwpmTransactionCommit0", "StartThread"}),
      (Strings{"CreateFileW", "FwpmEngineOpen0", "FwpmTransactionCommit0", "StartThread"}));
  EXPECT_EQ(fake_.log.calls()[0].detail,
            "\\\\.\\VelmoranteSplit access=0xc0000000 share=3 disposition=3 flags=0");
  EXPECT_EQ(fake_.filter_fake.committed_objects().size(), 6u);
  WaitForPasses(2);

  split_->Stop();
  // Stop clears the driver's list with the whole buffer, then closes everything.
  const auto lists = fake_.split_fake.process_lists();
  // The single list comes from Stop; the two passes above found no game and sent nothing.
  ASSERT_EQ(lists.size(), 1u);
  // 8 + 128 * 8 = 1032: the clearing list has the size of a full one although it holds no ids. An
  // empty list from the watch is only 8 bytes.
  EXPECT_EQ(lists[0].input_bytes, 1032u);
  EXPECT_TRUE(lists[0].process_ids.empty());
  Strings teardown = fake_.log.names({"FwpmEngineClose0", "DeviceIoControl", "CloseHandle"});
  // Watch passes log DeviceIoControl calls of their own, so only the last three entries belong to
  // the teardown.
  teardown.erase(teardown.begin(), teardown.end() - 3);
  EXPECT_EQ(teardown, (Strings{"FwpmEngineClose0", "DeviceIoControl", "CloseHandle(device)"}));
  EXPECT_TRUE(fake_.Leftovers().empty());
}

TEST_F(SmartSplitTest, AMissingDriverIsReportedWithItsNumber) {
  fake_.log.FailAt("CreateFileW", platform::kErrorFileNotFound);
  EXPECT_FALSE(Start());
  // The suffix is the platform error in decimal; file not found is 2.
  EXPECT_EQ(error_, "smart_split_driver_unavailable_2");
  // The device is opened first, so a missing driver means the filter engine is never touched.
  EXPECT_EQ(fake_.log.count("FwpmEngineOpen0"), 0);
  EXPECT_TRUE(fake_.Leftovers().empty());
}

TEST_F(SmartSplitTest, AFilterFailureClosesTheDeviceAndLeavesTheSessionToTheNextStop) {
  fake_.log.FailAt("FwpmFilterAdd0", 5);
  EXPECT_FALSE(Start());
  EXPECT_EQ(error_, "wfp_filter_failed_5");
  EXPECT_EQ(fake_.split_fake.open_devices(), 0);
  EXPECT_TRUE(fake_.split_fake.process_lists().empty());  // closed without a list
  // A failed Start can leave the engine session open. The caller still has to stop the controller,
  // or start it again, to have the session closed.
  EXPECT_EQ(fake_.Leftovers(), Strings{"engine"});
  split_->Stop();
  EXPECT_TRUE(fake_.Leftovers().empty());
}

TEST_F(SmartSplitTest, NoUsableRuleStopsEverythingAgain) {
  // None of the three can name a process: one is empty, one holds bytes that never occur in UTF-8,
  // and one encodes a lone surrogate. Unusable rules are dropped one by one, and Start fails when
  // none remains.
  EXPECT_FALSE(Start({"", "\xff\xfe.exe", "\xed\xa0\x80.exe"}));
  EXPECT_EQ(error_, "smart_split_process_rules_empty");
  EXPECT_EQ(fake_.log.count("StartThread"), 0);
  // That a clearing list was sent shows the device was already open when the rules were found
  // empty, so this failure goes through the full Stop.
  EXPECT_EQ(fake_.split_fake.process_lists().size(), 1u);  // the clearing list of Stop
  EXPECT_TRUE(fake_.Leftovers().empty());

  EXPECT_FALSE(Start({}));
  EXPECT_EQ(error_, "smart_split_process_rules_empty");
}

TEST_F(SmartSplitTest, AWatchThreadThatCannotStartStopsEverythingAndIsReported) {
  fake_.log.FailAt("StartThread", platform::kErrorNotEnoughMemory);
  EXPECT_FALSE(Start());
  EXPECT_EQ(error_, "smart_split_watch_failed_8");
  // Unlike a filter failure, this one leaves nothing open, without a Stop from the caller.
  EXPECT_TRUE(fake_.Leftovers().empty());
}

TEST_F(SmartSplitTest, SendsNothingWhileNoGameProcessRuns) {
  SetProcesses({{1, u"explorer.exe"}, {2, u"svchost.exe"}});
  ASSERT_TRUE(Start());
  WaitForPasses(3);
  EXPECT_TRUE(fake_.split_fake.process_lists().empty());
}

TEST_F(SmartSplitTest, MatchesWholeNamesWithoutRegardToCase) {
  SetProcesses({{10, u"game.exe"},
                {11, u"GAME.exe"},
                {12, u"mygame.exe"},
                {13, u"game.exe.bak"},
                {14, u"game"},
                {15, u"Game.EXE"},
                {16, u"other.exe"}});
  // A rule is compared as a whole with the bare process name, so the one with a path does not
  // match other.exe, and process 16 stays out of the list.
  ASSERT_TRUE(Start({"Game.EXE", "C:\\Games\\other.exe"}));
  WaitForLists(1);
  const auto lists = fake_.split_fake.process_lists();
  EXPECT_EQ(lists[0].process_ids, (Ids{10, 11, 15}));
  // An 8-byte header and 8 bytes for each id: three ids make 32 bytes.
  EXPECT_EQ(lists[0].input_bytes, 8u + 3 * 8);
  EXPECT_EQ(lists[0].version, 1u);
}

TEST_F(SmartSplitTest, MatchesEveryNameAProcessGoesBy) {
  // Linux gives the command name and the name the process was started as too; Windows neither.
  const platform::ProcessEntry processes[] = {
      {20, u"game.exe", u"MainThread", u"game.exe"},  // its main thread renamed
      {21, u"wine64-preloader", u"Game.EXE",
       u"C:\\Games\\Game.exe"},  // a loader, as Linux names it
      {22, u"wine64-preloader", u"AVeryLongGameNa", u"AVeryLongGameName.exe"},
      {23, u"loader", u"AVeryLongGameNa", u"loader"},  // the first bytes alone never match
      {24, u"bash", u"bash", u"game.exe"},             // started as the game
      {25, u"other.exe", u"other.exe", u"other.exe"},
  };
  fake_.process_fake.SetProcesses({std::begin(processes), std::end(processes)});
  ASSERT_TRUE(Start({"Game.EXE", "AVeryLongGameName.exe"}));
  WaitForLists(1);
  EXPECT_EQ(SentIds()[0], (Ids{20, 21, 22, 24}));
}

TEST_F(SmartSplitTest, MovesOnlyTheCallersOwnProcesses) {
  SetProcesses({{10, u"game.exe"},
                {11, u"game.exe"},
                {12, u"game.exe"},
                {13, u"game.exe"},
                {14, u"game.exe"},
                {15, u"other.exe"}});
  fake_.process_fake.SetOwners({{10, kUser},
                                {11, kOtherUser},
                                {12, kUserElsewhere},
                                {13, kSystem},
                                {14, kUser},
                                {15, kUser}});
  struct Case {
    const char* name;
    platform::CallerIdentity caller;
    Ids moved;
  };
  // A user's rules need both the same user and the same session: 12 has the right user in session
  // 3 and is left out. The administrator's rules also take 13, the system's process.
  const Case cases[] = {
      {"a user: its own session only", {kUser, false}, {10, 14}},
      {"the other user", {kOtherUser, false}, {11}},
      {"an administrator: anyone's", kAdministrator, {10, 11, 12, 13, 14}},
  };
  for (const Case& c : cases) {
    // The fake keeps the lists of earlier rounds. The first round leaves two, its match at index 0
    // and the clearing list at 1, so the second round looks at index 2.
    const std::size_t sent = fake_.split_fake.process_lists().size();
    ASSERT_TRUE(Start({"game.exe"}, c.caller)) << c.name;
    WaitForLists(sent + 1);
    EXPECT_EQ(SentIds()[sent], c.moved) << c.name;
    split_->Stop();
  }
}

TEST_F(SmartSplitTest, AsksEachMatchingProcessForItsOwnerOnceAndAnUnknownOwnerAgain) {
  SetProcesses({{10, u"game.exe"}, {11, u"game.exe"}, {12, u"other.exe"}});
  fake_.process_fake.SetOwners({{10, kUser}});  // 11's owner cannot be read yet
  ASSERT_TRUE(Start({"game.exe"}, {kUser, false}));
  WaitForLists(1);
  WaitForPasses(3);
  // Counts the owner queries logged so far for one process id.
  auto asked = [&](std::string_view process_id) {
    const auto calls = fake_.log.calls();
    return std::count_if(calls.begin(), calls.end(), [&](const Call& call) {
      return call.name == "QueryProcessOwner" && call.detail == process_id;
    });
  };
  // 10's verdict is kept; 11 is asked on every pass; 12 never, its name does not match.
  EXPECT_EQ(asked("10"), 1);
  // At least three, not exactly three, because the watch goes on running while the log is read.
  EXPECT_GE(asked("11"), 3);
  EXPECT_EQ(asked("12"), 0);

  fake_.process_fake.SetOwners({{10, kUser}, {11, kUser}});
  WaitForLists(2);
  EXPECT_EQ(SentIds(), (std::vector<Ids>{{10}, {10, 11}}));
  // Once the owner of 11 is known, its verdict is kept like that of 10, so further passes must not
  // raise this count.
  const auto settled = asked("11");
  WaitForPasses(2);
  EXPECT_EQ(asked("11"), settled);
  EXPECT_EQ(fake_.split_fake.process_lists().size(), 2u);

  // A process without a single owner (access denied) is nobody's and is not asked again.
  fake_.log.FailAt("QueryProcessOwner", platform::kErrorAccessDenied);
  // 10 and 11 stay matched although owner queries now fail, because their verdicts were kept from
  // before. Only the newcomer 13 is asked.
  SetProcesses({{10, u"game.exe"}, {11, u"game.exe"}, {13, u"game.exe"}});
  WaitForPasses(3);
  EXPECT_EQ(asked("13"), 1);
  EXPECT_EQ(SentIds().back(), (Ids{10, 11}));
}

TEST_F(SmartSplitTest, FoldsOnlyWhatTheCLocaleFolds) {
  // As towlower in the C locale on Windows: A-Z only, so an accented capital stays distinct.
  SetProcesses({{20, u"\u00c9T\u00c9.exe"}, {21, u"\u00e9t\u00e9.exe"}});
  // The rule is an accented capital, a small t, another accented capital and .EXE. Folding T and
  // EXE makes it match process 20; process 21 differs in its accented letters and does not.
  ASSERT_TRUE(Start({"\xc3\x89t\xc3\x89.EXE"}));
  WaitForLists(1);
  EXPECT_EQ(SentIds()[0], (Ids{20}));
}

TEST_F(SmartSplitTest, TellsTheDriverWhenTheMatchingSetChangesAndOnlyThen) {
  ASSERT_TRUE(Start());
  // One pass without a game sends nothing, so index 0 below is the list for process 100.
  WaitForPasses(1);
  SetProcesses({{100, u"game.exe"}});
  WaitForLists(1);
  EXPECT_EQ(fake_.split_fake.process_lists()[0].input_bytes, 16u);
  WaitForPasses(3);
  EXPECT_EQ(fake_.split_fake.process_lists().size(), 1u);  // unchanged: not sent again

  SetProcesses({{100, u"game.exe"}, {101, u"game.exe"}});
  WaitForLists(2);
  SetProcesses({{101, u"game.exe"}, {100, u"game.exe"}});  // same set, new order
  WaitForLists(3);
  SetProcesses({});
  WaitForLists(4);
  // Lists are compared in order, so the same two ids swapped count as a change. When the last game
  // ends, an empty list is sent to clear the driver's set.
  EXPECT_EQ(SentIds(), (std::vector<Ids>{{100}, {100, 101}, {101, 100}, {}}));
  EXPECT_EQ(fake_.split_fake.process_lists()[3].input_bytes, 8u);
}

TEST_F(SmartSplitTest, SendsTheFirst128IdsAndResendsWhenAnIdBeyondThemChanges) {
  std::vector<std::pair<uint32_t, std::u16string>> processes;
  // Two more than one list can carry: 8 + 128 * 8 = 1032 bytes is the largest that is sent.
  for (uint32_t id = 1; id <= 130; ++id) processes.emplace_back(id, u"game.exe");
  SetProcesses(processes);
  ASSERT_TRUE(Start());
  WaitForLists(1);
  Ids first_128(128);
  std::iota(first_128.begin(), first_128.end(), 1);
  EXPECT_EQ(SentIds()[0], first_128);
  EXPECT_EQ(fake_.split_fake.process_lists()[0].input_bytes, 1032u);

  processes.pop_back();  // the 130th ends
  SetProcesses(processes);
  // The change check covers all 130 matches, not just the 128 sent, so losing the last one sends a
  // second list with the same content.
  WaitForLists(2);
  EXPECT_EQ(SentIds()[1], first_128);
}

TEST_F(SmartSplitTest, ADeviceWithoutTheDriversLimitIsSentEveryId) {
  fake_.split_fake.SetProcessCapacity(100000);
  std::vector<std::pair<uint32_t, std::u16string>> processes;
  for (uint32_t id = 1; id <= 300; ++id) processes.emplace_back(id, u"game.exe");
  SetProcesses(processes);
  ASSERT_TRUE(Start());
  WaitForLists(1);
  Ids all(300);
  std::iota(all.begin(), all.end(), 1);
  EXPECT_EQ(SentIds()[0], all);
  EXPECT_EQ(fake_.split_fake.process_lists()[0].input_bytes, 8u + 300 * 8);
}

TEST_F(SmartSplitTest, FollowsANewAdapterWhereTheDeviceCanAndSaysSoWhereItCannot) {
  SetProcesses({{100, u"game.exe"}});
  EXPECT_FALSE(split_->FollowAdapter(kTunnelLuid + 1));  // nothing runs
  ASSERT_TRUE(Start());
  WaitForLists(1);
  EXPECT_FALSE(split_->FollowAdapter(kTunnelLuid + 1));  // the driver cannot
  EXPECT_EQ(fake_.split_fake.open_devices(), 0);         // and nothing half-kept stays

  ASSERT_TRUE(Start());
  WaitForLists(2);  // the second start's first list is in
  fake_.split_fake.FollowAdapters(true);
  const int opened = fake_.log.count("CreateFileW");
  // Counted before the follow: the watch may tell the device again before the follow returns.
  const std::size_t lists = fake_.split_fake.process_lists().size();
  ASSERT_TRUE(split_->FollowAdapter(kTunnelLuid + 1));
  EXPECT_EQ(fake_.log.count("CreateFileW"), opened);  // the same device, still open
  EXPECT_EQ(fake_.split_fake.open_devices(), 1);
  WaitForLists(lists + 1);  // the watch runs again and tells the device its processes again
  EXPECT_EQ(SentIds().back(), (Ids{100}));
}

TEST_F(SmartSplitTest, PassesOnTheDevicesFiguresOfTheGamesTraffic) {
  platform::SplitStatistics figures;
  EXPECT_FALSE(split_->ReadStatistics(figures));  // nothing runs
  ASSERT_TRUE(Start());
  fake_.split_fake.SetStatistics(platform::SplitStatistics{4, 1});
  ASSERT_TRUE(split_->ReadStatistics(figures));
  EXPECT_EQ(figures.live_flows, 4u);
  EXPECT_EQ(figures.failed_moves, 1u);
}

// The Windows driver keeps no figures: the game's flows are counted from the socket tables, for
// the processes the driver holds and the destinations routed for them.
TEST_F(SmartSplitTest, WhereTheDriverTellsNoFiguresTheGamesSocketsAreCounted) {
  SetProcesses({{100, u"game.exe"}, {200, u"browser.exe"}});
  fake_.ip_fake.SetSocketTables(
      {{platform::kMibTcpStateEstablished, {192, 0, 2, 50}, 50000, {203, 0, 113, 10}, 443, 100},
       {platform::kMibTcpStateEstablished, {192, 0, 2, 50}, 50001, {203, 0, 113, 10}, 443, 200}},
      {{{0, 0, 0, 0}, 27005, 100}});
  ASSERT_TRUE(Start());
  WaitForLists(1);
  platform::SplitStatistics figures{9, 9};
  ASSERT_TRUE(split_->ReadStatistics(figures));
  EXPECT_EQ(figures.live_flows, 0u);  // nothing routed yet: nothing of the game's is tunnelled
  EXPECT_EQ(figures.failed_moves, 0u);

  fake_.split_fake.QueueRouteRequest(RouteRequest({203, 0, 113, 10}, 1));
  WaitForVerdicts(1);
  ASSERT_TRUE(split_->ReadStatistics(figures));
  EXPECT_EQ(figures.live_flows, 2u);  // the game's connection and its UDP socket, not the browser's

  fake_.log.FailAt("GetExtendedUdpTable", platform::kErrorNotEnoughMemory);
  EXPECT_FALSE(split_->ReadStatistics(figures));
  split_->Stop();
  EXPECT_FALSE(split_->ReadStatistics(figures));
}

// Found but not with the driver: beyond what it takes, or every one while it refuses the list,
// which is sent again on the next pass.
TEST_F(SmartSplitTest, GameProcessesTheDriverDoesNotHoldAreCountedAsFailedMoves) {
  fake_.split_fake.SetProcessCapacity(2);
  SetProcesses({{100, u"game.exe"}, {101, u"game.exe"}, {102, u"game.exe"}});
  ASSERT_TRUE(Start());
  WaitForLists(1);
  platform::SplitStatistics figures;
  ASSERT_TRUE(split_->ReadStatistics(figures));
  EXPECT_EQ(figures.failed_moves, 1u);

  fake_.split_fake.RefuseProcessLists(1000000);
  SetProcesses({{100, u"game.exe"}, {103, u"game.exe"}});
  WaitForLists(3);  // the refused list, then the same list again
  ASSERT_TRUE(split_->ReadStatistics(figures));
  EXPECT_EQ(figures.failed_moves, 2u);  // both wait, 100 too: the driver kept the list before
  fake_.split_fake.RefuseProcessLists(0);
  ASSERT_TRUE(fake_.log.WaitFor(
      [&] { return split_->ReadStatistics(figures) && figures.failed_moves == 0; }));
  const std::size_t lists = fake_.split_fake.process_lists().size();
  WaitForPasses(2);  // the list was taken: no further one is sent
  EXPECT_EQ(fake_.split_fake.process_lists().size(), lists);
  EXPECT_EQ(SentIds().back(), (Ids{100, 103}));
}

TEST_F(SmartSplitTest, AFailedSnapshotCountsAsNoGameProcess) {
  SetProcesses({{100, u"game.exe"}});
  ASSERT_TRUE(Start());
  WaitForLists(1);
  // The failed snapshot does not keep the previous set alive: the driver is told that no game
  // runs.
  fake_.log.FailAt("CreateToolhelp32Snapshot", 0);
  WaitForLists(2);
  EXPECT_EQ(SentIds()[1], Ids{});
  EXPECT_EQ(fake_.process_fake.open_snapshots(), 0);
}

TEST_F(SmartSplitTest, RoutesAPublicDestinationOnceAndDeletesItAtStop) {
  ASSERT_TRUE(Start());
  fake_.split_fake.QueueRouteRequest(RouteRequest({8, 8, 8, 8}, 7001));
  fake_.split_fake.QueueRouteRequest(RouteRequest({8, 8, 8, 8}, 7002));
  WaitForVerdicts(2);
  const auto verdicts = fake_.split_fake.verdicts();
  EXPECT_EQ(verdicts[0].version, 1u);
  EXPECT_EQ(verdicts[0].routed, 1u);
  EXPECT_EQ(verdicts[0].request_id, 7001u);
  EXPECT_EQ(verdicts[1].routed, 1u);  // already there (5010): still routed
  EXPECT_EQ(verdicts[1].request_id, 7002u);
  // Two requests for one destination lead to one created route, and both are answered as routed.
  ASSERT_EQ(fake_.ip_fake.created_routes().size(), 1u);
  EXPECT_EQ(RouteText(fake_.ip_fake.created_routes()[0]),
            "luid=0x42 dst=8.8.8.8/32 nh=0.0.0.0 site=32 metric=0 proto=3");

  split_->Stop();
  EXPECT_EQ(fake_.ip_fake.deleted_routes().size(), 1u);  // recorded once, deleted once
  EXPECT_TRUE(fake_.Leftovers().empty());
}

TEST_F(SmartSplitTest, RefusesPrivateAndSpecialDestinationsAndRoutesTheRest) {
  struct Case {
    std::array<uint8_t, 4> address;
    uint32_t routed;
  };
  const Case cases[] = {
      {{10, 0, 0, 5}, 0},        {{127, 0, 0, 1}, 0},       {{169, 254, 1, 1}, 0},
      {{172, 20, 0, 1}, 0},      {{172, 16, 0, 1}, 0},      {{172, 31, 255, 255}, 0},
      {{192, 168, 1, 1}, 0},     {{239, 1, 1, 1}, 0},       {{224, 0, 0, 1}, 0},
      {{255, 255, 255, 255}, 0}, {{0, 1, 2, 3}, 0},         {{172, 32, 0, 1}, 1},
      {{172, 15, 0, 1}, 1},      {{169, 1, 2, 3}, 1},       {{192, 169, 0, 1}, 1},
      {{100, 64, 0, 1}, 1},      {{223, 255, 255, 254}, 1},
  };
  ASSERT_TRUE(Start());
  uint64_t id = 1;
  for (const Case& c : cases) fake_.split_fake.QueueRouteRequest(RouteRequest(c.address, id++));
  WaitForVerdicts(std::size(cases));
  const auto verdicts = fake_.split_fake.verdicts();
  std::size_t routed = 0;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // Verdicts come in the order the requests were queued, so the ids handed out from 1 line up
    // with the index plus one.
    EXPECT_EQ(verdicts[i].request_id, i + 1);
    EXPECT_EQ(verdicts[i].routed, cases[i].routed)
        << int(cases[i].address[0]) << '.' << int(cases[i].address[1]);
    routed += cases[i].routed;
  }
  EXPECT_EQ(fake_.ip_fake.created_routes().size(), routed);

  split_->Stop();
  // Newest first.
  const auto created = fake_.ip_fake.created_routes();
  const auto deleted = fake_.ip_fake.deleted_routes();
  // Reading the created routes backwards must give exactly the deleted ones, so a route that was
  // never created must not appear either.
  EXPECT_TRUE(std::equal(created.rbegin(), created.rend(), deleted.begin(), deleted.end()));
}

TEST_F(SmartSplitTest, AnswersInvalidRequestsWithZeroAndTheirId) {
  ASSERT_TRUE(Start());
  fake_.split_fake.QueueRouteRequest(RouteRequest({8, 8, 8, 8}, 1, /*family=*/23));
  fake_.split_fake.QueueRouteRequest(RouteRequest({8, 8, 8, 8}, 2, 2, /*kind=*/2));
  // The content is valid here, but the driver reports too few bytes returned. At 40 and 12 bytes
  // the id is still covered and is sent back; at 6 it is not, and the answer carries zero.
  fake_.split_fake.QueueRouteRequest(RouteRequest({8, 8, 8, 8}, 3), /*returned=*/40);
  fake_.split_fake.QueueRouteRequest(RouteRequest({8, 8, 8, 8}, 4), /*returned=*/12);
  fake_.split_fake.QueueRouteRequest(RouteRequest({8, 8, 8, 8}, 5), /*returned=*/6);
  WaitForVerdicts(5);
  const auto verdicts = fake_.split_fake.verdicts();
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(verdicts[i].routed, 0u);
    EXPECT_EQ(verdicts[i].request_id, i + 1);
  }
  EXPECT_EQ(verdicts[4].routed, 0u);
  EXPECT_EQ(verdicts[4].request_id, 0u);  // the id lies beyond what was returned: still zero
  // Every one of these requests is turned down before the route table is touched.
  EXPECT_EQ(fake_.log.count("CreateIpForwardEntry2"), 0);
}

TEST_F(SmartSplitTest, ARefusedHostRouteIsAnsweredWithZeroAndNotRecorded) {
  ASSERT_TRUE(Start());
  fake_.log.FailAt("CreateIpForwardEntry2", platform::kErrorAccessDenied);
  fake_.split_fake.QueueRouteRequest(RouteRequest({8, 8, 4, 4}, 9));
  WaitForVerdicts(1);
  EXPECT_EQ(fake_.split_fake.verdicts()[0].routed, 0u);
  split_->Stop();
  // Only routes that were really created are recorded, so Stop has nothing to delete after a
  // refusal.
  EXPECT_EQ(fake_.log.count("DeleteIpForwardEntry2"), 0);
}

TEST_F(SmartSplitTest, StopOnAnIdleControllerDoesNothingAndStopIsIdempotent) {
  split_->Stop();
  // Without a Start there is no device to clear and nothing to close, so not one platform call is
  // made.
  EXPECT_TRUE(fake_.log.calls().empty());

  ASSERT_TRUE(Start());
  split_->Stop();
  const std::size_t after_first_stop = fake_.log.calls().size();
  split_->Stop();
  EXPECT_EQ(fake_.log.calls().size(), after_first_stop);
}

TEST_F(SmartSplitTest, StartOnAnActiveControllerStopsCompletelyFirst) {
  SetProcesses({{100, u"game.exe"}});
  ASSERT_TRUE(Start());
  fake_.split_fake.QueueRouteRequest(RouteRequest({8, 8, 8, 8}, 1));
  WaitForVerdicts(1);
  WaitForLists(1);

  ASSERT_TRUE(Start({"other.exe"}));
  const Strings order = fake_.log.names(
      {"CreateFileW", "DeleteIpForwardEntry2", "FwpmEngineClose0", "CloseHandle(device)"});
  // The old route, engine and device are all gone before the device is opened a second time, so
  // the two runs never overlap.
  EXPECT_EQ(order, (Strings{"CreateFileW", "DeleteIpForwardEntry2", "FwpmEngineClose0",
                            "CloseHandle(device)", "CreateFileW"}));
  // Index 0 is the list for process 100 from the first run. The second run's rule does not match
  // that process, so it adds no list of its own.
  EXPECT_EQ(SentIds()[1], Ids{});  // the earlier list was cleared
  EXPECT_EQ(fake_.split_fake.open_devices(), 1);
  EXPECT_EQ(fake_.filter_fake.open_engines(), 1);
}

TEST_F(SmartSplitTest, StopWakesTheWatchAtOnce) {
  // With a pause of an hour, a stop that waited the pause out would never return.
  split_ = std::make_unique<core::SmartSplit>(fake_, std::chrono::hours(1));
  ASSERT_TRUE(Start());
  // After its first pass the watch is in its pause.
  ASSERT_TRUE(fake_.log.WaitFor([&] { return fake_.log.count("DeviceIoControl") >= 1; }));
  split_->Stop();
  EXPECT_TRUE(fake_.Leftovers().empty());
}

TEST_F(SmartSplitTest, StopIsNotHeldUpByADriverThatNeverRunsDry) {
  fake_.split_fake.AnswerEndlessly(RouteRequest({10, 0, 0, 1}, 5));
  ASSERT_TRUE(Start());
  // Fifty answers show that the watch is busy draining requests when Stop is called.
  WaitForVerdicts(50);
  split_->Stop();
  // Every request taken was answered.
  const auto calls = fake_.log.calls();
  // Counts the driver calls that take a request. The log is read after Stop, when no request can
  // still lie between being taken and being answered.
  const auto taken = std::count_if(calls.begin(), calls.end(), [](const Call& call) {
    return call.name == "DeviceIoControl" && call.detail == "0x80006008";
  });
  EXPECT_EQ(static_cast<std::size_t>(taken), fake_.split_fake.verdicts().size());
}

TEST_F(SmartSplitTest, DestructionStopsWhatRuns) {
  ASSERT_TRUE(Start());
  fake_.split_fake.QueueRouteRequest(RouteRequest({8, 8, 8, 8}, 1));
  WaitForVerdicts(1);
  // No Stop is called here: the destructor alone has to delete the route and close the engine and
  // the device.
  split_.reset();
  EXPECT_TRUE(fake_.Leftovers().empty());
}

}  // namespace
}  // namespace quorvane::testing
