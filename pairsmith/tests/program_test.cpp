// Runs the built pairsmith program the way the client does.
#include <sodium.h>

#include <array>
#include <cstdio>
#include <regex>
#include <string>

#include <gtest/gtest.h>

namespace {

struct ProgramRun {
  // Stays -1 when the pipe cannot be opened, so a run that never happened differs from every real
  // exit code.
  int exit_code = -1;
  std::string out;
};

ProgramRun RunPairsmith(const std::string& arguments) {
  ProgramRun run;
  // popen hands the line to a shell, so `arguments` may also carry redirections and further
  // commands.
  std::FILE* pipe = popen((std::string(PAIRSMITH_PATH) + " " + arguments).c_str(), "r");
  if (pipe == nullptr) return run;
  char buffer[256];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) run.out.append(buffer, n);
  const int status = pclose(pipe);
  // pclose returns a wait status, not an exit code; a shell ended by a signal is reported as -1.
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

std::array<unsigned char, 32> DecodeKey(const std::string& text) {
  std::array<unsigned char, 32> key{};
  size_t length = 0;
  EXPECT_EQ(sodium_base642bin(key.data(), key.size(), text.data(), text.size(), nullptr, &length,
                              nullptr, sodium_base64_VARIANT_ORIGINAL),
            0);
  EXPECT_EQ(length, key.size());
  return key;
}

TEST(PairsmithBinary, PrintsTwoDifferentValidKeyPairs) {
  ASSERT_GE(sodium_init(), 0);
  const std::regex document(
      R"re(\{"private_key":"([A-Za-z0-9+/]{43}=)","public_key":"([A-Za-z0-9+/]{43}=)"\}\n)re");
  // Empty on the first pass, so the comparison at the end of the loop only has force on the
  // second.
  std::string previous;
  for (int i = 0; i < 2; ++i) {
    const ProgramRun run = RunPairsmith("keypair");
    ASSERT_EQ(run.exit_code, 0);
    std::smatch match;
    ASSERT_TRUE(std::regex_match(run.out, match, document)) << run.out;
    EXPECT_EQ(run.out.size(), 123u);

    const auto private_key = DecodeKey(match[1]);
    const auto public_key = DecodeKey(match[2]);
    // A remainder of 0 means the three low bits are clear; the range 0x40 to 0x7F means the top
    // bit is clear and the next one set.
    EXPECT_EQ(private_key[0] % 8, 0);
    EXPECT_GE(private_key[31], 0x40);
    EXPECT_LE(private_key[31], 0x7F);
    std::array<unsigned char, 32> expected_public{};
    ASSERT_EQ(crypto_scalarmult_base(expected_public.data(), private_key.data()), 0);
    EXPECT_EQ(public_key, expected_public);

    EXPECT_NE(run.out, previous);
    previous = run.out;
  }
}

TEST(PairsmithBinary, ReportsAFullOutputDevice) {
  // The order of the redirections matters: standard error is joined to the pipe before standard
  // output moves to the full device. The shell's own status is that of echo, so pairsmith's is
  // printed as text.
  const ProgramRun run = RunPairsmith("keypair 2>&1 >/dev/full; echo \" exit=$?\"");
  EXPECT_EQ(run.out, "encode result: No space left on device\n exit=1\n");
}

}  // namespace
