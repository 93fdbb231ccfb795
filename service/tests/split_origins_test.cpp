// Where the Linux game mode's moved processes came from: the record a killed service leaves in its
// state file, and the origin of a process born in the group (its nearest recorded ancestor's).
#include "linux/seam/split_origins.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

namespace quorvane::testing {
namespace {

class SplitOriginsTest : public ::testing::Test {
 protected:
  std::string path_ =
      (std::filesystem::temp_directory_path() / ("quorvane-origins-" + std::to_string(getpid())))
          .string();
  void TearDown() override { std::filesystem::remove(path_); }
};

TEST_F(SplitOriginsTest, AProcessBornInTheGroupTakesItsNearestRecordedAncestorsOrigin) {
  const pid_t child = fork();
  if (child == 0) {
    pause();
    _exit(0);
  }
  linux_seam::SplitOrigins origins(path_);
  EXPECT_EQ(origins.OriginOf(child), "/");  // nothing recorded: the hierarchy's root
  origins.Record(1, "/first");              // never an ancestor: the search stops below init
  origins.Record(getpid(), "/games/launcher");
  EXPECT_EQ(origins.OriginOf(child), "/games/launcher");
  EXPECT_EQ(origins.OriginOf(1), "/first");
  origins.KeepOnly([](pid_t pid) { return pid == 1; });
  EXPECT_EQ(origins.OriginOf(child), "/first");  // the first origin stands in
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
}

TEST_F(SplitOriginsTest, TheRecordSurvivesInTheStateFileUntilCleared) {
  {
    linux_seam::SplitOrigins origins(path_);
    origins.Record(4242, "/user.slice/a game");
    origins.Record(4243, "/second");
  }
  linux_seam::SplitOrigins next(path_);
  next.Load();
  EXPECT_TRUE(next.Contains(4242));
  EXPECT_EQ(next.OriginOf(4243), "/second");
  EXPECT_EQ(next.OriginOf(999999999), "/user.slice/a game");
  next.Clear();
  EXPECT_FALSE(std::filesystem::exists(path_));
}

TEST_F(SplitOriginsTest, LinesThatAreNoRecordAreSkipped) {
  std::ofstream(path_) << "first /a\n12x /b\n-3 /c\n7 relative\n\n8 /d e f\n9\n";
  linux_seam::SplitOrigins origins(path_);
  origins.Load();
  EXPECT_EQ(origins.OriginOf(8), "/d e f");
  for (const pid_t pid : {12, 7, 9}) EXPECT_FALSE(origins.Contains(pid)) << pid;
  EXPECT_EQ(origins.OriginOf(999999999), "/a");
}

TEST_F(SplitOriginsTest, AFileOfAnotherServiceThatStillRunsIsLeftAlone) {
  const pid_t other_service = fork();  // the same program under another id
  if (other_service == 0) {
    pause();
    _exit(0);
  }
  std::ofstream(path_) << "owner " << other_service << "\nfirst /a\n";
  linux_seam::SplitOrigins origins(path_);
  origins.Load();
  EXPECT_TRUE(origins.OwnedByAnotherLiveService());
  kill(other_service, SIGKILL);
  waitpid(other_service, nullptr, 0);
  EXPECT_FALSE(origins.OwnedByAnotherLiveService());  // killed: what it left is leftovers

  std::ofstream(path_) << "owner " << getpid() << "\n";
  origins.Load();
  EXPECT_FALSE(origins.OwnedByAnotherLiveService());
  std::ofstream(path_) << "owner 1\n";  // alive, but another program
  origins.Load();
  EXPECT_FALSE(origins.OwnedByAnotherLiveService());
}

}  // namespace
}  // namespace quorvane::testing
