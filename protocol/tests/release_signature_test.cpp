/*
 * Pins down the two things a signed release depends on: the exact bytes that are signed, and the
 * one text form of UTC time it uses. A fixed sample release feeds the byte tests, first as it
 * stands and then with one value shifted into another. The time tests go both ways through parsing
 * and formatting, then list near misses that parsing has to refuse.
 */
#include "protocol/release_signature.h"

#include <gtest/gtest.h>

namespace quorvane::protocol {
namespace {

// The expected bytes below spell out each value and its length, so a change here must be made
// there too.
SignedRelease SampleRelease() {
  SignedRelease release;
  release.version = "0.6.0-beta";
  release.platform = "windows-x64";
  release.channel = "stable";
  release.download_url = "https://downloads.example.com/Velmorante-Update-Setup.exe";
  release.sha256 = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
  release.size_bytes = 262144;
  release.mandatory = true;
  release.expires_at = "2027-01-31T23:59:59Z";
  return release;
}

// The test vector: the back end and the client must produce exactly these bytes.
TEST(ReleaseSignature, CanonicalBytesTestVector) {
  EXPECT_EQ(CanonicalReleaseBytes(SampleRelease()),
            "quorvane-release-v1\n"
            "version=10:0.6.0-beta\n"
            "platform=11:windows-x64\n"
            "channel=6:stable\n"
            "download_url=57:https://downloads.example.com/Velmorante-Update-Setup.exe\n"
            "sha256=64:9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08\n"
            "size_bytes=6:262144\n"
            "mandatory=4:true\n"
            "expires_at=20:2027-01-31T23:59:59Z\n");
}

// A value that contains what looks like the next member cannot forge it: the length says where
// each value ends.
TEST(ReleaseSignature, ValuesCannotSpillIntoTheNextMember) {
  SignedRelease shifted = SampleRelease();
  shifted.version = "0.6.0-beta\nplatform=11:windows-x64";
  shifted.platform = "";
  EXPECT_NE(CanonicalReleaseBytes(shifted), CanonicalReleaseBytes(SampleRelease()));
  // The length counts the embedded newline and fake member: 10 for the version, 1 for the newline
  // and 23 for the rest give 34.
  EXPECT_NE(CanonicalReleaseBytes(shifted).find("version=34:"), std::string::npos);
}

TEST(ReleaseSignature, UtcTimeRoundTrips) {
  struct Case {
    const char* text;
    int64_t seconds;
  };
  // The cases cover zero, a leap day in a century year, a month's last second and a time before
  // 1970, which is negative.
  for (const Case& c :
       {Case{"1970-01-01T00:00:00Z", 0}, Case{"2000-02-29T12:34:56Z", 951827696},
        Case{"2027-01-31T23:59:59Z", 1801439999}, Case{"1969-12-31T23:59:59Z", -1}}) {
    EXPECT_EQ(ParseUtcTime(c.text), c.seconds) << c.text;
    EXPECT_EQ(FormatUtcTime(c.seconds), c.text);
  }
}

TEST(ReleaseSignature, UtcTimeRefusesOtherForms) {
  // Each text breaks one rule: the closing Z, zero padding, a real calendar day, the hour, minute
  // and second ranges, no fraction, no sign among the year's digits, capital T and Z.
  for (const char* text :
       {"", "2027-01-31T23:59:59", "2027-01-31T23:59:59+00:00", "2027-01-31 23:59:59Z",
        "2027-1-31T23:59:59Z", "2027-02-29T00:00:00Z", "2027-13-01T00:00:00Z",
        "2027-00-10T00:00:00Z", "2027-01-32T00:00:00Z", "2027-01-31T24:00:00Z",
        "2027-01-31T23:60:00Z", "2027-01-31T23:59:60Z", "2027-01-31T23:59:59.5Z",
        "+027-01-31T23:59:59Z", "2027-01-31t23:59:59z"}) {
    EXPECT_EQ(ParseUtcTime(text), std::nullopt) << text;
  }
}

}  // namespace
}  // namespace quorvane::protocol
