// The recording fakes of the seam check what they are called with through GoogleTest
// expectations. No test runs under a fuzzer, so a failed expectation would only be printed; this
// listener turns it into an abort, which libFuzzer reports together with the input.
#pragma once

#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>

namespace quorvane::fuzzing {

class AbortOnFailedExpectation final : public ::testing::EmptyTestEventListener {
 public:
  void OnTestPartResult(const ::testing::TestPartResult& result) override {
    if (!result.failed()) return;
    std::fprintf(stderr, "fake expectation failed at %s:%d\n%s\n",
                 result.file_name() ? result.file_name() : "?", result.line_number(),
                 result.summary());
    std::abort();
  }
};

// Once per process, before the first input.
inline void AbortOnFailedExpectations() {
  ::testing::UnitTest::GetInstance()->listeners().Append(new AbortOnFailedExpectation);
}

}  // namespace quorvane::fuzzing
