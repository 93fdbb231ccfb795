/*
 * Turns a release document into an offer or a reason for refusal. verifyRelease() decodes the
 * signature, extracts the typed members, rebuilds the canonical bytes from them and tries each
 * key; only then does it look at platform, channel, expiry and version. The first check that fails
 * ends the run, so the reason names just that one. builtInReleaseKeys() supplies keys in the raw
 * form that the signature check expects.
 */
#include "release_verifier.h"

#include <sodium.h>

#include <QJsonValue>
#include <QStringList>

#include "protocol/release_signature.h"
#include "version_compare.h"

Q_LOGGING_CATEGORY(lcUpdate, "velmorante.update")

namespace protocol = quorvane::protocol;

namespace {

// Standard Base64 with padding and nothing else; libsodium's decoder, because Qt's accepts
// missing padding and stops quietly at some stray characters.
std::optional<QByteArray> decodeBase64(const QByteArray& text, std::size_t expectedBytes) {
  // The buffer has exactly the expected size, so text that decodes to more bytes makes the decoder
  // fail.
  QByteArray bytes(qsizetype(expectedBytes), '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  // Given an end pointer, the decoder stops at a character it doesn't know without reporting an
  // error. Comparing end with the end of the text catches such leftovers, and comparing the length
  // catches text that decodes to too few bytes.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), expectedBytes,
                        text.constData(), std::size_t(text.size()), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      length != expectedBytes || end != text.constData() + text.size())
    return std::nullopt;
  return bytes;
}

// The signed members as the document states them; nullopt with `reason` when one is missing or
// of the wrong type.
std::optional<protocol::SignedRelease> signedMembers(const QJsonObject& release, QString& reason) {
  protocol::SignedRelease out;
  // Returns false after setting the reason, so the chain of || below stops at the first bad member
  // and the reason describes that one.
  const auto text = [&](const char* name, std::string& target) {
    const QJsonValue value = release.value(QLatin1String(name));
    if (!value.isString()) {
      reason = QStringLiteral("\"%1\" is missing or not a string").arg(QLatin1String(name));
      return false;
    }
    target = value.toString().toStdString();
    return true;
  };
  if (!text("version", out.version) || !text("platform", out.platform) ||
      !text("channel", out.channel) || !text("download_url", out.download_url) ||
      !text("sha256", out.sha256) || !text("expires_at", out.expires_at))
    return std::nullopt;
  const QJsonValue size = release.value(QLatin1String("size_bytes"));
  constexpr qint64 kNotInteger = -1;
  // A value with a fraction, such as 12.5, can't be converted and comes back as -1, so the test
  // for negative sizes refuses it too.
  out.size_bytes = size.toInteger(kNotInteger);
  if (!size.isDouble() || out.size_bytes < 0) {
    reason = QStringLiteral("\"size_bytes\" is missing or not a whole number");
    return std::nullopt;
  }
  const QJsonValue mandatory = release.value(QLatin1String("mandatory"));
  // A member that is absent counts as false and gives the same members as an explicit false; a
  // JSON null is neither undefined nor a boolean and is refused.
  if (!mandatory.isUndefined() && !mandatory.isBool()) {
    reason = QStringLiteral("\"mandatory\" is not true or false");
    return std::nullopt;
  }
  out.mandatory = mandatory.toBool(false);
  return out;
}

bool signedByOneOf(const std::string& bytes, const QByteArray& signature,
                   const QList<QByteArray>& publicKeys) {
  for (const QByteArray& key : publicKeys) {
    // The verify function takes no key length and reads a fixed number of bytes, so a shorter key
    // would be read past its end. The signature needs no such test here because decodeBase64() has
    // fixed its length. With no keys the loop is skipped and nothing verifies.
    if (key.size() != qsizetype(protocol::kReleasePublicKeyBytes)) continue;
    if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.constData()),
                                    reinterpret_cast<const unsigned char*>(bytes.data()),
                                    bytes.size(),
                                    reinterpret_cast<const unsigned char*>(key.constData())) == 0)
      return true;
  }
  return false;
}

}  // namespace

ReleaseVerdict verifyRelease(const QJsonObject& release, const QList<QByteArray>& publicKeys,
                             const QDateTime& now, const QString& runningVersion) {
  const auto refuse = [](const QString& reason) { return ReleaseVerdict{std::nullopt, reason}; };
  // sodium_init() returns 1 when the library is already initialised, so repeated calls pass and
  // only a negative result is a failure.
  if (sodium_init() < 0) return refuse(QStringLiteral("libsodium could not be initialised"));

  // The member name is passed with its length, so it need not end in a null character.
  const QJsonValue signatureValue =
      release.value(QLatin1String(protocol::kReleaseSignatureMember.data(),
                                  qsizetype(protocol::kReleaseSignatureMember.size())));
  if (!signatureValue.isString()) return refuse(QStringLiteral("the document is not signed"));
  const std::optional<QByteArray> signature =
      decodeBase64(signatureValue.toString().toLatin1(), protocol::kReleaseSignatureBytes);
  if (!signature)
    return refuse(QStringLiteral("the signature is not Base64 of %1 bytes")
                      .arg(protocol::kReleaseSignatureBytes));
  QString reason;
  const std::optional<protocol::SignedRelease> members = signedMembers(release, reason);
  if (!members) return refuse(reason);
  // The check covers bytes rebuilt from the parsed members, not the JSON text as received, so the
  // document's member order and spacing don't affect it. A change to how signedMembers() fills the
  // struct changes what is verified.
  if (!signedByOneOf(protocol::CanonicalReleaseBytes(*members), *signature, publicKeys))
    return refuse(QStringLiteral("the signature does not verify under any release key"));

  // Signed, so these are the project's words; now whether they apply here.
  if (members->platform != kReleasePlatform || members->channel != kReleaseChannel)
    return refuse(QStringLiteral("the release is for %1 on channel %2")
                      .arg(QString::fromStdString(members->platform),
                           QString::fromStdString(members->channel)));
  const std::optional<int64_t> expiry = protocol::ParseUtcTime(members->expires_at);
  if (!expiry) return refuse(QStringLiteral("\"expires_at\" is not a UTC time"));
  // The expiry second itself already counts as expired: with an expiry of 1000, a clock at 999
  // passes and one at 1000 is refused.
  if (now.toSecsSinceEpoch() >= *expiry)
    return refuse(QStringLiteral("the release document expired at %1")
                      .arg(QString::fromStdString(members->expires_at)));
  const QString version = QString::fromStdString(members->version);
  if (!isNewerVersion(version, runningVersion))
    return refuse(QStringLiteral("%1 is not newer than %2").arg(version, runningVersion));

  ReleaseOffer offer;
  offer.version = version;
  offer.downloadUrl = QUrl(QString::fromStdString(members->download_url), QUrl::TolerantMode);
  offer.releaseNotes = release.value(QLatin1String("release_notes")).toString();
  offer.mandatory = members->mandatory;
  offer.sha256 = QString::fromStdString(members->sha256);
  offer.sizeBytes = members->size_bytes;
  // An accepted release carries an empty reason; refuse() produces the opposite pair, so callers
  // can test the offer alone.
  return {offer, QString()};
}

QList<QByteArray> builtInReleaseKeys() {
  QList<QByteArray> keys;
  // The list is separated by commas, and spaces around an entry are trimmed. An entry that doesn't
  // decode to the key length is left out; if none remain, verifyRelease() refuses every document
  // at the signature step.
  const QStringList texts =
      QStringLiteral(QUORVANE_RELEASE_PUBLIC_KEYS).split(QLatin1Char(','), Qt::SkipEmptyParts);
  for (const QString& text : texts) {
    if (const std::optional<QByteArray> key =
            decodeBase64(text.trimmed().toLatin1(), protocol::kReleasePublicKeyBytes))
      keys.append(*key);
  }
  return keys;
}
