#include "core/tunnel_document.h"

#include <algorithm>
#include <array>
#include <set>

#include <nlohmann/json.hpp>

#include "core/address_text.h"
#include "core/hidden_value_input.h"
#include "core/route_plan.h"
#include "protocol/control_frame.h"
#include "protocol/error_codes.h"

namespace quorvane::core {
namespace {

namespace error_code = protocol::error_code;
using Json = nlohmann::json;

enum class Member {
  kUnknown,
  kPrivateKey,
  kAssignedIp,
  kServerPublicKey,
  kEndpoint,
  kRouteMode,
  kTunnelProbeIp,
  kAllowedIps,
  kGameProcesses,
};

struct MemberName {
  std::string_view name;
  Member member;
};

constexpr std::array kMemberNames = {
    MemberName{"private_key", Member::kPrivateKey},
    MemberName{"assigned_ip", Member::kAssignedIp},
    MemberName{"server_public_key", Member::kServerPublicKey},
    MemberName{"endpoint", Member::kEndpoint},
    MemberName{"route_mode", Member::kRouteMode},
    MemberName{"tunnel_probe_ip", Member::kTunnelProbeIp},
    MemberName{"allowed_ips", Member::kAllowedIps},
    MemberName{"game_processes", Member::kGameProcesses},
};

Member MemberNamed(std::string_view name) {
  const auto found = std::find_if(kMemberNames.begin(), kMemberNames.end(),
                                  [&](const MemberName& known) { return known.name == name; });
  return found == kMemberNames.end() ? Member::kUnknown : found->member;
}

bool IsStringArray(Member member) {
  return member == Member::kAllowedIps || member == Member::kGameProcesses;
}

// Follows the parser's events and keeps the top-level members it knows. `depth_` counts the open
// arrays and objects: 1 inside the document's object, 2 inside a member's value.
class DocumentReader final : public nlohmann::json_sax<Json> {
 public:
  DocumentReader(HiddenValueInput& input, TunnelDocument& document)
      : input_(input), document_(document) {}

  std::string_view error() const { return error_; }

  bool null() override { return Scalar(); }
  bool boolean(bool) override { return Scalar(); }
  bool number_integer(number_integer_t) override { return Scalar(); }
  bool number_unsigned(number_unsigned_t) override { return Scalar(); }
  bool number_float(number_float_t, const string_t&) override { return Scalar(); }
  bool binary(binary_t&) override { return Scalar(); }

  bool string(string_t& value) override {
    if (depth_ == 0) return Refuse(error_code::kMalformedTunnelConfig);
    if (InMemberArray()) {
      Items().push_back(value);
      return true;
    }
    if (depth_ != 1 || member_ == Member::kUnknown) return true;
    switch (member_) {
      case Member::kPrivateKey:
        // The parser saw filler; the value itself was set aside as it went by.
        return input_.TakeHiddenValue(document_.private_key) ||
               Refuse(error_code::kMalformedTunnelConfig);
      case Member::kAssignedIp:
        document_.assigned_ip = value;
        return true;
      case Member::kServerPublicKey:
        document_.server_public_key = value;
        return true;
      case Member::kEndpoint:
        document_.endpoint = value;
        return true;
      case Member::kRouteMode:
        document_.route_mode = value;
        return true;
      case Member::kTunnelProbeIp:
        return TakeProbeAddress(value);
      default:
        return Refuse(error_code::kInvalidDocumentMemberType);  // an array member
    }
  }

  bool start_object(std::size_t) override {
    if (depth_ == 0) {
      depth_ = 1;
      return true;
    }
    return Open(false);
  }
  bool start_array(std::size_t) override {
    if (depth_ == 0) return Refuse(error_code::kMalformedTunnelConfig);
    return Open(true);
  }
  bool end_object() override { return Close(); }
  bool end_array() override { return Close(); }

  bool key(string_t& name) override {
    if (depth_ != 1) return true;
    if (!names_.insert(name).second) return Refuse(error_code::kDuplicateDocumentMember);
    member_ = MemberNamed(name);
    if (member_ == Member::kPrivateKey) input_.HideNextValue();
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::json::exception&) override {
    if (error_.empty()) error_ = error_code::kMalformedTunnelConfig;
    return false;
  }

 private:
  bool Refuse(std::string_view code) {
    error_ = code;
    return false;
  }

  bool InMemberArray() const { return depth_ == 2 && IsStringArray(member_); }
  std::vector<std::string>& Items() {
    return member_ == Member::kAllowedIps ? document_.allowed_ips : document_.game_processes;
  }

  // A number, a boolean or null: the value of a known member, or an item of its array, has the
  // wrong type; a document that is one is no object.
  bool Scalar() {
    if (depth_ == 0) return Refuse(error_code::kMalformedTunnelConfig);
    if (InMemberArray() || (depth_ == 1 && member_ != Member::kUnknown)) {
      return Refuse(error_code::kInvalidDocumentMemberType);
    }
    return true;
  }

  // Only a known array member's value may be an array, and nothing it holds may be one.
  bool Open(bool array) {
    const bool known_value = depth_ == 1 && member_ != Member::kUnknown;
    if ((known_value && !(array && IsStringArray(member_))) || InMemberArray()) {
      return Refuse(error_code::kInvalidDocumentMemberType);
    }
    ++depth_;
    return true;
  }

  bool Close() {
    --depth_;
    return true;
  }

  bool TakeProbeAddress(std::string_view text) {
    const auto address = ParseIpv4Address(text);
    if (!address) return Refuse(error_code::kInvalidTunnelProbeIp);
    platform::SocketAddress probe{};
    probe.family = platform::kAfInet;
    std::copy(address->begin(), address->end(), probe.ipv4_address().begin());
    document_.tunnel_probe_ip = probe;
    return true;
  }

  HiddenValueInput& input_;
  TunnelDocument& document_;
  int depth_ = 0;
  Member member_ = Member::kUnknown;  // the top-level member whose value is being read
  std::set<std::string, std::less<>> names_;
  std::string_view error_;
};

}  // namespace

bool TunnelDocument::complete() const {
  return !private_key.empty() && !assigned_ip.empty() && !server_public_key.empty() &&
         !endpoint.empty() && !allowed_ips.empty();
}

bool TunnelDocument::process_beta() const {
  return route_mode == kProcessBetaMode;
}

bool ReadTunnelDocument(std::string_view text, TunnelDocument& document, std::string& error) {
  document = TunnelDocument{};
  if (text.size() > protocol::kMaxPayloadLength) {
    error = error_code::kTunnelConfigTooLarge;
    return false;
  }
  // Nothing at all names no value: incomplete rather than malformed.
  if (text.empty()) {
    error = error_code::kInvalidTunnelConfig;
    return false;
  }
  HiddenValueInput input(text);
  DocumentReader reader(input, document);
  // Strict: one value and nothing after it. Parse errors reach the reader, never as exceptions.
  if (!Json::sax_parse(input.begin(), input.end(), &reader)) {
    error = reader.error().empty() ? error_code::kMalformedTunnelConfig : reader.error();
    document = TunnelDocument{};
    return false;
  }
  return true;
}

}  // namespace quorvane::core
