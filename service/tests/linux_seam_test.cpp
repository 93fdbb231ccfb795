#include <gtest/gtest.h>
#include <netdb.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <filesystem>
#include <string>

#include "core/endpoint.h"
#include "core/smart_split.h"
#include "core/tunnel_session.h"
#include "linux/seam/errno_mapping.h"
#include "linux/seam/linux_platform.h"
#include "linux/seam/linux_resolver.h"
#include "linux/seam/utf8.h"
#include "platform/win_error.h"
#include "test_documents.h"

namespace quorvane::testing {
namespace {

using linux_seam::Utf16ToUtf8Strict;
using linux_seam::Utf8ToUtf16Strict;

class LinuxSeamTest : public ::testing::Test {
 protected:
  std::unique_ptr<platform::Platform> platform_ = linux_seam::MakeLinuxPlatform();
};

TEST(ErrnoMappingTest, TranslatesToTheWindowsNumbers) {
  EXPECT_EQ(linux_seam::WindowsErrorFromErrno(0), 0u);
  EXPECT_EQ(linux_seam::WindowsErrorFromErrno(EEXIST), 5010u);
  EXPECT_EQ(linux_seam::WindowsErrorFromErrno(ENOENT), 2u);
  EXPECT_EQ(linux_seam::WindowsErrorFromErrno(ENODEV), 2u);
  EXPECT_EQ(linux_seam::WindowsErrorFromErrno(EACCES), 5u);
  EXPECT_EQ(linux_seam::WindowsErrorFromErrno(EPERM), 5u);
  EXPECT_EQ(linux_seam::WindowsErrorFromErrno(ENOMEM), 8u);
  EXPECT_EQ(linux_seam::WindowsErrorFromErrno(EINVAL), 87u);
  EXPECT_EQ(linux_seam::WindowsErrorFromErrno(EOPNOTSUPP), 50u);
  EXPECT_EQ(linux_seam::WindowsErrorFromErrno(ESRCH), 1168u);
  EXPECT_EQ(linux_seam::WindowsErrorFromErrno(ENETUNREACH), 1231u);
  EXPECT_EQ(linux_seam::WindowsErrorFromErrno(EDOM), 31u);  // no counterpart
}

TEST(ErrnoMappingTest, TranslatesResolverResults) {
  EXPECT_EQ(linux_seam::WindowsErrorFromGai(EAI_NONAME, 0), 11001u);
  EXPECT_EQ(linux_seam::WindowsErrorFromGai(EAI_AGAIN, 0), 11002u);
  EXPECT_EQ(linux_seam::WindowsErrorFromGai(EAI_FAIL, 0), 11003u);
  EXPECT_EQ(linux_seam::WindowsErrorFromGai(EAI_SERVICE, 0), 10109u);
  EXPECT_EQ(linux_seam::WindowsErrorFromGai(EAI_FAMILY, 0), 10047u);
  EXPECT_EQ(linux_seam::WindowsErrorFromGai(EAI_SYSTEM, EACCES), 5u);
}

TEST(Utf8Test, ConvertsValidTextBothWays) {
  const std::string text = "game.exe \xc3\xa9 \xe6\xb8\xb8\xe6\x88\x8f \xf0\x9f\x8e\xae";
  const auto wide = Utf8ToUtf16Strict(text);
  ASSERT_TRUE(wide);
  EXPECT_EQ(*wide, u"game.exe \u00e9 \u6e38\u620f \U0001F3AE");
  EXPECT_EQ(Utf16ToUtf8Strict(*wide), text);
  EXPECT_EQ(Utf8ToUtf16Strict(std::string("a\0b", 3)), std::u16string(u"a\0b", 3));
}

TEST(Utf8Test, RefusesEveryMalformedForm) {
  for (std::string_view bad :
       {"\x80", "\xc0\x80", "\xc1\xbf", "\xe0\x80\x80", "\xe0\x9f\xbf", "\xed\xa0\x80",
        "\xed\xbf\xbf", "\xf0\x80\x80\x80", "\xf4\x90\x80\x80", "\xf5\x80\x80\x80", "\xff", "\xc3",
        "\xe6\xb8", "\xf0\x9f\x8e", "\xc3\x28", "a\xe6\x28\x8f"}) {
    EXPECT_FALSE(Utf8ToUtf16Strict(bad)) << ::testing::PrintToString(std::string(bad));
  }
  for (std::u16string_view bad :
       {std::u16string_view(u"\xd800", 1), std::u16string_view(u"\xdc00", 1),
        std::u16string_view(u"a\xd83c"
                            "b",
                            3)}) {
    EXPECT_FALSE(Utf16ToUtf8Strict(bad));
  }
}

TEST_F(LinuxSeamTest, MultiByteToWideCharSizesThenConverts) {
  platform::Text& text = platform_->text();
  const std::string utf8 = "G\xc3\xa9.exe";
  EXPECT_EQ(text.MultiByteToWideChar(65001, 8, utf8.data(), int(utf8.size()), nullptr, 0), 6);
  char16_t out[6];
  EXPECT_EQ(text.MultiByteToWideChar(65001, 8, utf8.data(), int(utf8.size()), out, 6), 6);
  EXPECT_EQ(std::u16string(out, 6), u"G\u00e9.exe");
  EXPECT_EQ(text.MultiByteToWideChar(65001, 8, utf8.data(), int(utf8.size()), out, 5), 0);
  EXPECT_EQ(text.MultiByteToWideChar(65001, 8, "x", -1, nullptr, 0), 2);  // with terminator
  EXPECT_EQ(text.MultiByteToWideChar(65001, 8, "", 0, nullptr, 0), 0);
  EXPECT_EQ(text.MultiByteToWideChar(65001, 8, "\xff", 1, nullptr, 0), 0);
  EXPECT_EQ(text.MultiByteToWideChar(1252, 8, "x", 1, nullptr, 0), 0);
  EXPECT_EQ(text.MultiByteToWideChar(65001, 0, "x", 1, nullptr, 0), 0);
}

TEST_F(LinuxSeamTest, CryptStringToBinaryDecodesStrictStandardBase64) {
  platform::Text& text = platform_->text();
  auto decode = [&](std::string_view encoded, uint32_t capacity) -> std::optional<uint32_t> {
    std::vector<uint8_t> out(capacity);
    uint32_t bytes = capacity;
    if (!text.CryptStringToBinaryA(encoded.data(), uint32_t(encoded.size()), 1, out.data(),
                                   bytes)) {
      return std::nullopt;
    }
    return bytes;
  };
  EXPECT_EQ(decode(kPrivateKey, 32), 32u);
  EXPECT_EQ(decode(kShortKey, 32), 31u);
  EXPECT_EQ(decode(kLongKey, 32), std::nullopt);  // more than the capacity
  EXPECT_EQ(decode(kLongKey, 33), 33u);
  for (std::string_view bad : {"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8",    // no padding
                               "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh9=",   // stray bits
                               "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh-_",   // URL alphabet
                               " AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=",  // white space
                               "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=\r\n", "****"}) {
    EXPECT_EQ(decode(bad, 64), std::nullopt) << bad;
  }
  uint32_t needed = 0;
  ASSERT_TRUE(text.CryptStringToBinaryA(kPrivateKey.data(), uint32_t(kPrivateKey.size()), 1,
                                        nullptr, needed));
  EXPECT_EQ(needed, 32u);
}

TEST_F(LinuxSeamTest, TowLowerFoldsLikeTheCLocale) {
  platform::Text& text = platform_->text();
  EXPECT_EQ(text.TowLower(u'A'), u'a');
  EXPECT_EQ(text.TowLower(u'Z'), u'z');
  EXPECT_EQ(text.TowLower(u'a'), u'a');
  EXPECT_EQ(text.TowLower(u'.'), u'.');
  EXPECT_EQ(text.TowLower(u'\u00c9'), u'\u00c9');
  EXPECT_EQ(text.TowLower(u'\u0391'), u'\u0391');
  EXPECT_EQ(text.TowLower(u'\xd83c'), u'\xd83c');
}

TEST_F(LinuxSeamTest, GetModuleFileNameGivesTheExecutablesPath) {
  platform::WireGuardModule& module = platform_->wireguard();
  char16_t buffer[PATH_MAX];
  const uint32_t length = module.GetModuleFileNameW(buffer, PATH_MAX);
  ASSERT_GT(length, 0u);
  const std::string expected = std::filesystem::read_symlink("/proc/self/exe").string();
  EXPECT_EQ(Utf16ToUtf8Strict(std::u16string_view(buffer, length)), expected);

  // Too small a buffer: truncated, terminated, and the capacity returned.
  char16_t small_buffer[4];
  EXPECT_EQ(module.GetModuleFileNameW(small_buffer, 4), 4u);
  EXPECT_EQ(small_buffer[3], u'\0');
}

TEST_F(LinuxSeamTest, TheTunnelComponentAndDriverAreHonestlyMissing) {
  uint32_t last_error = 0;
  EXPECT_EQ(platform_->wireguard().LoadLibraryExW(u"/x/wireguard.dll", 0x900, last_error),
            platform::ModuleHandle::kNull);
  EXPECT_EQ(last_error, 126u);
  EXPECT_EQ(
      platform_->split_device().CreateFileW(platform::kSplitDevicePath, 0, 0, 3, 0, last_error),
      platform::DeviceHandle::kInvalid);
  EXPECT_EQ(last_error, 2u);
  platform::ForwardRow best;
  platform::SocketAddress source;
  EXPECT_EQ(platform_->ip_helper().GetBestRoute2(nullptr, 0, nullptr, {}, 0, best, source), 50u);
  EXPECT_NE(platform_->ip_helper().CreateIpForwardEntry2({}), 0u);
  platform::EngineHandle engine = platform::EngineHandle::kNull;
  EXPECT_NE(platform_->filter_engine().FwpmEngineOpen0(nullptr, 10, {}, engine), 0u);
}

TEST_F(LinuxSeamTest, AStartReportsTheMissingComponentAndAStopSucceeds) {
  core::TunnelSession session(*platform_);
  std::string error;
  EXPECT_FALSE(session.StartTunnel(Document().Text(), error));
  EXPECT_EQ(error, "embedded_tunnel_component_missing");
  EXPECT_TRUE(session.StopTunnel(error));

  core::SmartSplit split(*platform_);
  const std::vector<std::string> rules = {"game.exe"};
  EXPECT_FALSE(split.Start(1, rules, error));
  EXPECT_EQ(error, "smart_split_driver_unavailable_2");
}

TEST_F(LinuxSeamTest, ResolvesNumericEndpointsIntoWindowsLayout) {
  const auto v4 =
      core::ResolveEndpoint(platform_->resolver(), platform_->text(), "127.0.0.1:51820");
  ASSERT_TRUE(v4);
  EXPECT_EQ(v4->family, platform::kAfInet);
  EXPECT_EQ(v4->port, (std::array<uint8_t, 2>{0xca, 0x6c}));
  EXPECT_EQ(v4->ipv4_address()[0], 127);
  EXPECT_EQ(v4->ipv4_address()[3], 1);

  const auto v6 = core::ResolveEndpoint(platform_->resolver(), platform_->text(), "::1:443");
  ASSERT_TRUE(v6);
  EXPECT_EQ(v6->family, platform::kAfInet6);
  EXPECT_EQ(v6->ipv6_address()[15], 1);
  EXPECT_EQ(v6->port, (std::array<uint8_t, 2>{0x01, 0xbb}));
}

TEST_F(LinuxSeamTest, ResolverReportsWindowsSocketsErrors) {
  platform::Resolver& resolver = platform_->resolver();
  std::vector<platform::AddrInfoEntry> results;
  platform::AddrInfoHints hints;
  hints.socktype = platform::kSockDgram;
  hints.protocol = platform::kIpprotoUdp;
  EXPECT_EQ(resolver.GetAddrInfoW(u"127.0.0.1", u"443", hints, results), 10093u);
  EXPECT_EQ(resolver.WSACleanup(), 10093u);

  ASSERT_EQ(resolver.WSAStartup(platform::kWinsockVersion22), 0u);
  hints.flags = 0x4;  // AI_NUMERICHOST: no lookup leaves the machine
  EXPECT_EQ(resolver.GetAddrInfoW(u"not-an-address", u"443", hints, results), 11001u);
  hints.family = 99;
  EXPECT_EQ(resolver.GetAddrInfoW(u"127.0.0.1", u"443", hints, results), 10047u);
  hints.family = 0;
  EXPECT_EQ(resolver.GetAddrInfoW(u"\xd800", u"443", hints, results), 87u);
  EXPECT_EQ(resolver.WSACleanup(), 0u);
}

TEST_F(LinuxSeamTest, ProcessSnapshotListsThisProcessByFileName) {
  platform::ProcessSnapshot& snapshots = platform_->process_snapshot();
  const auto snapshot = snapshots.CreateToolhelp32Snapshot(platform::kTh32csSnapProcess, 0);
  ASSERT_NE(snapshot, platform::SnapshotHandle::kInvalid);
  const std::string own_name = std::filesystem::read_symlink("/proc/self/exe").filename().string();
  bool found = false;
  platform::ProcessEntry entry;
  for (bool more = snapshots.Process32FirstW(snapshot, entry); more;
       more = snapshots.Process32NextW(snapshot, entry)) {
    if (entry.process_id == static_cast<uint32_t>(getpid())) {
      found = true;
      EXPECT_EQ(Utf16ToUtf8Strict(entry.exe_file), own_name);
    }
  }
  EXPECT_TRUE(found);
  EXPECT_TRUE(snapshots.CloseHandle(snapshot));
  EXPECT_FALSE(snapshots.CloseHandle(snapshot));
  EXPECT_FALSE(snapshots.Process32FirstW(snapshot, entry));
}

TEST_F(LinuxSeamTest, StartsThreads) {
  std::thread thread;
  std::atomic<bool> ran{false};
  ASSERT_EQ(platform_->threads().StartThread([&] { ran = true; }, thread), 0u);
  thread.join();
  EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace quorvane::testing
