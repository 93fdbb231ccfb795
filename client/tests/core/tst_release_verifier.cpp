// The release verifier: a document is offered only when it is signed by a release key, names this
// platform and channel, has not expired and is newer. Every signed member changed after signing,
// and every broken signature, leaves nothing offered.
#include <sodium.h>

#include <QJsonArray>
#include <QTest>

#include "protocol/release_signature.h"
#include "release_verifier.h"

namespace {

// An Ed25519 key pair derived from a seed of one repeated byte. The same byte gives the same pair,
// so the signatures are the same on every run, and different bytes stand for different signers.
struct TestKey {
  // Both buffers get their full size here because libsodium writes through the raw pointers and
  // cannot grow them.
  QByteArray publicKey = QByteArray(crypto_sign_PUBLICKEYBYTES, '\0');
  QByteArray secretKey = QByteArray(crypto_sign_SECRETKEYBYTES, '\0');

  explicit TestKey(char seedByte) {
    const QByteArray seed(crypto_sign_SEEDBYTES, seedByte);
    crypto_sign_seed_keypair(reinterpret_cast<unsigned char*>(publicKey.data()),
                             reinterpret_cast<unsigned char*>(secretKey.data()),
                             reinterpret_cast<const unsigned char*>(seed.constData()));
  }
};

// A fixed clock, so that the expiry rows can sit exactly on the limit and one second before it
// whatever the day of the run.
const QDateTime kNow = QDateTime::fromString(QStringLiteral("2026-12-17T00:00:00Z"), Qt::ISODate);

// Acceptable in every respect to verify() once signed: newer than the running version and expiring
// thirty days after kNow. A test that changes one member therefore knows what caused the refusal.
QJsonObject unsignedRelease() {
  return QJsonObject{
      {"version", "0.6.0"},
      {"platform", "windows-x64"},
      {"channel", "stable"},
      {"download_url", "https://downloads.example.com/Velmorante-Update-Setup.exe"},
      {"sha256", QString(64, 'a')},
      {"size_bytes", 262144},
      {"mandatory", false},
      {"expires_at", "2027-01-16T00:00:00Z"},
      {"release_notes", "修复若干问题"},
  };
}

// Signs the document's members as the back end does (devserver/release_signing.cpp).
QJsonObject sign(QJsonObject release, const TestKey& key) {
  // Only these eight members go under the signature. `release_notes` is left out, which is what
  // notesMayChange() relies on.
  quorvane::protocol::SignedRelease members;
  members.version = release.value("version").toString().toStdString();
  members.platform = release.value("platform").toString().toStdString();
  members.channel = release.value("channel").toString().toStdString();
  members.download_url = release.value("download_url").toString().toStdString();
  members.sha256 = release.value("sha256").toString().toStdString();
  members.size_bytes = release.value("size_bytes").toInteger();
  members.mandatory = release.value("mandatory").toBool();
  members.expires_at = release.value("expires_at").toString().toStdString();
  // The signature covers this canonical form and not the JSON text, so signer and verifier must
  // build the same bytes from the members.
  const std::string bytes = quorvane::protocol::CanonicalReleaseBytes(members);
  QByteArray signature(crypto_sign_BYTES, '\0');
  // The length output may be null because a detached signature has a fixed size,
  // crypto_sign_BYTES.
  crypto_sign_detached(reinterpret_cast<unsigned char*>(signature.data()), nullptr,
                       reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                       reinterpret_cast<const unsigned char*>(key.secretKey.constData()));
  // 64 bytes become 88 Base64 characters ending in "=="; the rows with damaged signatures cut into
  // exactly this text.
  release.insert("signature", QString::fromLatin1(signature.toBase64()));
  return release;
}

}  // namespace

class ReleaseVerifierTest : public QObject {
  Q_OBJECT

 private:
  // verify() accepts the first two keys. `otherKey` is not on its list and signs only the "wrong
  // key" row.
  const TestKey releaseKey{'r'};
  const TestKey rotatedKey{'n'};
  const TestKey otherKey{'x'};

  // `rotatedKey` comes first in the list, so a document signed with `releaseKey` passes only if
  // the verifier goes on after a key that does not match.
  ReleaseVerdict verify(const QJsonObject& release) const {
    return verifyRelease(release, {rotatedKey.publicKey, releaseKey.publicKey}, kNow,
                         QStringLiteral("0.5.1"));
  }

 private slots:
  // sodium_init() returns 1 when the library is already set up, so only a negative result is a
  // failure.
  void initTestCase() { QVERIFY(sodium_init() >= 0); }

  void untouchedDocumentIsOffered() {
    const ReleaseVerdict verdict = verify(sign(unsignedRelease(), releaseKey));
    // Ends the test with the verifier's reason when there is no offer, before the lines below
    // dereference it.
    QVERIFY2(verdict.offer, qPrintable(verdict.reason));
    QCOMPARE(verdict.offer->version, QStringLiteral("0.6.0"));
    QCOMPARE(verdict.offer->downloadUrl,
             QUrl("https://downloads.example.com/Velmorante-Update-Setup.exe"));
    QCOMPARE(verdict.offer->releaseNotes, QStringLiteral("修复若干问题"));
    QCOMPARE(verdict.offer->mandatory, false);
    QCOMPARE(verdict.offer->sha256, QString(64, 'a'));
    QCOMPARE(verdict.offer->sizeBytes, qlonglong(262144));
    // Any of the build's keys will do: the one being rotated in as well.
    QVERIFY(verify(sign(unsignedRelease(), rotatedKey)).offer);
  }

  // Release notes are display text and not signed.
  void notesMayChange() {
    QJsonObject release = sign(unsignedRelease(), releaseKey);
    release.insert("release_notes", "其他说明");
    QVERIFY(verify(release).offer);
  }

  void nothingElseIsOffered_data() {
    QTest::addColumn<QJsonObject>("release");
    QTest::addColumn<QString>("reason");
    const QJsonObject good = sign(unsignedRelease(), releaseKey);
    // Edits a copy and keeps the old signature, which then no longer fits the members.
    const auto changed = [&](const char* member, const QJsonValue& value) {
      QJsonObject release = good;
      release.insert(QLatin1String(member), value);
      return release;
    };
    const auto without = [&](const char* member) {
      QJsonObject release = good;
      release.remove(QLatin1String(member));
      return release;
    };
    const QString notVerified = QStringLiteral("does not verify");
    // Each signed member changed after signing.
    QTest::newRow("version") << changed("version", "0.6.1") << notVerified;
    QTest::newRow("platform") << changed("platform", "windows-x86") << notVerified;
    QTest::newRow("channel") << changed("channel", "beta") << notVerified;
    QTest::newRow("download_url") << changed("download_url", "https://elsewhere.example/setup.exe")
                                  << notVerified;
    QTest::newRow("sha256") << changed("sha256", QString(64, 'b')) << notVerified;
    // The same digest in hexadecimal, but the signature covers the text as spelled, so even a
    // change of case breaks it.
    QTest::newRow("sha256 case") << changed("sha256", QString(64, 'A')) << notVerified;
    QTest::newRow("size_bytes") << changed("size_bytes", 262145) << notVerified;
    QTest::newRow("mandatory") << changed("mandatory", true) << notVerified;
    QTest::newRow("expires_at") << changed("expires_at", "2099-01-01T00:00:00Z") << notVerified;
    // Broken or missing signatures.
    const QString signature = good.value("signature").toString();
    QTest::newRow("wrong key") << sign(unsignedRelease(), otherKey) << notVerified;
    // The 84 characters left are well-formed Base64 for 63 bytes, so this reason also covers a
    // signature of the wrong length.
    QTest::newRow("truncated signature")
        << changed("signature", signature.left(signature.size() - 4)) << "not Base64";
    // Drops the "==" only. The bytes could still be recovered, but the padding is required.
    QTest::newRow("signature without padding")
        << changed("signature", signature.chopped(2)) << "not Base64";
    QTest::newRow("non-Base64 signature")
        << changed("signature", QString(signature).replace(0, 1, "*")) << "not Base64";
    // Well-formed and of the right length, so it gets past the format checks and is refused by the
    // signature check itself.
    QTest::newRow("signature of zeros")
        << changed("signature", QString::fromLatin1(QByteArray(64, '\0').toBase64()))
        << notVerified;
    QTest::newRow("signature not a string") << changed("signature", 42) << "not signed";
    QTest::newRow("no signature") << without("signature") << "not signed";
    // The reason names the member instead of a failed signature: a missing or mistyped member is
    // reported as such.
    QTest::newRow("no size") << without("size_bytes") << "size_bytes";
    QTest::newRow("size as text") << changed("size_bytes", "262144") << "size_bytes";
    QTest::newRow("no expiry") << without("expires_at") << "expires_at";
    // Signed, and still not for this program now.
    const auto signedWith = [&](const char* member, const QJsonValue& value) {
      QJsonObject release = unsignedRelease();
      release.insert(QLatin1String(member), value);
      return sign(release, releaseKey);
    };
    QTest::newRow("expired") << signedWith("expires_at", "2026-12-16T23:59:59Z") << "expired";
    // Equal to kNow already counts as expired; the expiry must lie strictly later.
    QTest::newRow("expiring now") << signedWith("expires_at", "2026-12-17T00:00:00Z") << "expired";
    // This instant is still weeks ahead of kNow, so it is the offset notation that is refused, not
    // the time.
    QTest::newRow("expiry not UTC")
        << signedWith("expires_at", "2027-01-16T00:00:00+08:00") << "not a UTC time";
    QTest::newRow("older version") << signedWith("version", "0.5.0") << "not newer";
    QTest::newRow("same version") << signedWith("version", "0.5.1") << "not newer";
    QTest::newRow("other platform") << signedWith("platform", "linux-x64") << "linux-x64";
    QTest::newRow("other channel") << signedWith("channel", "beta") << "beta";
  }

  void nothingElseIsOffered() {
    QFETCH(QJsonObject, release);
    QFETCH(QString, reason);
    const ReleaseVerdict verdict = verify(release);
    QVERIFY(!verdict.offer);
    // Checking the reason too keeps a row from passing because the document was refused for some
    // other cause.
    QVERIFY2(verdict.reason.contains(reason), qPrintable(verdict.reason));
  }

  void noKeysNoOffer() {
    // With no keys to check against, a properly signed document must be refused, not let through
    // unchecked.
    QVERIFY(!verifyRelease(sign(unsignedRelease(), releaseKey), {}, kNow, "0.5.1").offer);
  }

  // The keys the build was configured with (by default the development back end's) are the
  // ones the client carries.
  void buildCarriesTheConfiguredKeys() {
    const QByteArray configured = QByteArray::fromBase64(QUORVANE_TEST_FIRST_RELEASE_KEY);
    // An Ed25519 public key has 32 bytes. fromBase64() skips invalid characters by default, so a
    // damaged setting may show only in the length.
    QCOMPARE(configured.size(), 32);
    QVERIFY(builtInReleaseKeys().contains(configured));
  }
};

QTEST_GUILESS_MAIN(ReleaseVerifierTest)
#include "tst_release_verifier.moc"
