/*
 * Runs core::InstallFilters against the recording filter engine and checks which calls it makes,
 * in what order, and what it leaves committed. The fixture holds the engine handle and the error
 * text that InstallFilters fills in, and Calls() reads the Fwpm part of the shared log. One test
 * follows the full success path, one answers that provider, sublayer and callouts already exist,
 * and a parameterized one makes a single step fail. For a failure, the error code, the abort and
 * the state of the session are compared.
 */
#include <gtest/gtest.h>

#include "core/filter_setup.h"
#include "fake_platform.h"
#include "platform/win_error.h"

namespace quorvane::testing {
namespace {

using Strings = std::vector<std::string>;

class InstallFiltersTest : public ::testing::Test {
 protected:
  bool Install() { return core::InstallFilters(fake_.filter_fake, engine_, error_); }
  Strings Calls() { return fake_.log.names({"Fwpm"}); }

  FakePlatform fake_;
  // Refers into fake_, so objects added through fake_.filter_fake show up here; fake_ has to be
  // declared first.
  FakeFilterEngine& wfp_ = fake_.filter_fake;
  platform::EngineHandle engine_ = platform::EngineHandle::kNull;
  std::string error_;
};

// Each callout is added before the filter that names it by key: first the IPv4 pair, then the IPv6
// pair.
const Strings kFullSequence = {
    "FwpmEngineOpen0",  "FwpmTransactionBegin0", "FwpmProviderAdd0",
    "FwpmSubLayerAdd0", "FwpmCalloutAdd0",       "FwpmFilterAdd0",
    "FwpmCalloutAdd0",  "FwpmFilterAdd0",        "FwpmTransactionCommit0"};

TEST_F(InstallFiltersTest, AddsSixObjectsInOneTransactionOfADynamicSession) {
  ASSERT_TRUE(Install());
  EXPECT_NE(engine_, platform::EngineHandle::kNull);
  EXPECT_EQ(Calls(), kFullSequence);
  // Flag 1 makes the session dynamic: Windows drops its objects when the session ends.
  EXPECT_EQ(fake_.log.calls()[0].detail, "local authn=10 flags=1");
  EXPECT_EQ(wfp_.committed_objects(),
            (Strings{"provider", "sublayer", "callout", "filter", "callout", "filter"}));

  // The keys are spelled out here instead of being taken from the core, so a changed key there
  // fails the test.
  const platform::Guid provider_key{
      0xb8eb2037, 0x2c5c, 0x43a6, {0x8d, 0x8e, 0x51, 0xeb, 0xdb, 0xc4, 0x61, 0x91}};
  const platform::Guid sublayer_key{
      0x3947d46a, 0x96b7, 0x463b, {0xa2, 0x5c, 0x68, 0xf0, 0xe5, 0x8b, 0x9d, 0xc2}};
  const platform::Guid callout_v4{
      0x11ae83ec, 0x749d, 0x4a12, {0x93, 0x2f, 0x78, 0x9a, 0x62, 0x87, 0x95, 0x31}};
  const platform::Guid callout_v6{
      0x8357822a, 0x2f8c, 0x42e6, {0xa3, 0xd8, 0x71, 0xaf, 0xd3, 0x45, 0x58, 0x7c}};
  const platform::Guid layer_v4{
      0xc38d57d1, 0x05a7, 0x4c33, {0x90, 0x4f, 0x7f, 0xbc, 0xee, 0xe6, 0x0e, 0x82}};
  const platform::Guid layer_v6{
      0x4a72393b, 0x319f, 0x44bc, {0x84, 0xc3, 0xba, 0x54, 0xdc, 0xb3, 0xb6, 0xb4}};

  ASSERT_EQ(wfp_.providers.size(), 1u);
  EXPECT_EQ(wfp_.providers[0],
            (platform::FwpmProvider{provider_key, {u"VELMORANTE Smart Split", u""}, 0}));
  ASSERT_EQ(wfp_.sublayers.size(), 1u);
  EXPECT_EQ(wfp_.sublayers[0],
            (platform::FwpmSublayer{
                sublayer_key, {u"VELMORANTE Process Split", u""}, 0, provider_key, 0x7000}));
  ASSERT_EQ(wfp_.callouts.size(), 2u);
  // Index 0 is the IPv4 pair and index 1 the IPv6 pair, in the order of kFullSequence.
  for (std::size_t i = 0; i < 2; ++i) {
    const platform::Guid& key = i == 0 ? callout_v4 : callout_v6;
    const platform::Guid& layer = i == 0 ? layer_v4 : layer_v6;
    EXPECT_EQ(
        wfp_.callouts[i],
        (platform::FwpmCallout{key, {u"VELMORANTE Flow Classifier", u""}, 0, provider_key, layer}));
    // Fields not set below keep their defaults, so the comparison also catches a setting the core
    // adds unexpectedly.
    platform::FwpmFilter filter;
    filter.display_data = {u"VELMORANTE Game Process Filter", u""};
    filter.provider_key = provider_key;
    filter.layer_key = layer;
    filter.sublayer_key = sublayer_key;
    // With an empty weight the filter engine assigns the weight itself.
    filter.weight_type = platform::kFwpEmpty;
    filter.action_type = 0x5003;
    filter.callout_key = key;
    EXPECT_EQ(wfp_.filters[i], filter);
    EXPECT_EQ(wfp_.filters[i].filter_key, platform::Guid{});
  }
}

TEST_F(InstallFiltersTest, AcceptsExistingProviderSublayerAndCallouts) {
  for (const char* call : {"FwpmProviderAdd0", "FwpmSubLayerAdd0"}) {
    fake_.log.FailAt(call, platform::kFwpEAlreadyExists);
  }
  // The callout call happens twice, once per address family, so both occurrences must be told to
  // answer "already exists". Filters are left out: for them the same answer is an error.
  fake_.log.FailAt("FwpmCalloutAdd0", platform::kFwpEAlreadyExists, 1);
  fake_.log.FailAt("FwpmCalloutAdd0", platform::kFwpEAlreadyExists, 2);
  EXPECT_TRUE(Install()) << error_;
  EXPECT_EQ(Calls(), kFullSequence);
}

struct FailureCase {
  const char* name;
  const char* call;
  int occurrence;
  uint32_t result;
  // The step's name followed by the result in decimal: 0x80320004 gives 2150760452.
  std::string code;
  // False when no transaction was open yet, and when the commit itself is what failed.
  bool aborted;
};

// InstallFiltersTest already derives from Test, so only the parameter interface is mixed in.
class InstallFiltersFailureTest : public InstallFiltersTest,
                                  public ::testing::WithParamInterface<FailureCase> {};

TEST_P(InstallFiltersFailureTest, ReportsTheStepAndAbortsWhenItShould) {
  const FailureCase& c = GetParam();
  fake_.log.FailAt(c.call, c.result, c.occurrence);
  EXPECT_FALSE(Install());
  EXPECT_EQ(error_, c.code);
  EXPECT_TRUE(isdigit(static_cast<unsigned char>(error_.back())));
  EXPECT_EQ(fake_.log.count("FwpmTransactionAbort0"), c.aborted ? 1 : 0);
  // The call names are compared as strings, not as pointers. Commit is expected once if it is the
  // failing step, otherwise not at all.
  EXPECT_EQ(fake_.log.count("FwpmTransactionCommit0"),
            c.call == std::string("FwpmTransactionCommit0"));
  EXPECT_TRUE(wfp_.committed_objects().empty());
  // The session stays open for the caller's teardown, unless it never opened.
  EXPECT_EQ(wfp_.open_engines(), c.call == std::string("FwpmEngineOpen0") ? 0 : 1);
  EXPECT_EQ(engine_ == platform::EngineHandle::kNull, c.call == std::string("FwpmEngineOpen0"));
}

// The names become part of the test names, so they must be distinct and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(
    Steps, InstallFiltersFailureTest,
    ::testing::Values(
        FailureCase{"engine", "FwpmEngineOpen0", 1, 5, "wfp_engine_open_failed_5", false},
        FailureCase{"transaction", "FwpmTransactionBegin0", 1, 0x80320004,
                    "wfp_transaction_failed_2150760452", false},
        FailureCase{"provider", "FwpmProviderAdd0", 1, 5, "wfp_provider_failed_5", true},
        FailureCase{"sublayer", "FwpmSubLayerAdd0", 1, 5, "wfp_sublayer_failed_5", true},
        FailureCase{"callout_v4", "FwpmCalloutAdd0", 1, 5, "wfp_callout_failed_5", true},
        FailureCase{"filter_v4_exists", "FwpmFilterAdd0", 1, platform::kFwpEAlreadyExists,
                    "wfp_filter_failed_2150760457", true},
        // The IPv6 pair fails after the IPv4 pair was added: the whole transaction goes.
        FailureCase{"callout_v6", "FwpmCalloutAdd0", 2, 87, "wfp_callout_failed_87", true},
        FailureCase{"filter_v6", "FwpmFilterAdd0", 2, platform::kFwpEAlreadyExists,
                    "wfp_filter_failed_2150760457", true},
        FailureCase{"commit", "FwpmTransactionCommit0", 1, 5, "wfp_commit_failed_5", false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorvane::testing
