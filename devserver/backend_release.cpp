// The release document and the installer download.
#include "backend.h"
#include "crypto.h"

namespace devserver {

Reply Backend::LatestRelease(const std::string& channel, const std::string& platform) const {
  const Release& release = offer_.release;
  if (channel != release.channel || platform != release.platform)
    return Reply::Message(404, "没有适用于该平台的版本");

  nlohmann::json document = {
      {"version", release.version},
      {"download_url", offer_.download_url},
      {"release_notes", release.release_notes},
      {"mandatory", release.mandatory},
      {"channel", release.channel},
      {"platform", release.platform},
      {"expires_at", offer_.expires_at},
  };
  // Announced values may deliberately differ from the installer, to exercise the client's checks.
  switch (offer_.size.mode) {
    case Announced<int64_t>::Mode::Actual:
      document["size_bytes"] = static_cast<int64_t>(offer_.installer.size());
      break;
    case Announced<int64_t>::Mode::Given:
      document["size_bytes"] = offer_.size.value;
      break;
    case Announced<int64_t>::Mode::Omitted:
      break;
  }
  switch (offer_.sha256.mode) {
    case Announced<std::string>::Mode::Actual:
      document["sha256"] = Sha256Hex(offer_.installer);
      break;
    case Announced<std::string>::Mode::Given:
      document["sha256"] = offer_.sha256.value;
      break;
    case Announced<std::string>::Mode::Omitted:
      break;
  }
  SignAsAsked(document);
  return Reply::Json(200, document);
}

void Backend::SignAsAsked(nlohmann::json& document) const {
  if (offer_.signature == ReleaseSignature::Unsigned || !offer_.signing_key) return;
  // A document that misses a signed member (announced as omitted) goes out unsigned: there is
  // nothing the client could verify.
  std::string error;
  if (!SignReleaseDocument(document, *offer_.signing_key, error)) return;
  // A forger who cannot sign changes what runs after the fact; the address, and the path stays,
  // so a client that fell for it would still be seen fetching the installer.
  if (offer_.signature == ReleaseSignature::Tampered)
    document["download_url"] = offer_.download_url + "?tampered";
}

Reply Backend::Installer() const {
  Reply reply;
  reply.bytes = offer_.installer;
  reply.content_type = "application/octet-stream";
  return reply;
}

}  // namespace devserver
