/*
 * Asks libnftables for the game's destination set as JSON and turns the answer into a list ordered
 * by traffic. ReadGameDestinations runs the list command with output and errors held in memory,
 * then hands the text to ParseGameDestinations, which decodes and sorts it. Both empty the
 * caller's vector first, so a failure leaves no rows from an earlier call.
 */
#include "game_destinations.h"

#include <arpa/inet.h>
#include <nftables/libnftables.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "split_routing.h"

namespace quorvane::linux_seam {
namespace {

struct ContextFree {
  void operator()(nft_ctx* context) const { nft_ctx_free(context); }
};

}  // namespace

int ParseGameDestinations(std::string_view json, std::vector<platform::GameDestination>& busiest) {
  busiest.clear();
  const nlohmann::json document = nlohmann::json::parse(json, nullptr, false);
  // Parsing runs with exceptions off, so malformed or empty text arrives here as a discarded value
  // and ends as EINVAL.
  if (document.is_discarded() || !document.contains("nftables")) return EINVAL;
  for (const nlohmann::json& item : document["nftables"]) {
    // A set without elements is passed over too, so an empty set gives success and an empty
    // vector.
    if (!item.contains("set") || !item["set"].contains("elem")) continue;
    for (const nlohmann::json& element : item["set"]["elem"]) {
      // An element with a counter is an object; one without (never seen here) a bare address.
      const nlohmann::json& entry = element.contains("elem") ? element["elem"] : element;
      const nlohmann::json& value =
          entry.is_object() ? entry.value("val", nlohmann::json()) : entry;
      if (!value.is_string()) continue;
      platform::GameDestination destination;
      if (inet_pton(AF_INET, value.get<std::string>().c_str(), destination.address.data()) != 1) {
        continue;
      }
      if (entry.is_object() && entry.contains("counter") && entry["counter"].is_object()) {
        destination.packets = entry["counter"].value("packets", uint64_t{0});
        destination.bytes = entry["counter"].value("bytes", uint64_t{0});
      }
      destination.flows = 1;
      busiest.push_back(destination);
    }
  }
  // A destination with 10 packets and 500 bytes precedes one with 10 and 400, and both precede one
  // with 9 packets and 9000 bytes.
  std::sort(busiest.begin(), busiest.end(),
            [](const platform::GameDestination& a, const platform::GameDestination& b) {
              if (a.packets != b.packets) return a.packets > b.packets;
              if (a.bytes != b.bytes) return a.bytes > b.bytes;
              return a.address < b.address;
            });
  return 0;
}

int ReadGameDestinations(std::vector<platform::GameDestination>& busiest) {
  busiest.clear();
  std::unique_ptr<nft_ctx, ContextFree> context(nft_ctx_new(NFT_CTX_DEFAULT));
  if (!context) return ENOMEM;
  nft_ctx_output_set_flags(context.get(), NFT_CTX_OUTPUT_JSON);
  nft_ctx_buffer_output(context.get());
  nft_ctx_buffer_error(context.get());  // the service prints nothing
  const std::string command =
      "list set ip " + std::string(kSplitNftTable) + " " + std::string(kSplitDestinationSet);
  // Cleared so that a leftover errno is not taken for this command's; a failure that sets none is
  // reported as ENOENT.
  errno = 0;
  if (nft_run_cmd_from_buffer(context.get(), command.c_str()) != 0) {
    return errno != 0 ? errno : ENOENT;
  }
  // The text belongs to the context, which is freed only after the parse has returned.
  const char* output = nft_ctx_get_output_buffer(context.get());
  return ParseGameDestinations(output != nullptr ? output : "", busiest);
}

}  // namespace quorvane::linux_seam
