// Tunnel configuration documents for tests: valid by default, every value replaceable.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::testing {

// Base64 of the bytes 0..31 and 32..63.
inline constexpr std::string_view kPrivateKey = "AAUIAtANDqtOTPzRFC1OWrPPAwXKESOQNOeeKrhjHt1=";
// Follows on from the private key's bytes without overlap, so a test that reads the finished
// buffer can tell which key landed where.
inline constexpr std::string_view kServerKey = "ICEiIyQlJicoKSorLC0uLzAxMjM0NTY3ODk6Ozw9Pj8=";
// Base64 of 31 and of 33 bytes.
inline constexpr std::string_view kShortKey = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHg==";
inline constexpr std::string_view kLongKey = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8g";

// Builds the JSON text by holding string values and string lists in two maps until Text joins
// them. Each setter returns the document itself, so calls can be chained on a temporary, as in
// Document().Set(...).ProcessBeta().
class Document {
 public:
  Document() {
    strings_ = {{"private_key", std::string(kPrivateKey)},
                {"assigned_ip", "10.8.0.2/32"},
                {"server_public_key", std::string(kServerKey)},
                {"endpoint", "203.0.113.7:443"}};
    arrays_ = {{"allowed_ips", {"10.0.0.0/8", "203.0.113.0/24"}}};
  }

  Document& Set(const std::string& key, std::string value) {
    strings_[key] = std::move(value);
    return *this;
  }
  Document& SetArray(const std::string& key, std::vector<std::string> items) {
    arrays_[key] = std::move(items);
    return *this;
  }
  // The caller need not know which kind of value a key holds: both maps are tried, and erasing an
  // absent key does nothing.
  Document& Remove(const std::string& key) {
    strings_.erase(key);
    arrays_.erase(key);
    return *this;
  }
  Document& ProcessBeta(std::vector<std::string> game_processes = {"game.exe"}) {
    Set("route_mode", "process-beta");
    return SetArray("game_processes", std::move(game_processes));
  }

  // Values go in verbatim, unescaped.
  std::string Text() const {
    std::string text = "{";
    for (const auto& [key, value] : strings_) {
      // A length above 1 means an entry already follows the brace. The array loop uses the same
      // test, so its first entry gets a comma only if a string was written before it.
      if (text.size() > 1) text += ',';
      text += '"' + key + "\":\"" + value + '"';
    }
    for (const auto& [key, items] : arrays_) {
      if (text.size() > 1) text += ',';
      text += '"' + key + "\":[";
      for (std::size_t i = 0; i < items.size(); ++i) {
        text += (i ? ",\"" : "\"") + items[i] + '"';
      }
      text += ']';
    }
    return text + "}";
  }

 private:
  std::map<std::string, std::string> strings_;
  std::map<std::string, std::vector<std::string>> arrays_;
};

}  // namespace quorvane::testing
