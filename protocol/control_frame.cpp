#include "protocol/control_frame.h"

#include <cstdlib>

namespace quorvane::protocol {

std::string MakeErrorBody(std::string_view code) {
  constexpr std::string_view kPrefix = R"({"error":")";
  constexpr std::string_view kSuffix = R"("})";
  std::string out;
  out.reserve(kPrefix.size() + code.size() + kSuffix.size());
  out.append(kPrefix).append(code).append(kSuffix);
  return out;
}

std::string ControlSocketPath() {
  const char* value = std::getenv(std::string(kSocketPathVariable).c_str());
  return std::string(value != nullptr && *value != '\0' ? std::string_view(value)
                                                        : kDefaultSocketPath);
}

}  // namespace quorvane::protocol
