/*
 * Turns the argument list into one Options value in a single left-to-right pass. A flag either
 * sets a field by itself or takes the next argument through a local helper, and checked values are
 * tested on the spot. The first problem ends the pass with a message in `error` and no options, so
 * the caller never gets a half-filled result. The rule that ties two flags together waits until
 * the loop is done, because they may come in either order.
 */
#include "options.h"

#include <arpa/inet.h>

#include <charconv>

#include "wireguard_key.h"

namespace devserver {

// A namespace-scope const is private to its source file unless declared extern first; the
// declaration in options.h is what lets other files link to this one.
const char* const kUsage =
    "usage: devserver [--port N] [--data FILE] [--cert FILE --key FILE]\n"
    "                 [--release-version V] [--release-notes TEXT] [--release-mandatory]\n"
    "                 [--installer-file FILE] [--announce-size N|omit]\n"
    "                 [--announce-sha256 HEX|omit] [--download-url URL]\n"
    "                 [--node-endpoint HOST:PORT] [--node-public-key BASE64]\n"
    "                 [--node-tunnel-ip A.B.C.D|omit]\n"
    "                 [--release-signature signed|unsigned|tampered] [--release-expired]\n"
    "                 [--release-key FILE]\n"
    "                 [--node-wireguard-socket PATH] [--record-requests FILE]\n"
    "                 [--confirm-within-s N] [--session-answer-delay-ms N]\n"
    "       devserver --hash-password   (reads a password on stdin)\n"
    "       devserver --sign-release KEYFILE   (reads a release document on stdin)\n"
    "       devserver --release-public-key KEYFILE\n";

namespace {

// Reads the whole text as a T. from_chars skips no blanks, accepts no plus sign and ignores the
// locale; empty text and numbers too large for T come back as errors.
template <typename T>
bool ParseNumber(const std::string& text, T& out) {
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, out);
  // Both tests are needed: "80x" yields 80 without an error, but ptr stops at the x, short of end.
  return ec == std::errc() && ptr == end;
}

}  // namespace

// A repeated flag overwrites the earlier value. `error` is not cleared on success, so judge by the
// result and not by the text.
std::optional<Options> ParseOptions(const std::vector<std::string>& args, std::string& error) {
  Options options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& flag = args[i];
    // Captures i by reference, so taking a value also makes the loop skip it. The argument is
    // taken even if it begins with a dash, which is how "-1" reaches its range check.
    const auto value = [&](std::string& out) {
      if (i + 1 >= args.size()) {
        error = flag + " needs a value";
        return false;
      }
      out = args[++i];
      return true;
    };
    std::string text;
    if (flag == "--help" || flag == "-h") {
      // Only noted here; parsing goes on, so a bad argument after it is still a usage error.
      options.help = true;
    } else if (flag == "--hash-password") {
      options.hash_password = true;
    } else if (flag == "--release-mandatory") {
      options.release_mandatory = true;
    } else if (flag == "--release-expired") {
      options.release_expired = true;
    } else if (flag == "--release-signature") {
      if (!value(text)) return std::nullopt;
      if (text == "signed") {
        options.release_signature = ReleaseSignature::Signed;
      } else if (text == "unsigned") {
        options.release_signature = ReleaseSignature::Unsigned;
      } else if (text == "tampered") {
        options.release_signature = ReleaseSignature::Tampered;
      } else {
        error = "--release-signature needs signed, unsigned or tampered";
        return std::nullopt;
      }
    } else if (flag == "--release-key") {
      if (!value(options.release_key_path)) return std::nullopt;
    } else if (flag == "--sign-release") {
      if (!value(options.sign_release_key)) return std::nullopt;
    } else if (flag == "--release-public-key") {
      if (!value(options.public_key_of)) return std::nullopt;
    } else if (flag == "--port") {
      if (!value(text)) return std::nullopt;
      // Port 65536 fits an int, so the range test has to catch it. A refused number may already be
      // in the field, but the options are dropped with it.
      if (!ParseNumber(text, options.port) || options.port < 0 || options.port > 65535) {
        error = "--port needs a number from 0 to 65535";
        return std::nullopt;
      }
    } else if (flag == "--data") {
      if (!value(options.data_path)) return std::nullopt;
    } else if (flag == "--cert") {
      if (!value(options.cert_path)) return std::nullopt;
    } else if (flag == "--key") {
      if (!value(options.key_path)) return std::nullopt;
    } else if (flag == "--release-version") {
      if (!value(text)) return std::nullopt;
      // Goes through `text` because the field is optional; once assigned, even an empty argument
      // counts as given.
      options.release_version = text;
    } else if (flag == "--release-notes") {
      if (!value(text)) return std::nullopt;
      options.release_notes = text;
    } else if (flag == "--installer-file") {
      if (!value(options.installer_file)) return std::nullopt;
    } else if (flag == "--announce-size") {
      if (!value(text)) return std::nullopt;
      // The mode changes only once the text is understood, so Given goes with a parsed value.
      if (text == "omit") {
        options.announce_size.mode = Announced<int64_t>::Mode::Omitted;
      } else if (ParseNumber(text, options.announce_size.value)) {
        options.announce_size.mode = Announced<int64_t>::Mode::Given;
      } else {
        error = "--announce-size needs a number or omit";
        return std::nullopt;
      }
    } else if (flag == "--announce-sha256") {
      if (!value(text)) return std::nullopt;
      // Text other than "omit" is kept verbatim with no check for hex. Readers must look at the
      // mode first, since "omit" is stored as the value too.
      options.announce_sha256.mode = text == "omit" ? Announced<std::string>::Mode::Omitted
                                                    : Announced<std::string>::Mode::Given;
      options.announce_sha256.value = text;
    } else if (flag == "--download-url") {
      if (!value(options.download_url)) return std::nullopt;
    } else if (flag == "--node-wireguard-socket") {
      if (!value(options.node_wireguard_socket)) return std::nullopt;
    } else if (flag == "--record-requests") {
      if (!value(options.record_requests)) return std::nullopt;
    } else if (flag == "--confirm-within-s") {
      if (!value(text)) return std::nullopt;
      // At least one second, at most a day; "2m" already fails in ParseNumber.
      if (!ParseNumber(text, options.confirm_within_s) || options.confirm_within_s < 1 ||
          options.confirm_within_s > 86400) {
        error = "--confirm-within-s needs a number of seconds from 1 to 86400";
        return std::nullopt;
      }
    } else if (flag == "--session-answer-delay-ms") {
      if (!value(text)) return std::nullopt;
      // Unlike the confirm limit, zero is allowed here and means no delay.
      if (!ParseNumber(text, options.session_answer_delay_ms) ||
          options.session_answer_delay_ms < 0 || options.session_answer_delay_ms > 60000) {
        error = "--session-answer-delay-ms needs a number of milliseconds from 0 to 60000";
        return std::nullopt;
      }
    } else if (flag == "--node-endpoint") {
      if (!value(options.node_endpoint)) return std::nullopt;
    } else if (flag == "--node-tunnel-ip") {
      if (!value(text)) return std::nullopt;
      if (text == "omit") {
        options.node_tunnel_ip.mode = Announced<std::string>::Mode::Omitted;
      } else {
        in_addr address{};
        // inet_pton wants all four decimal parts, so "10.77.0" is refused, as are host names and
        // IPv6. The parsed address is only a check; the text itself is kept.
        if (inet_pton(AF_INET, text.c_str(), &address) != 1) {
          error = "--node-tunnel-ip needs an IPv4 address or omit";
          return std::nullopt;
        }
        options.node_tunnel_ip = {Announced<std::string>::Mode::Given, text};
      }
    } else if (flag == "--node-public-key") {
      if (!value(options.node_public_key)) return std::nullopt;
      if (!IsWireGuardKey(options.node_public_key)) {
        error = "--node-public-key needs Base64 of 32 bytes";
        return std::nullopt;
      }
    } else {
      // Values without a flag end up here, and so does the "--port=80" spelling.
      error = "unknown argument " + flag;
      return std::nullopt;
    }
  }
  // The two differ only when exactly one path is set; both or neither passes.
  if (options.cert_path.empty() != options.key_path.empty()) {
    error = "--cert and --key go together";
    return std::nullopt;
  }
  return options;
}

}  // namespace devserver
