/*
 * Holds the table of control operations to its contract: the code, document flag and answer wait
 * of each word, lookups by word and by code, and the usage line built from the rows. The expected
 * values are spelled out here instead of taken from the table, so a changed row fails.
 */
#include "protocol/control_operations.h"

#include <gtest/gtest.h>

#include <set>

namespace quorvane::protocol {
namespace {

// What peers and stored scripts rely on: each word's code on the wire, whether it reads a
// document, and how long a controller waits for its answer.
TEST(ControlOperations, WordsKeepTheirCodesOnTheWire) {
  struct Case {
    std::string_view word;
    uint16_t code;
    bool takes_document;
    std::chrono::milliseconds answer_wait;
  };
  for (const Case& c : {Case{"status", 1, false, limits::kControllerWait},
                        Case{"start", 2, true, limits::kStartAnswerWait},
                        Case{"stop", 3, false, limits::kControllerWait},
                        Case{"stats", 4, false, limits::kControllerWait}}) {
    SCOPED_TRACE(c.word);
    const ControlOperation* by_word = FindOperation(c.word);
    // Stops the test here on a missing word, because the checks below dereference the row.
    ASSERT_NE(by_word, nullptr);
    EXPECT_EQ(static_cast<uint16_t>(by_word->op), c.code);
    // Compares addresses, not contents: lookup by word, by code and by enum value must all lead to
    // the same row.
    EXPECT_EQ(FindOperation(c.code), by_word);
    EXPECT_EQ(&OperationOf(by_word->op), by_word);
    EXPECT_EQ(by_word->takes_document, c.takes_document);
    EXPECT_EQ(by_word->answer_wait, c.answer_wait);
  }
  // A row added to the table fails here until the cases above are extended.
  EXPECT_EQ(kControlOperations.size(), 4u);
}

TEST(ControlOperations, UnknownWordsAndCodesHaveNoRow) {
  // Lookup is case-sensitive, so only the lower-case word matches.
  EXPECT_EQ(FindOperation("Status"), nullptr);
  EXPECT_EQ(FindOperation(""), nullptr);
  // 0 and 5 are the neighbours of the valid codes 1 to 4.
  EXPECT_EQ(FindOperation(uint16_t{0}), nullptr);
  EXPECT_EQ(FindOperation(uint16_t{5}), nullptr);
}

TEST(ControlOperations, WordsAndCodesAreEachOneRow) {
  std::set<std::string_view> words;
  std::set<uint16_t> codes;
  for (const ControlOperation& operation : kControlOperations) {
    // insert() reports false in second when the value is already in the set, which exposes a
    // duplicate.
    EXPECT_TRUE(words.insert(operation.word).second) << operation.word;
    EXPECT_TRUE(codes.insert(static_cast<uint16_t>(operation.op)).second) << operation.word;
    EXPECT_TRUE(operation.usage.starts_with(operation.word)) << operation.usage;
  }
}

TEST(ControlOperations, UsageLineListsTheRowsInOrder) {
  // The order is that of the rows, not of the codes: start has code 2 but comes last, with its
  // optional argument.
  EXPECT_EQ(UsageLine("pipewright"), "usage: pipewright <status|stop|stats|start [config.json]>\n");
}

}  // namespace
}  // namespace quorvane::protocol
