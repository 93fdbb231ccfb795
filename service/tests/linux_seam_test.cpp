/*
 * Exercises the Linux implementations of the platform interfaces against the real kernel, /proc,
 * file system and getaddrinfo, expecting the error numbers, record layouts and return conventions
 * of the Windows calls they stand in for. Some tests reach an implementation through the platform
 * object that the fixture builds; others call a helper of the seam directly with prepared text or
 * bytes. The process tests fork real children, poll until a change becomes visible, then kill and
 * reap them. Parts that need root, such as children of other users and kernel process events, are
 * skipped for ordinary users while the remaining checks still run.
 */
#include <gtest/gtest.h>
#include <netdb.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "core/endpoint.h"
#include "core/smart_split.h"
#include "core/tunnel_session.h"
#include "core/wireguard_configuration.h"
#include "endpoint_cases.h"
#include "linux/seam/cgroup2.h"
#include "linux/seam/errno_mapping.h"
#include "linux/seam/linux_filter_engine.h"
#include "linux/seam/linux_platform.h"
#include "linux/seam/linux_process_snapshot.h"
#include "linux/seam/linux_resolver.h"
#include "linux/seam/process_owner.h"
#include "linux/seam/split_routing.h"
#include "linux/seam/uapi_codec.h"
#include "linux/seam/utf8.h"
#include "linux/seam/wireguard_go.h"
#include "platform/win_error.h"
#include "test_documents.h"

namespace quorvane::testing {
namespace {

using linux_seam::Utf16ToUtf8Strict;
using linux_seam::Utf8ToUtf16Strict;

// Googletest constructs a new fixture object for each TEST_F, so each of those tests gets a
// platform object of its own. Tests that need no platform object use plain TEST with their own
// suite names.
class LinuxSeamTest : public ::testing::Test {
 protected:
  std::unique_ptr<platform::Platform> platform_ = linux_seam::MakeLinuxPlatform();
};

// Several errno values may share one Windows number: ENOENT and ENODEV both give 2, EACCES and
// EPERM both give 5. The mapping therefore cannot be reversed. The expected values are literals,
// so a wrong constant in the mapping cannot hide by appearing on both sides.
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

// The second argument is the errno that accompanies EAI_SYSTEM, a code that says nothing by
// itself. EACCES then gives 5, the same number the plain errno mapping gives; the other rows pass
// 0 there.
TEST(ErrnoMappingTest, TranslatesResolverResults) {
  EXPECT_EQ(linux_seam::WindowsErrorFromGai(EAI_NONAME, 0), 11001u);
  EXPECT_EQ(linux_seam::WindowsErrorFromGai(EAI_AGAIN, 0), 11002u);
  EXPECT_EQ(linux_seam::WindowsErrorFromGai(EAI_FAIL, 0), 11003u);
  EXPECT_EQ(linux_seam::WindowsErrorFromGai(EAI_SERVICE, 0), 10109u);
  EXPECT_EQ(linux_seam::WindowsErrorFromGai(EAI_FAMILY, 0), 10047u);
  EXPECT_EQ(linux_seam::WindowsErrorFromGai(EAI_SYSTEM, EACCES), 5u);
}

TEST(Utf8Test, ConvertsValidTextBothWays) {
  // Covers UTF-8 sequences of one, two, three and four bytes. The last character, U+1F3AE, lies
  // above U+FFFF and becomes the surrogate pair D83C DFAE in UTF-16, which the way back has to
  // join into four bytes again.
  const std::string text = "game.exe \xc3\xa9 \xe6\xb8\xb8\xe6\x88\x8f \xf0\x9f\x8e\xae";
  const auto wide = Utf8ToUtf16Strict(text);
  ASSERT_TRUE(wide);
  EXPECT_EQ(*wide, u"game.exe \u00e9 \u6e38\u620f \U0001F3AE");
  EXPECT_EQ(Utf16ToUtf8Strict(*wide), text);
  // A zero inside the text is an ordinary character. Both strings are built with an explicit
  // length of 3, since construction from a bare literal would stop after the "a".
  EXPECT_EQ(Utf8ToUtf16Strict(std::string("a\0b", 3)), std::u16string(u"a\0b", 3));
}

TEST(Utf8Test, RefusesEveryMalformedForm) {
  // In order: a lone continuation byte, overlong two- and three-byte forms, the encoded surrogates
  // U+D800 and U+DFFF, an overlong four-byte form, U+110000 just past the last code point, two
  // bytes that cannot start a sequence, three sequences cut short, and two whose continuation byte
  // is wrong. The overlong forms matter because accepting them would give one character several
  // spellings.
  for (std::string_view bad :
       {"\x80", "\xc0\x80", "\xc1\xbf", "\xe0\x80\x80", "\xe0\x9f\xbf", "\xed\xa0\x80",
        "\xed\xbf\xbf", "\xf0\x80\x80\x80", "\xf4\x90\x80\x80", "\xf5\x80\x80\x80", "\xff", "\xc3",
        "\xe6\xb8", "\xf0\x9f\x8e", "\xc3\x28", "a\xe6\x28\x8f"}) {
    EXPECT_FALSE(Utf8ToUtf16Strict(bad)) << ::testing::PrintToString(std::string(bad));
  }
  // A high surrogate alone, a low one alone, and a high one followed by an ordinary letter. The
  // last literal is split so that the "b" is not read as one more digit of the hex escape.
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
  // A null output with capacity 0 asks for the size. The seven bytes hold six UTF-16 units,
  // because the accented letter takes two bytes but one unit.
  EXPECT_EQ(text.MultiByteToWideChar(65001, 8, utf8.data(), int(utf8.size()), nullptr, 0), 6);
  char16_t out[6];
  EXPECT_EQ(text.MultiByteToWideChar(65001, 8, utf8.data(), int(utf8.size()), out, 6), 6);
  EXPECT_EQ(std::u16string(out, 6), u"G\u00e9.exe");
  // One unit too few fails with 0 instead of giving a truncated name, unlike GetModuleFileNameW,
  // which truncates.
  EXPECT_EQ(text.MultiByteToWideChar(65001, 8, utf8.data(), int(utf8.size()), out, 5), 0);
  EXPECT_EQ(text.MultiByteToWideChar(65001, 8, "x", -1, nullptr, 0), 2);  // with terminator
  // Empty input also returns 0, the same value as the failures below, so a caller has to tell an
  // empty string apart before it takes 0 for an error.
  EXPECT_EQ(text.MultiByteToWideChar(65001, 8, "", 0, nullptr, 0), 0);
  EXPECT_EQ(text.MultiByteToWideChar(65001, 8, "\xff", 1, nullptr, 0), 0);
  // Code page 65001 together with flags 8 is the combination the calls above succeed with.
  // Changing either one, the page to 1252 or the flags to 0, is refused even for plain ASCII.
  EXPECT_EQ(text.MultiByteToWideChar(1252, 8, "x", 1, nullptr, 0), 0);
  EXPECT_EQ(text.MultiByteToWideChar(65001, 0, "x", 1, nullptr, 0), 0);
}

TEST_F(LinuxSeamTest, CryptStringToBinaryDecodesStrictStandardBase64) {
  platform::Text& text = platform_->text();
  // Decodes into a buffer of the given capacity. The byte count goes in as the capacity and comes
  // back as the number of bytes written; a refusal becomes nullopt, so it cannot be confused with
  // a length.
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
  // A key of the wrong length still decodes, because this call judges the encoding alone. Code
  // that needs exactly 32 bytes must compare the returned count itself.
  EXPECT_EQ(decode(kShortKey, 32), 31u);
  EXPECT_EQ(decode(kLongKey, 32), std::nullopt);  // more than the capacity
  EXPECT_EQ(decode(kLongKey, 33), 33u);
  // The stray-bits case differs from a valid ending in one character. Before a single "=", the
  // last character carries four data bits and two that must be zero: "8" is 60, binary 111100, and
  // passes, while "9" is 61, binary 111101, and does not.
  for (std::string_view bad : {"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8",    // no padding
                               "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh9=",   // stray bits
                               "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh-_",   // URL alphabet
                               " AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=",  // white space
                               "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=\r\n", "****"}) {
    // Capacity 64 is more than any of these texts could fill, so a refusal comes from the text and
    // not from lack of room.
    EXPECT_EQ(decode(bad, 64), std::nullopt) << bad;
  }
  // With a null output the call succeeds and reports the size, although the capacity passed in is
  // 0.
  uint32_t needed = 0;
  ASSERT_TRUE(text.CryptStringToBinaryA(kPrivateKey.data(), uint32_t(kPrivateKey.size()), 1,
                                        nullptr, needed));
  EXPECT_EQ(needed, 32u);
}

// Only ASCII capitals change. Capital letters outside ASCII, here U+00C9 and U+0391, come back as
// they are, and so does half of a surrogate pair, so names differing in the case of such letters
// stay different after folding.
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
  // The kernel's link names the program really running, whatever argv[0] says. Comparing exactly
  // `length` units also shows that the returned length leaves out the terminator.
  const std::string expected = std::filesystem::read_symlink("/proc/self/exe").string();
  EXPECT_EQ(Utf16ToUtf8Strict(std::u16string_view(buffer, length)), expected);

  // Too small a buffer: truncated, terminated, and the capacity returned.
  char16_t small_buffer[4];
  EXPECT_EQ(module.GetModuleFileNameW(small_buffer, 4), 4u);
  EXPECT_EQ(small_buffer[3], u'\0');
}

TEST(Cgroup2Test, FindsTheHierarchyWhereTheSystemMountedIt) {
  struct Case {
    const char* mounts;
    std::optional<std::string> expected;
  };
  // Each row is text in the format of /proc/mounts and the mount point expected from it. The order
  // of the lines does not decide: in the last row this copy's own mount comes first, yet
  // /sys/fs/cgroup is chosen. The doubled backslash puts a literal \040 into the text, the
  // kernel's octal escape for a space.
  const Case cases[] = {
      // pure v2
      {"sysfs /sys sysfs rw 0 0\ncgroup2 /sys/fs/cgroup cgroup2 rw,nosuid 0 0\n", "/sys/fs/cgroup"},
      // hybrid: the v1 hierarchies are not it
      {"tmpfs /sys/fs/cgroup tmpfs rw 0 0\ncgroup /sys/fs/cgroup/cpu cgroup rw,cpu 0 0\n"
       "cgroup2 /sys/fs/cgroup/unified cgroup2 rw 0 0\n",
       "/sys/fs/cgroup/unified"},
      // elsewhere, with a space written the way the kernel writes it; the usual places win
      {"cgroup2 /mnt/my\\040groups cgroup2 rw 0 0\n", "/mnt/my groups"},
      {"cgroup2 /mnt/other cgroup2 rw 0 0\ncgroup2 /sys/fs/cgroup/unified cgroup2 rw 0 0\n",
       "/sys/fs/cgroup/unified"},
      // none visible (a fresh /sys under ip netns exec)
      {"sysfs /sys sysfs rw 0 0\nproc /proc proc rw 0 0\n", std::nullopt},
      // this copy's own mount, left by a killed predecessor, is reused; another copy's never
      {"cgroup2 /run/quorvane-cgroup2-7 cgroup2 rw 0 0\n", std::nullopt},
      {"cgroup2 /run/quorvane-cgroup2-7 cgroup2 rw 0 0\ncgroup2 /run/quorvane-cgroup2-5 cgroup2 "
       "rw 0 0\n",
       "/run/quorvane-cgroup2-5"},
      {"cgroup2 /run/quorvane-cgroup2-5 cgroup2 rw 0 0\ncgroup2 /sys/fs/cgroup cgroup2 rw 0 0\n",
       "/sys/fs/cgroup"},
  };
  for (const Case& item : cases) {
    EXPECT_EQ(linux_seam::cgroup2::FindMountPoint(item.mounts, "/run/quorvane-cgroup2-5"),
              item.expected)
        << item.mounts;
  }
}

TEST(LinuxFilterEngineTest, NamesTheGroupTheWayLibnftablesResolvesIt) {
  // The name is relative to /sys/fs/cgroup, so a hierarchy below it just loses that prefix. For
  // one mounted elsewhere the name climbs three levels, out of cgroup, fs and sys, to the root and
  // goes down again from there.
  EXPECT_EQ(linux_seam::LinuxFilterEngine::NftCgroupName("/sys/fs/cgroup/unified/quorvane-split-1"),
            "unified/quorvane-split-1");
  EXPECT_EQ(linux_seam::LinuxFilterEngine::NftCgroupName("/run/quorvane-cgroup2/quorvane-split-1"),
            "../../../run/quorvane-cgroup2/quorvane-split-1");
}

TEST_F(LinuxSeamTest, TheSplitDeviceHasOnlyItsOwnNameAndTheEngineOnlyDynamicSessions) {
  uint32_t last_error = 0;
  EXPECT_EQ(platform_->split_device().CreateFileW(u"\\\\.\\OtherDevice", 0, 0, 3, 0, last_error),
            platform::DeviceHandle::kInvalid);
  EXPECT_EQ(last_error, 2u);
  platform::EngineHandle engine = platform::EngineHandle::kNull;
  // The first open passes a session with nothing set, the second a server name. Both are refused
  // with 50, the number EOPNOTSUPP maps to, and the handle must stay null so that a caller cannot
  // go on with a half-opened engine.
  EXPECT_EQ(platform_->filter_engine().FwpmEngineOpen0(nullptr, 10, {}, engine), 50u);
  EXPECT_EQ(platform_->filter_engine().FwpmEngineOpen0(u"server", 10, {1}, engine), 50u);
  EXPECT_EQ(engine, platform::EngineHandle::kNull);
}

TEST_F(LinuxSeamTest, TheTunnelComponentIsWireGuardGoBesideTheServiceFirst) {
  const std::filesystem::path directory =
      std::filesystem::temp_directory_path() / "quorvane-seam-component";
  std::filesystem::create_directories(directory);
  const std::filesystem::path beside = directory / "wireguard-go";

  // Nothing beside the service: only the distribution's copy counts.
  const bool distribution_copy = access("/usr/bin/wireguard-go", X_OK) == 0;
  // The expected result depends on the machine, which may or may not have the distribution's
  // package installed, so the test looks for that copy itself first.
  EXPECT_EQ(linux_seam::FindWireGuardGo(directory.string()),
            distribution_copy ? std::optional<std::string>("/usr/bin/wireguard-go") : std::nullopt);

  // A program beside the service wins; a file that cannot run does not count.
  { std::ofstream(beside) << "#!/bin/sh\n"; }
  std::filesystem::permissions(beside, std::filesystem::perms::owner_read);
  // Compared with "not equal" because the right answer here is either the distribution's copy or
  // nothing, depending on the machine.
  EXPECT_NE(linux_seam::FindWireGuardGo(directory.string()), beside.string());
  std::filesystem::permissions(beside, std::filesystem::perms::owner_all);
  EXPECT_EQ(linux_seam::FindWireGuardGo(directory.string()), beside.string());

  // "Loading" the DLL path beside the service finds that program and offers the five entries.
  uint32_t last_error = 0;
  platform::WireGuardModule& wireguard = platform_->wireguard();
  // No wireguard.dll exists in the directory; the only file there is the executable wireguard-go
  // made above. The load therefore succeeds because of that program, and the file name in the path
  // serves only to give the directory.
  const auto module = wireguard.LoadLibraryExW(
      Utf8ToUtf16Strict((directory / "wireguard.dll").string()).value(), 0x900, last_error);
  ASSERT_NE(module, platform::ModuleHandle::kNull);
  for (const char* name :
       {"WireGuardCreateAdapter", "WireGuardCloseAdapter", "WireGuardGetAdapterLUID",
        "WireGuardSetConfiguration", "WireGuardSetAdapterState"}) {
    EXPECT_NE(wireguard.GetProcAddress(module, name), platform::EntryPoint::kNull) << name;
  }
  // A name outside the five gives null, as a missing export does on Windows, so callers can test
  // for an entry before using it.
  EXPECT_EQ(wireguard.GetProcAddress(module, "WireGuardOpenAdapter"), platform::EntryPoint::kNull);
  EXPECT_TRUE(wireguard.FreeLibrary(module));
  std::filesystem::remove_all(directory);
}

// Gives the 64 lowercase digits of a 32-byte key whose bytes all equal `byte`; 0xAB becomes
// "abab...". Matches keys made with fill().
std::string HexOf(uint8_t byte) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (int i = 0; i < 32; ++i) hex += {kDigits[byte >> 4], kDigits[byte & 15]};
  return hex;
}

TEST(WireGuardGoRequestTest, RendersTheConfigurationBufferAsAUserspaceSetRequest) {
  platform::IpPrefix v4{}, v6{};
  v4.family = platform::kAfInet;
  v4.address = {10, 240, 0, 1};
  v4.prefix_length = 32;
  v6.family = platform::kAfInet6;
  v6.address = {0x20, 0x01, 0x0d, 0xb8};
  v6.prefix_length = 32;
  const std::vector<platform::IpPrefix> prefixes = {v4, v6};
  // The buffer holds the interface record, the peer record and then one record for each prefix.
  // The keepalive of 25 in the expected request is not set in this test, so it comes from
  // BuildConfiguration.
  core::ConfigurationBuffer buffer = core::BuildConfiguration(prefixes);
  buffer.interface_record().private_key.fill(0x11);
  buffer.peer_record().public_key.fill(0xAB);
  platform::SocketAddress& endpoint = buffer.peer_record().endpoint;
  endpoint.family = platform::kAfInet;
  // Stored high byte first, as on the wire: 0xCA * 256 + 0x6C = 51712 + 108.
  endpoint.port = {0xCA, 0x6C};  // 51820
  endpoint.body[0] = 198, endpoint.body[1] = 51, endpoint.body[2] = 100, endpoint.body[3] = 4;

  const std::span<const uint8_t> bytes(static_cast<const uint8_t*>(buffer.data()), buffer.size());
  core::SecretText request;
  ASSERT_TRUE(linux_seam::UapiSetRequest(bytes, request));
  // Order carries meaning in this protocol: the lines after public_key belong to that peer, so
  // interface settings must come before it. The empty line at the end closes the request, and
  // without it the component would keep waiting for more.
  EXPECT_EQ(request.view(),
            "set=1\n"
            "private_key=" +
                HexOf(0x11) +
                "\n"
                "replace_peers=true\n"
                "public_key=" +
                HexOf(0xAB) +
                "\n"
                "endpoint=198.51.100.4:51820\n"
                "persistent_keepalive_interval=25\n"
                "replace_allowed_ips=true\n"
                "allowed_ip=10.240.0.1/32\n"
                "allowed_ip=2001:db8::/32\n"
                "\n");

  // A buffer cut inside its allowed-IP records is refused whole.
  EXPECT_FALSE(linux_seam::UapiSetRequest(bytes.first(bytes.size() - 1), request));
  // `request` still held the text of the successful call, private key included. Finding it empty
  // shows that a failed call clears the output instead of leaving the old request or half of a new
  // one.
  EXPECT_TRUE(request.empty());
}

TEST(WireGuardGoRequestTest, ReadsAUserspaceGetAnswerIntoTheDllLayout) {
  const std::string answer = "private_key=" + HexOf(0x11) +
                             "\n"
                             "listen_port=40000\n"
                             "public_key=" +
                             HexOf(0xAB) +
                             "\n"
                             "preshared_key=" +
                             HexOf(0) +
                             "\n"
                             "protocol_version=1\n"
                             "endpoint=198.51.100.4:51820\n"
                             "last_handshake_time_sec=1700000000\n"
                             "last_handshake_time_nsec=123456789\n"
                             "tx_bytes=148\n"
                             "rx_bytes=92\n"
                             "persistent_keepalive_interval=25\n"
                             "allowed_ip=0.0.0.0/0\n"
                             "allowed_ip=2001:db8::/32\n"
                             "errno=0\n"
                             "\n";
  const auto buffer = linux_seam::UapiGetConfiguration(answer);
  ASSERT_TRUE(buffer);
  // The interface record takes 80 bytes and the peer record 136, which makes 216, followed by 24
  // for each of the two allowed IPs: 264 in all.
  ASSERT_EQ(buffer->size(), 216u + 2 * 24u);
  platform::WireGuardInterface interface_record;
  platform::WireGuardPeer peer;
  // Copied out with memcpy because the result is plain bytes; reading them through a cast pointer
  // could break alignment and aliasing rules.
  std::memcpy(&interface_record, buffer->data(), sizeof interface_record);
  std::memcpy(&peer, buffer->data() + 80, sizeof peer);
  EXPECT_EQ(interface_record.peers_count, 1u);
  EXPECT_EQ(interface_record.listen_port, 40000);
  // The private key never makes it into the records.
  EXPECT_EQ(interface_record.private_key, (std::array<uint8_t, 32>{}));
  EXPECT_EQ(peer.public_key[0], 0xAB);
  EXPECT_EQ(peer.rx_bytes, 92u);
  EXPECT_EQ(peer.tx_bytes, 148u);
  EXPECT_EQ(peer.persistent_keepalive, 25);
  EXPECT_EQ(peer.allowed_ips_count, 2u);
  EXPECT_EQ(peer.endpoint.port, (std::array<uint8_t, 2>{0xCA, 0x6C}));
  // 1700000000.123456789 s after 1970 as 100 ns ticks after 1601.
  EXPECT_EQ(peer.last_handshake, 116444736000000000ull + 17000000000000000ull + 1234567ull);
  platform::IpPrefix second;
  // The second allowed IP starts one 24-byte record after the first, which directly follows the
  // peer at 216. Reading this one also checks the spacing of the records.
  std::memcpy(&second, buffer->data() + 216 + 24, sizeof second);
  EXPECT_EQ(second.family, platform::kAfInet6);
  EXPECT_EQ(second.prefix_length, 32);

  // No handshake yet is 0, as the DLL reports it.
  const auto fresh =
      linux_seam::UapiGetConfiguration("public_key=" + HexOf(1) +
                                       "\nlast_handshake_time_sec=0\nlast_handshake_time_nsec=0\n"
                                       "errno=0\n\n");
  ASSERT_TRUE(fresh);
  std::memcpy(&peer, fresh->data() + 80, sizeof peer);
  // Zero must pass through unchanged. Adding the 1601 offset to it would give 116444736000000000,
  // which would read as a handshake in 1970.
  EXPECT_EQ(peer.last_handshake, 0u);

  // Apart from the cut, error and garbage rows, each text ends properly with errno=0 and an empty
  // line, so its one bad value is what gets it refused. The numbers sit just past their limits:
  // 18446744073709551616 is 2^64, 65536 is one more than the highest port, /33 exceeds the 32 bits
  // of an IPv4 address, and 1000000000 ns is a whole second.
  const std::string refused[] = {
      "errno=0\n",                   // cut before the blank line
      "errno=22\n\n",                // the component reports an error
      "public_key=zz\nerrno=0\n\n",  // not a key
      "public_key=" + HexOf(1) + "\nrx_bytes=-1\nerrno=0\n\n",
      "public_key=" + HexOf(1) + "\nrx_bytes=18446744073709551616\nerrno=0\n\n",
      "public_key=" + HexOf(1) + "\nendpoint=198.51.100.4:65536\nerrno=0\n\n",
      "public_key=" + HexOf(1) + "\nallowed_ip=10.0.0.0/33\nerrno=0\n\n",
      "public_key=" + HexOf(1) + "\nlast_handshake_time_nsec=1000000000\nerrno=0\n\n",
      "garbage\n\n",
  };
  for (const std::string& text : refused) {
    EXPECT_FALSE(linux_seam::UapiGetConfiguration(text)) << text;
  }
}

// The nftables rules leave out exactly the networks the Windows path refuses host routes for.
TEST(LinuxSplitRoutingTest, TheFlowRulesDirectDestinationsAreTheCoresList) {
  EXPECT_EQ(linux_seam::SplitDirectDestinationsText(),
            "0.0.0.0/8, 10.0.0.0/8, 127.0.0.0/8, 169.254.0.0/16, 172.16.0.0/12, 192.168.0.0/16, "
            "224.0.0.0/3");
  EXPECT_EQ(linux_seam::TunnelName(), "VELMORANTE");
}

// An answer that reports an error is still a readable answer here and gives its number, 22,
// whereas UapiGetConfiguration refuses such an answer. Nullopt means that no outcome could be read
// at all, which a caller must not take for success.
TEST(WireGuardGoRequestTest, ReadsTheErrnoASetAnswerEndsWith) {
  const std::pair<std::string, std::optional<uint64_t>> cases[] = {
      {"errno=0\n\n", 0},
      {"errno=22\n\n", 22},
      {"protocol_version=1\nerrno=0\n\n", 0},
      {"errno=0\n", std::nullopt},     // cut before the blank line
      {"errno=-1\n\n", std::nullopt},  // not a number
      {"errno=\n\n", std::nullopt},
      {"\n", std::nullopt},  // no errno at all
      {"garbage\n\n", std::nullopt},
  };
  for (const auto& [answer, expected] : cases) {
    EXPECT_EQ(linux_seam::UapiErrno(answer), expected) << answer;
  }
}

TEST_F(LinuxSeamTest, ResolvesNumericEndpointsIntoWindowsLayout) {
  std::string error;
  const auto v4 =
      core::ResolveEndpoint(platform_->resolver(), platform_->text(), "198.51.100.1:51820", error);
  ASSERT_TRUE(v4);
  EXPECT_EQ(v4->family, platform::kAfInet);
  EXPECT_EQ(v4->port, (std::array<uint8_t, 2>{0xca, 0x6c}));
  EXPECT_EQ(v4->ipv4_address()[0], 198);
  EXPECT_EQ(v4->ipv4_address()[3], 1);

  // The last colon separates the port even without brackets, leaving 2001:db8::1 and 443. Taken
  // whole, the text would also be a valid IPv6 address, so the split has to happen before the
  // address is parsed.
  const auto v6 =
      core::ResolveEndpoint(platform_->resolver(), platform_->text(), "2001:db8::1:443", error);
  ASSERT_TRUE(v6);
  EXPECT_EQ(v6->family, platform::kAfInet6);
  EXPECT_EQ(v6->ipv6_address()[0], 0x20);
  EXPECT_EQ(v6->ipv6_address()[15], 1);
  EXPECT_EQ(v6->port, (std::array<uint8_t, 2>{0x01, 0xbb}));
}

TEST_F(LinuxSeamTest, TheRealResolverMeetsTheSameEndpointRules) {
  // getaddrinfo reads every legacy number form; what it makes of them must never be used.
  for (const EndpointCase& c : kEndpointCases) {
    // Declared inside the loop so that each case starts with an empty error text and none is
    // carried over from the case before.
    std::string error;
    const auto address =
        core::ResolveEndpoint(platform_->resolver(), platform_->text(), c.endpoint, error);
    ExpectEndpointOutcome(c, address, error);
  }
}

TEST_F(LinuxSeamTest, ResolverReportsWindowsSocketsErrors) {
  platform::Resolver& resolver = platform_->resolver();
  std::vector<platform::AddrInfoEntry> results;
  platform::AddrInfoHints hints;
  hints.socktype = platform::kSockDgram;
  hints.protocol = platform::kIpprotoUdp;
  // Before WSAStartup even a numeric address is refused with 10093, and so is a cleanup that has
  // no startup to match.
  EXPECT_EQ(resolver.GetAddrInfoW(u"127.0.0.1", u"443", hints, 3000, results), 10093u);
  EXPECT_EQ(resolver.WSACleanup(), 10093u);

  ASSERT_EQ(resolver.WSAStartup(platform::kWinsockVersion22), 0u);
  hints.flags = 0x4;  // AI_NUMERICHOST: no lookup leaves the machine
  EXPECT_EQ(resolver.GetAddrInfoW(u"not-an-address", u"443", hints, 3000, results), 11001u);
  // The same hints object serves the following calls, so the numeric-host flag stays on. The
  // family is set back to 0 afterwards, which leaves the malformed name as the one thing wrong in
  // the last lookup.
  hints.family = 99;
  EXPECT_EQ(resolver.GetAddrInfoW(u"127.0.0.1", u"443", hints, 3000, results), 10047u);
  hints.family = 0;
  // A lone surrogate has no UTF-8 form, so the name cannot be handed to getaddrinfo. It is
  // reported as an invalid parameter, 87, and not as a host that was not found.
  EXPECT_EQ(resolver.GetAddrInfoW(u"\xd800", u"443", hints, 3000, results), 87u);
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
  // Closing ends the handle's life: a second close and a new walk both fail instead of reaching
  // the old list.
  EXPECT_FALSE(snapshots.CloseHandle(snapshot));
  EXPECT_FALSE(snapshots.Process32FirstW(snapshot, entry));
}

TEST_F(LinuxSeamTest, AProcessOwnerIsItsUserUnlessItHoldsTwoUsersRights) {
  platform::ProcessSnapshot& snapshots = platform_->process_snapshot();
  platform::ProcessOwner owner;
  ASSERT_EQ(snapshots.QueryProcessOwner(static_cast<uint32_t>(getpid()), owner), 0u);
  EXPECT_EQ(owner, (platform::ProcessOwner{0, std::to_string(getuid())}));
  EXPECT_EQ(owner, linux_seam::UserOwner(getuid()));
  // Linux process ids stay at or below 4194304, so 0x7ffffff0 cannot belong to a running process.
  EXPECT_EQ(snapshots.QueryProcessOwner(0x7ffffff0, owner), platform::kErrorFileNotFound);

  // Placed after the checks on this process, so those still run for an ordinary user; the skip
  // leaves the test here.
  if (geteuid() != 0) GTEST_SKIP() << "needs root for processes of other users";
  // A child that drops to another user entirely, and one that keeps root as its saved user (as a
  // set-user-id program does): the first is that user's, the second nobody's.
  struct Case {
    uid_t real, effective, saved;
    uint32_t result;
  };
  // The second case has real and effective user 65534 but root as saved user, so the process could
  // switch back to root at will. Judging by the effective user alone would call it an ordinary
  // process of user 65534; the answer must be 5 instead.
  for (const Case c :
       {Case{65534, 65534, 65534, 0}, Case{65534, 65534, 0, 5}, Case{0, 65534, 0, 5}}) {
    // The pipe tells the parent when the child has changed its ids. Without that wait the query
    // could run while the child is still root in all three.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    if (child == 0) {
      // The child leaves with _exit, which skips the exit handlers and buffered output it
      // inherited from the test process.
      if (setresuid(c.real, c.effective, c.saved) != 0) _exit(1);
      if (write(ready[1], "x", 1) != 1) _exit(2);
      pause();
      _exit(0);
    }
    // With the parent's copy of the write end closed, a child that fails early ends the pipe, so
    // the read below returns 0 and the test fails instead of hanging.
    close(ready[1]);
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    close(ready[0]);
    platform::ProcessOwner other;
    EXPECT_EQ(snapshots.QueryProcessOwner(static_cast<uint32_t>(child), other), c.result)
        << c.real << " " << c.effective << " " << c.saved;
    if (c.result == 0) {
      EXPECT_EQ(other, linux_seam::UserOwner(65534));
    }
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
  }
}

// The name a snapshot of `snapshots` gives `pid`; empty when it is not listed.
std::string NameInSnapshot(platform::ProcessSnapshot& snapshots, pid_t pid) {
  const auto snapshot = snapshots.CreateToolhelp32Snapshot(platform::kTh32csSnapProcess, 0);
  std::string name;
  platform::ProcessEntry entry;
  for (bool more = snapshots.Process32FirstW(snapshot, entry); more;
       more = snapshots.Process32NextW(snapshot, entry)) {
    if (entry.process_id == static_cast<uint32_t>(pid)) name = *Utf16ToUtf8Strict(entry.exe_file);
  }
  snapshots.CloseHandle(snapshot);
  return name;
}

// Takes snapshots until `pid` is listed as `expected` (empty: not listed), for up to 4 s.
bool SnapshotsReach(platform::ProcessSnapshot& snapshots, pid_t pid, const std::string& expected) {
  // A change reaches a snapshot some time after it happens, so the check is repeated every 10 ms
  // and returns as soon as the name matches. The wait also covers the launcher's two-second sleep
  // before it starts the second program.
  for (int i = 0; i < 400; ++i) {
    if (NameInSnapshot(snapshots, pid) == expected) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(LinuxProcessSnapshotTest, FollowsProcessesThatStartReplaceTheirProgramAndEnd) {
  const std::filesystem::path directory =
      std::filesystem::temp_directory_path() / ("quorvane-snapshot-" + std::to_string(getpid()));
  // The process id in the name keeps test runs going on at the same time out of each other's
  // files.
  std::filesystem::create_directories(directory);
  // Real copies are needed, not symbolic links: the kernel's exe link names the file finally
  // reached, which for a link would be the system's own program.
  std::filesystem::copy_file("/bin/sh", directory / "Launcher.exe");
  std::filesystem::copy_file("/bin/sleep", directory / "Game.exe");
  const std::string launcher = (directory / "Launcher.exe").string();
  // Long enough for a scan to notice the first program (it reads known names again once a second).
  const std::string script = "sleep 2; exec " + (directory / "Game.exe").string() + " 30";

  // With the kernel's process events from either source (as root), and by scanning /proc alone.
  using Events = linux_seam::LinuxProcessSnapshot::Events;
  using Source = linux_seam::LinuxProcessSnapshot::Source;
  // `events` is what the object is asked to use and `source` what it must then report. Asked for
  // any kind, as root, it is expected to settle on the proc connector.
  const struct {
    Events events;
    Source source;
    const char* name;
  } cases[] = {{Events::kAny, Source::kProcConnector, "proc connector"},
               {Events::kProgram, Source::kProgram, "eBPF program"},
               {Events::kNone, Source::kScan, "scanning"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    linux_seam::LinuxProcessSnapshot snapshots(c.events);
    // Called for its effect; the returned name is ignored.
    NameInSnapshot(snapshots, 0);  // the first snapshot learns every process
    // An ordinary user skips the two event cases here but still runs the scanning one, for which
    // no rights are needed.
    if (c.source != Source::kScan && geteuid() != 0) continue;  // the events need root
    EXPECT_EQ(snapshots.source(), c.source);

    const pid_t child = fork();
    if (child == 0) {
      execl(launcher.c_str(), "Launcher.exe", "-c", script.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    EXPECT_TRUE(SnapshotsReach(snapshots, child, "Launcher.exe"));
    // exec keeps the process id, so a name remembered by id alone would go on saying Launcher.exe.
    EXPECT_TRUE(SnapshotsReach(snapshots, child, "Game.exe"));  // the same id, a new program
    kill(child, SIGKILL);
    // Reaping has to come before the last check, because an ended child keeps its /proc entry
    // until its parent waits for it.
    waitpid(child, nullptr, 0);
    EXPECT_TRUE(SnapshotsReach(snapshots, child, ""));
  }
  std::filesystem::remove_all(directory);
}

TEST(LinuxProcessSnapshotTest, NamesAProcessWithoutExecutableByItsCommandName) {
  // An ended process not yet reaped has no executable any more.
  const pid_t zombie = fork();
  if (zombie == 0) {
    prctl(PR_SET_NAME, "zombie.exe");
    _exit(0);
  }
  // Waits up to two seconds for the child to end: access() follows the exe link, which stops
  // resolving once the process has let go of its program.
  for (int i = 0;
       i < 200 && access(("/proc/" + std::to_string(zombie) + "/exe").c_str(), F_OK) == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Must be read before the waitpid below, which removes the process from /proc. The assertions
  // come after it, so a failure leaves no zombie behind.
  const auto entry = linux_seam::LinuxProcessSnapshot::ReadProcessEntry(zombie);
  waitpid(zombie, nullptr, 0);
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(entry->exe_file, u"zombie.exe");
  EXPECT_EQ(entry->command_name, u"");  // it would say no more than the file name
}

TEST(LinuxProcessSnapshotTest, GivesTheOtherNamesOnlyWhereTheySayMore) {
  // bash started as `started_as`, whose main thread renames itself `command` (as a game, or a
  // compatibility layer's loader naming itself after the program it runs).
  struct Case {
    const char* command;
    const char* started_as;
    std::u16string command_name;
    std::u16string launch_name;
  };
  // The kernel keeps at most 15 bytes of a command name, so AVeryLongGameName.exe shows up as
  // AVeryLongGameNa. The full name is then recovered from argv[0], taking what follows the last
  // backslash of the Windows path.
  const Case cases[] = {
      {"MainThread", "bash", u"MainThread", u""},
      // the first 15 bytes of a longer name: where it was started as that name is read too
      {"AVeryLongGameNa", "C:\\Games\\AVeryLongGameName.exe", u"AVeryLongGameNa",
       u"AVeryLongGameName.exe"},
      {"bash", "bash", u"", u""},  // nothing the file name does not say
  };
  for (const Case& c : cases) {
    const pid_t child = fork();
    if (child == 0) {
      // Has the kernel kill the child if the test dies first; the setting survives the exec calls
      // that follow.
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      // printf is built into bash, so the shell writes its own comm file. The final "true" keeps
      // bash from replacing itself with sleep as its last command, which would change the
      // executable under test.
      const std::string rename =
          std::string("printf %s ") + c.command + " >/proc/$$/comm; sleep 30; true";
      // A first bash is needed just for "exec -a", which sets argv[0] of the second one and keeps
      // the process id. The single quotes preserve the backslashes of the Windows path.
      const std::string command =
          std::string("exec -a '") + c.started_as + "' /bin/bash -c '" + rename + "'";
      execl("/bin/bash", "bash", "-c", command.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    std::optional<platform::ProcessEntry> entry;
    for (int i = 0; i < 200; ++i) {  // until it has renamed itself
      // comm is read before the entry on purpose: once it shows the new name, the entry read
      // afterwards must have been taken after the renaming. The check on exe_file rules out the
      // moment before the child has become bash.
      std::ifstream comm("/proc/" + std::to_string(child) + "/comm");
      std::string now;
      std::getline(comm, now);
      entry = linux_seam::LinuxProcessSnapshot::ReadProcessEntry(child);
      if (entry && now == c.command && entry->exe_file == u"bash") break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    ASSERT_TRUE(entry.has_value()) << c.command;
    EXPECT_EQ(entry->exe_file, u"bash");
    EXPECT_EQ(entry->command_name, c.command_name) << c.command;
    EXPECT_EQ(entry->launch_name, c.launch_name) << c.command;
  }
}

TEST_F(LinuxSeamTest, StartsThreads) {
  std::thread thread;
  std::atomic<bool> ran{false};
  ASSERT_EQ(platform_->threads().StartThread([&] { ran = true; }, thread), 0u);
  // Joining first guarantees that the thread has run, and that it no longer uses `ran`, which it
  // holds by reference.
  thread.join();
  EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace quorvane::testing
