/*
 * Runs JudgeServer against scripted facts, so each outcome can be produced without a pipe or an
 * installed service. The fake starts out describing the accepted case, and a test changes just the
 * fields its case is about. Refusals are compared as whole texts, so a change of wording in
 * JudgeServer has to be made here as well.
 */
#include "server_verdict.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quorvane::controller {
namespace {

// Answers with scripted facts and records which were asked for.
class RecordedFacts final : public ServerFacts {
 public:
  uint32_t PipeServerProcessId(uint32_t& process_id) override {
    calls.push_back("GetNamedPipeServerProcessId");
    // Written on success only, as in the Windows implementation, so an error leaves the caller's
    // variable as it was.
    if (pipe_error == 0) process_id = pipe_server;
    return pipe_error;
  }
  uint32_t ServiceProcess(uint32_t& state, uint32_t& process_id) override {
    calls.push_back("QueryServiceStatusEx");
    if (service_error == 0) {
      state = service_state;
      process_id = service_process;
    }
    return service_error;
  }

  uint32_t pipe_error = 0;
  uint32_t pipe_server = 1200;
  uint32_t service_error = 0;
  uint32_t service_state = 4;  // SERVICE_RUNNING
  uint32_t service_process = 1200;
  std::vector<std::string> calls;
};

TEST(ServerVerdict, TrustsOnlyTheServicesOwnRunningProcess) {
  RecordedFacts facts;
  const ServerVerdict verdict = JudgeServer(facts);
  EXPECT_TRUE(verdict.trusted);
  EXPECT_EQ(verdict.refusal, "");
  EXPECT_EQ(facts.calls,
            (std::vector<std::string>{"GetNamedPipeServerProcessId", "QueryServiceStatusEx"}));

  // Still starting (the service waits for its pipe name): its process is known and counts.
  facts.service_state = 2;  // SERVICE_START_PENDING
  // This second run appends two more entries to calls, which is harmless because the list was
  // compared before it.
  EXPECT_TRUE(JudgeServer(facts).trusted);
}

TEST(ServerVerdict, RefusesEveryOtherAnswerWithAReason) {
  struct Case {
    const char* name;
    // A plain function pointer, so the lambdas below must not capture anything.
    void (*arrange)(RecordedFacts&);
    std::string refusal;
  };
  const Case cases[] = {
      {"another process", [](RecordedFacts& f) { f.pipe_server = 4242; },
       "the control pipe is served by process 4242, not by QuorvaneService (process 1200); "
       "nothing was sent"},
      {"service stopped",
       [](RecordedFacts& f) {
         // State and id both change here; the next two cases change one at a time, so each half of
         // the `||` in JudgeServer is shown to refuse alone.
         f.service_state = 1;
         f.service_process = 0;
       },
       "the control pipe is served by process 1200 while QuorvaneService is not running; "
       "nothing was sent"},
      {"stopped, stale id", [](RecordedFacts& f) { f.service_state = 1; },
       "the control pipe is served by process 1200 while QuorvaneService is not running; "
       "nothing was sent"},
      {"no process id", [](RecordedFacts& f) { f.service_process = 0; },
       "the control pipe is served by process 1200 while QuorvaneService is not running; "
       "nothing was sent"},
      {"service not installed", [](RecordedFacts& f) { f.service_error = 1060; },
       "cannot ask the service control manager for QuorvaneService: error 1060; nothing was "
       "sent"},
      {"pipe server unknown", [](RecordedFacts& f) { f.pipe_error = 1; },
       "cannot tell which process serves the control pipe: error 1; nothing was sent"},
  };
  for (const Case& c : cases) {
    // Built anew for each case, so one case's changes do not reach the next.
    RecordedFacts facts;
    c.arrange(facts);
    const ServerVerdict verdict = JudgeServer(facts);
    EXPECT_FALSE(verdict.trusted) << c.name;
    EXPECT_EQ(verdict.refusal, c.refusal) << c.name;
  }
}

}  // namespace
}  // namespace quorvane::controller
