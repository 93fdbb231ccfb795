/*
 * Tests the key functions directly and the program logic through Run, without starting a process.
 * FixedRandom replaces the system's random source, so the expected document can be worked out from
 * a published vector, and it can also play a source that fails. RunCaptured gives Run temporary
 * files in place of the standard streams and returns the exit code with what was written to them.
 */
#include <sodium.h>

#include <cstdio>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "keypair.h"

namespace quorvane::pairsmith {
namespace {

Key FromHex(const char* hex) {
  Key key{};
  size_t written = 0;
  sodium_hex2bin(key.data(), key.size(), hex, std::strlen(hex), nullptr, &written, nullptr);
  // A string that is too short or holds a character that is not hex decodes to fewer bytes and
  // fails the calling test here.
  EXPECT_EQ(written, key.size());
  return key;
}

// Hands out fixed bytes, or fails with a given description.
class FixedRandom final : public RandomSource {
 public:
  explicit FixedRandom(Key bytes) : bytes_(bytes) {}
  // `why` must not be empty: Fill takes an empty failure_ to mean success and would hand out the
  // zero key.
  static FixedRandom Failing(std::string why) {
    FixedRandom source(Key{});
    source.failure_ = std::move(why);
    return source;
  }
  bool Fill(std::span<uint8_t> out, std::string& error_description) override {
    if (!failure_.empty()) {
      error_description = failure_;
      return false;
    }
    // The count comes from the caller's span, which must not be longer than the 32 bytes held
    // here.
    std::copy_n(bytes_.begin(), out.size(), out.begin());
    return true;
  }

 private:
  Key bytes_;
  std::string failure_;
};

// Runs the program logic with standard output and error captured in temporary files.
struct Captured {
  int exit_code = 0;
  std::string out;
  std::string err;
};

std::string ReadAll(std::FILE* file) {
  // Run leaves the position at the end of what it wrote, so reading has to start over from the
  // beginning.
  std::rewind(file);
  std::string text;
  char buffer[256];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, n);
  return text;
}

// With `out` given, Run writes to that stream, which stays open for the caller to close, and
// Captured::out remains empty. Otherwise a temporary file is created, read back and closed here.
Captured RunCaptured(const std::vector<std::string>& args, RandomSource& random,
                     std::FILE* out = nullptr) {
  std::FILE* err = std::tmpfile();
  const bool own_out = out == nullptr;
  if (own_out) out = std::tmpfile();
  Captured result;
  result.exit_code = Run(args, random, out, err);
  if (own_out) result.out = ReadAll(out);
  result.err = ReadAll(err);
  if (own_out) std::fclose(out);
  std::fclose(err);
  return result;
}

// RFC 7748, section 6.1: Alice's and Bob's key pairs.
struct Rfc7748Vector {
  const char* private_hex;
  const char* public_hex;
};
constexpr Rfc7748Vector kVectors[] = {
    {"77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a",
     "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a"},
    {"5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb",
     "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f"},
};

TEST(PairsmithKeys, PublicKeyMatchesRfc7748Vectors) {
  for (const auto& vector : kVectors) {
    Key private_key = FromHex(vector.private_hex);
    // The vectors hold unclamped bytes: the first begins with 0x77 and ends with 0x2a, which
    // become 0x70 and 0x6a.
    Clamp(private_key);
    EXPECT_EQ(PublicKeyFor(private_key), FromHex(vector.public_hex)) << vector.private_hex;
  }
}

TEST(PairsmithKeys, ClampClearsAndSetsTheRfc7748Bits) {
  Key all_ones;
  all_ones.fill(0xFF);
  Clamp(all_ones);
  EXPECT_EQ(all_ones[0], 0xF8);
  EXPECT_EQ(all_ones[31], 0x7F);

  // All ones shows which bits are cleared; all zeros shows that bit 6 of the last byte is set and
  // nothing else.
  Key zeros{};
  Clamp(zeros);
  EXPECT_EQ(zeros[0], 0x00);
  EXPECT_EQ(zeros[31], 0x40);
}

TEST(PairsmithKeys, Base64IsStandardWithPadding) {
  // The first three bytes split into the six-bit values 62, 63, 62, 63, which are the two
  // characters that differ in the URL-safe alphabet. The fourth byte leaves a group of one, which
  // forces two padding signs.
  const uint8_t bytes[] = {0xFB, 0xFF, 0xBF, 0x00};
  EXPECT_EQ(EncodeBase64(std::span(bytes, 3)), "+/+/");
  EXPECT_EQ(EncodeBase64(std::span(bytes, 4)), "+/+/AA==");
  EXPECT_EQ(EncodeBase64(Key{}), "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=");
}

TEST(PairsmithProgram, PrintsTheDocumentForTheClampedRandomBytes) {
  FixedRandom random(FromHex(kVectors[0].private_hex));
  const Captured run = RunCaptured({"keypair"}, random);

  Key clamped = FromHex(kVectors[0].private_hex);
  Clamp(clamped);
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.err, "");
  // The private half is encoded with the code under test, but the public half is a literal, the
  // Base64 of the vector's public key, so a mistake shared by both sides would still show.
  EXPECT_EQ(run.out, R"({"private_key":")" + EncodeBase64(clamped) +
                         R"(","public_key":"hSDwCYkwp1R0i33ctD73Wg2/Og0mOBr066SpjqqbTmo="})"
                         "\n");
  EXPECT_EQ(run.out.size(), 123u);  // 122 characters and the line feed
}

TEST(PairsmithProgram, WrongArgumentsPrintUsageAndExit2) {
  // No argument, wrong case, one argument too many and an empty argument: the match is exact and
  // case-sensitive.
  const std::vector<std::vector<std::string>> cases = {
      {}, {"KEYPAIR"}, {"keypair", "now"}, {"Keypair"}, {""}};
  for (const auto& args : cases) {
    FixedRandom random(Key{});
    const Captured run = RunCaptured(args, random);
    EXPECT_EQ(run.exit_code, 2) << args.size();
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "usage: pairsmith keypair\n");
  }
}

TEST(PairsmithProgram, RandomSourceFailureIsReportedWithItsDescription) {
  FixedRandom random = FixedRandom::Failing("entropy pool unavailable");
  const Captured run = RunCaptured({"keypair"}, random);
  EXPECT_EQ(run.exit_code, 1);
  // Nothing may reach standard output when no key was made, so a reader cannot mistake a failure
  // for a document.
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "generate WireGuard key: entropy pool unavailable\n");
}

TEST(PairsmithProgram, OutputFailureIsReported) {
  // This device opens normally but refuses written data with ENOSPC, which is where the expected
  // description comes from.
  std::FILE* full = std::fopen("/dev/full", "w");
  ASSERT_NE(full, nullptr);
  FixedRandom random(Key{});
  const Captured run = RunCaptured({"keypair"}, random, full);
  std::fclose(full);
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.err, "encode result: No space left on device\n");
}

}  // namespace
}  // namespace quorvane::pairsmith
