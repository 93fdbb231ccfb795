// A record of the C++ heap for tests that prove secrets are wiped: a program linking this file
// has operator new and delete replaced, so that while a ledger is open every block allocated is
// remembered and every block released is kept as it was left (not handed back) until the ledger
// closes. What a program left in memory it gave back can then be searched. Blocks allocated while
// it is open start filled with one byte, so that only what their owners wrote can be found.
#pragma once

#include <cstddef>
#include <functional>
#include <span>

namespace quorvane::testing {

class HeapLedger {
 public:
  // Opens the ledger; only one may be open at a time.
  HeapLedger();
  // Hands every kept block back.
  ~HeapLedger();
  HeapLedger(const HeapLedger&) = delete;
  HeapLedger& operator=(const HeapLedger&) = delete;

  // Stops recording; the blocks seen so far stay, and those of them released later are kept too.
  void Close();
  // Calls `visit` with every block allocated or released while the ledger was open, live or
  // released, and whether it was released. Only after Close.
  void ForEachBlock(const std::function<void(std::span<const std::byte>, bool released)>& visit);
};

}  // namespace quorvane::testing
