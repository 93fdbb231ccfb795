#include "protocol/control_frame.h"

namespace quorvane::protocol {

std::string MakeErrorBody(std::string_view code) {
  constexpr std::string_view kPrefix = R"({"error":")";
  constexpr std::string_view kSuffix = R"("})";
  std::string out;
  out.reserve(kPrefix.size() + code.size() + kSuffix.size());
  out.append(kPrefix).append(code).append(kSuffix);
  return out;
}

}  // namespace quorvane::protocol
