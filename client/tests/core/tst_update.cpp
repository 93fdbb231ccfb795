// Release check and installer download: the version rule, the silent outcomes (unsigned,
// tampered, expired), the preconditions, and the verified, atomic save of the installer over
// HTTPS into the user's own data folder.
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QNetworkReply>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include "dev_server.h"
#include "http_recorder.h"
#include "installer_hold.h"
#include "test_env.h"
#include "update_client.h"
#include "version_compare.h"

namespace {

// An upper limit, not a delay: the waits end as soon as the outcome arrives. It has to stay well
// above the slowest download that completes, the steady row of downloadPace at about one second.
constexpr int kWaitMs = 15000;

// The location depends on the application's identity at the time of the call, so the path is
// worked out anew on each use and not kept in a constant.
QString updateDirectory() {
  return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) +
         QStringLiteral("/updates");
}

// The name is the client's own and does not come from the URL: downloadPace fetches /setup.exe and
// still expects the file here.
QString installerPath() {
  return updateDirectory() + QStringLiteral("/Velmorante-Update-Setup.exe");
}

// A missing or unreadable file reads as empty, so comparing the result with expected non-empty
// contents fails for it too.
QByteArray readFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

}  // namespace

// The HTTPS server, its certificate and the installer bytes are made once in initTestCase and
// shared by the tests, while init clears the update folder before each one. The API base is shared
// as well: a test that checks for a release sets it first, and the download tests pass full URLs
// and do not depend on it.
class UpdateTest : public QObject {
  Q_OBJECT

 private:
  // Declared before the server and therefore destroyed after it, so the certificate, key and
  // installer files outlast the process that was started with them.
  QTemporaryDir workDir;
  TestCertificate certificate;
  QByteArray installer;  // what the back end serves
  QString installerDigest;
  DevServer httpsServer;

  QUrl installerUrl() const {
    QUrl url = httpsServer.origin();
    url.setPath(QStringLiteral("/downloads/Velmorante-Update-Setup.exe"));
    return url;
  }

  // Downloads and returns the failure text, or an empty text after success.
  QString download(const QUrl& url, const QString& digest, qlonglong size) {
    UpdateClient updates;
    QSignalSpy done(&updates, &UpdateClient::UpdateDownloaded);
    QSignalSpy failed(&updates, &UpdateClient::UpdateDownloadFailed);
    // Both spies have to exist before this call, because incomplete update details are refused
    // while it is still running.
    updates.downloadUpdate(url, digest, size);
    // The condition is tested before any waiting, so an outcome raised inside the call above is
    // seen too; waiting on a spy would look for a further signal.
    if (!QTest::qWaitFor([&] { return done.count() + failed.count() > 0; }, kWaitMs))
      return QStringLiteral("(no outcome)");
    if (!failed.isEmpty()) return failed.first().first().toString();
    return done.first().first().toString() == installerPath() ? QString()
                                                              : QStringLiteral("(wrong path)");
  }

  // Hidden entries are listed as well, so a leftover temporary file shows up even if its name
  // starts with a dot.
  QStringList updateDirectoryEntries() const {
    return QDir(updateDirectory())
        .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
  }

 private slots:
  void initTestCase() {
    applyClientIdentity();
    QVERIFY(workDir.isValid());
    QString error;
    QVERIFY2(makeTestCertificate(workDir.path(), certificate, error), qPrintable(error));
    // The servers of unverifiedReleasesStaySilent and the recorder of downloadPace use this same
    // certificate, so trusting it once covers them too.
    QVERIFY(trustCertificate(certificate.certificatePath));

    // 307,217 bytes, deliberately not a round number: sent in pieces of 16 KiB it takes 18 full
    // ones and a partial last one. Random contents make a lost or repeated stretch visible.
    installer.resize(300 * 1024 + 17);
    for (char& byte : installer) byte = char(QRandomGenerator::global()->bounded(256));
    installerDigest = QString::fromLatin1(
        QCryptographicHash::hash(installer, QCryptographicHash::Sha256).toHex());
    const QString installerFile = workDir.filePath(QStringLiteral("setup.exe"));
    QVERIFY(writeFile(installerFile, installer));
    QVERIFY2(httpsServer.start({"--cert", certificate.certificatePath, "--key", certificate.keyPath,
                                "--installer-file", installerFile, "--release-version",
                                "0.6.0-beta", "--release-notes", "新功能", "--release-mandatory"}),
             qPrintable(httpsServer.errorText()));
  }

  // Each test starts without an update folder, so those that need an earlier installer have to
  // create the folder themselves. This also clears the directory that installerThatCannotBeSaved
  // leaves under the installer's name.
  void init() { QDir(updateDirectory()).removeRecursively(); }

  void versionComparison_data() {
    QTest::addColumn<QString>("release");
    QTest::addColumn<bool>("newer");
    QTest::newRow("0.5.2") << "0.5.2" << true;
    QTest::newRow("0.5.1") << "0.5.1" << false;
    QTest::newRow("0.5.0") << "0.5.0" << false;
    // When all shared parts are equal, the version with more parts is newer; a missing part is not
    // taken as 0.
    QTest::newRow("0.5.1.0: longer wins") << "0.5.1.0" << true;
    QTest::newRow("0.6.0-beta") << "0.6.0-beta" << true;
    QTest::newRow("0.5.1-beta.2 reads 0.5.1.2") << "0.5.1-beta.2" << true;
    // The suffix adds no number, so this reads as 0.5.1, which equals the installed version and is
    // not newer.
    QTest::newRow("0.5.1-alpha") << "0.5.1-alpha" << false;
    QTest::newRow("v0.6.0") << "v0.6.0" << false;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("leading space") << " 0.6.0" << false;
    // As numbers 10 is above 5; compared as text, "10" would sort before "5".
    QTest::newRow("numeric, not textual") << "0.10.0" << true;
    QTest::newRow("other suffix ignored") << "0.5.1-rc1" << false;
    QTest::newRow("suffix after newer") << "0.5.2-rc1" << true;
    QTest::newRow("trailing dot") << "0.5." << false;
    // The first part decides, 1 against 0, although the version has fewer parts than the installed
    // one.
    QTest::newRow("1") << "1" << true;
  }

  void versionComparison() {
    QFETCH(QString, release);
    QFETCH(bool, newer);
    QCOMPARE(isNewerVersion(release, QStringLiteral("0.5.1")), newer);
  }

  void newerReleaseIsOffered() {
    setApiBase(httpsServer.origin());
    UpdateClient updates;
    QSignalSpy offered(&updates, &UpdateClient::UpdateAvailable);
    updates.checkForUpdate();
    QVERIFY(offered.wait(kWaitMs));
    const QList<QVariant> offer = offered.first();
    QCOMPARE(offer.at(0).toString(), QStringLiteral("0.6.0-beta"));  // suffix kept for display
    QCOMPARE(offer.at(1).toUrl(), installerUrl());
    QCOMPARE(offer.at(2).toString(), QStringLiteral("新功能"));
    QCOMPARE(offer.at(3).toBool(), true);
    QCOMPARE(offer.at(4).toString(), installerDigest);
    QCOMPARE(offer.at(5).toLongLong(), qlonglong(installer.size()));

    // The offer, taken as it is, downloads and verifies.
    QSignalSpy done(&updates, &UpdateClient::UpdateDownloaded);
    // The same client object is used on purpose: it keeps the checked file that
    // takeVerifiedInstaller hands out below.
    updates.downloadUpdate(offer.at(1).toUrl(), offer.at(4).toString(), offer.at(5).toLongLong());
    QVERIFY(done.wait(kWaitMs));
    QCOMPARE(readFile(installerPath()), installer);

    // The checked file is handed on once, still held, and only under the name it was saved as.
    QVERIFY(!updates.takeVerifiedInstaller(installerPath() + QStringLiteral(".other")));
    const std::unique_ptr<InstallerHold> hold = updates.takeVerifiedInstaller(installerPath());
    QVERIFY(hold);
    QCOMPARE(hold->sha256Hex(), installerDigest.toLatin1());
    QVERIFY(!updates.takeVerifiedInstaller(installerPath()));
  }

  void releaseCheckStaysSilent_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    // Builds a minimal release document, so the rows that use it differ in version or status and
    // in nothing else.
    const auto release = [](const char* version) {
      return QByteArray("{\"download_url\":\"https://x/y\",\"size_bytes\":1,\"version\":\"") +
             version + "\"}";
    };
    QTest::newRow("same version") << 200 << release("0.5.1");
    QTest::newRow("older") << 200 << release("0.5.0");
    QTest::newRow("letter first") << 200 << release("v0.6.0");
    QTest::newRow("no version") << 200 << QByteArray(R"({"mandatory":true})");
    QTest::newRow("not JSON") << 200 << QByteArray("0.9.0");
    QTest::newRow("newer but 404") << 404 << release("0.9.0");
  }

  void releaseCheckStaysSilent() {
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    HttpRecorder recorder;
    recorder.setReply({status, body});
    setApiBase(recorder.origin());
    UpdateClient updates;
    QSignalSpy offered(&updates, &UpdateClient::UpdateAvailable);
    FailureSpy failed(updates);
    // A silent outcome has no signal of its own to wait for, so the end of the network request
    // stands in for it. Without this wait the counts below would be zero before any answer had
    // come.
    QSignalSpy finished(networkOf(updates), &QNetworkAccessManager::finished);
    updates.checkForUpdate();
    QVERIFY(finished.wait(kWaitMs));
    QCOMPARE(offered.count(), 0);
    QCOMPARE(failed.count(), 0);
  }

  // A newer release the back end serves without a valid, current signature is not offered, and
  // the log says why.
  void unverifiedReleasesStaySilent_data() {
    // The server announces 0.9.0 in every row, which is newer, so the version cannot be what keeps
    // the release from being offered.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("logged");
    QTest::newRow("unsigned") << QStringList{"--release-signature", "unsigned"}
                              << "no update: the document is not signed";
    QTest::newRow("tampered") << QStringList{"--release-signature", "tampered"}
                              << "no update: the signature does not verify";
    QTest::newRow("expired") << QStringList{"--release-expired"}
                             << "no update: the release document expired";
    // Without a size there is nothing the back end could sign.
    QTest::newRow("no size") << QStringList{"--announce-size", "omit"}
                             << "no update: the document is not signed";
  }

  void unverifiedReleasesStaySilent() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, logged);
    DevServer server;
    QVERIFY2(server.start(QStringList{"--cert", certificate.certificatePath, "--key",
                                      certificate.keyPath, "--release-version", "0.9.0"} +
                          arguments),
             qPrintable(server.errorText()));
    setApiBase(server.origin());
    UpdateClient updates;
    QSignalSpy offered(&updates, &UpdateClient::UpdateAvailable);
    QSignalSpy finished(networkOf(updates), &QNetworkAccessManager::finished);
    // Has to be set before the check starts. Qt Test fails the function if the expected message
    // does not appear, so this line is the check of the logged reason. Escaping makes the text
    // match literally, anywhere in the message.
    QTest::ignoreMessage(QtInfoMsg, QRegularExpression(QRegularExpression::escape(logged)));
    updates.checkForUpdate();
    QVERIFY(finished.wait(kWaitMs));
    QCOMPARE(offered.count(), 0);
  }

  void downloadPreconditions_data() {
    QTest::addColumn<QUrl>("url");
    QTest::addColumn<QString>("digest");
    QTest::addColumn<qlonglong>("size");
    // Valid in length, 64 hex digits for SHA-256, so each row breaks one condition and leaves the
    // others intact.
    const QString digest(64, 'a');
    QTest::newRow("http") << QUrl("http://127.0.0.1:9/setup.exe") << digest << qlonglong(10);
    QTest::newRow("no URL") << QUrl() << digest << qlonglong(10);
    QTest::newRow("invalid URL") << QUrl("https://exa mple.com/x", QUrl::StrictMode) << digest
                                 << qlonglong(10);
    // 63 here and 65 in the next row enclose the one accepted length.
    QTest::newRow("digest of 63") << QUrl("https://127.0.0.1:9/s") << QString(63, 'a')
                                  << qlonglong(10);
    QTest::newRow("digest of 65") << QUrl("https://127.0.0.1:9/s") << QString(65, 'a')
                                  << qlonglong(10);
    QTest::newRow("size 0") << QUrl("https://127.0.0.1:9/s") << digest << qlonglong(0);
    QTest::newRow("size -1") << QUrl("https://127.0.0.1:9/s") << digest << qlonglong(-1);
  }

  void downloadPreconditions() {
    QFETCH(QUrl, url);
    QFETCH(QString, digest);
    QFETCH(qlonglong, size);
    UpdateClient updates;
    QSignalSpy failed(&updates, &UpdateClient::UpdateDownloadFailed);
    updates.downloadUpdate(url, digest, size);
    QCOMPARE(failed.count(), 1);  // before the call returned
    QCOMPARE(failed.first().first().toString(), QStringLiteral("更新信息不完整"));
    QVERIFY(updates.findChildren<QNetworkReply*>().isEmpty());  // nothing was sent
  }

  // The download's bounds follow its progress: a steady download outlives any one stretch and
  // completes; one that trickles, or that outlasts the ceiling however steady, ends with a text
  // and leaves the earlier file alone.
  void downloadPace_data() {
    QTest::addColumn<int>("pieceBytes");  // every 50 ms
    QTest::addColumn<int>("ceilingMs");
    QTest::addColumn<QString>("message");  // empty: completes
    // 16 KiB every 50 ms brings the 307,217 bytes in 19 pieces, about 950 ms. That is longer than
    // one stretch of 500 ms, so it completes only if the bound is renewed as data arrives.
    QTest::newRow("steady, longer than a stretch") << 16 * 1024 << 20000 << QString();
    // One byte every 50 ms is about 10 bytes in a stretch, far below the 32 KiB required.
    QTest::newRow("a trickle") << 1 << 20000
                               << QStringLiteral("更新下载失败：下载速度过慢，请检查网络后重试");
    // After 400 ms about 8 of the 19 pieces have come. The pace is the same as in the first row,
    // so it is the ceiling that ends this one.
    QTest::newRow("past the ceiling")
        << 16 * 1024 << 400 << QStringLiteral("更新下载失败：下载时间过长，请检查网络后重试");
  }
  void downloadPace() {
    QFETCH(int, pieceBytes);
    QFETCH(int, ceilingMs);
    QFETCH(QString, message);
    // The recorder needs the certificate here because a plain http URL would be refused before
    // anything was sent.
    HttpRecorder server(certificate.certificatePath, certificate.keyPath);
    server.setReply({200, installer, "application/octet-stream", {}});
    server.drip(std::chrono::milliseconds(50), pieceBytes);
    QVERIFY(QDir().mkpath(updateDirectory()));
    QVERIFY(writeFile(installerPath(), "earlier installer"));

    UpdateClient updates;
    RequestTimeLimits limits;
    limits.downloadStretch = std::chrono::milliseconds(500);
    limits.downloadStretchBytes = 32 * 1024;  // the steady row brings that in 100 ms
    limits.downloadCeiling = std::chrono::milliseconds(ceilingMs);
    // The limits have to be in place before the download starts; the shortened values let the slow
    // rows end well within the test's own wait.
    updates.connection()->setTimeLimits(limits);
    QSignalSpy done(&updates, &UpdateClient::UpdateDownloaded);
    QSignalSpy failed(&updates, &UpdateClient::UpdateDownloadFailed);
    QUrl url = server.origin();
    url.setPath(QStringLiteral("/setup.exe"));
    updates.downloadUpdate(url, installerDigest, installer.size());
    QVERIFY(QTest::qWaitFor([&] { return done.count() + failed.count() > 0; }, kWaitMs));
    if (message.isEmpty()) {
      QCOMPARE(failed.count(), 0);
      QCOMPARE(readFile(installerPath()), installer);
    } else {
      QCOMPARE(failed.first().first().toString(), message);
      QCOMPARE(readFile(installerPath()), QByteArray("earlier installer"));
    }
  }

  void upperCaseDigestVerifies() {
    UpdateClient updates;
    QSignalSpy progress(&updates, &UpdateClient::UpdateDownloadProgress);
    QSignalSpy done(&updates, &UpdateClient::UpdateDownloaded);
    // toHex gives lower case, so the upper-case form checks that digests are compared without
    // regard to case.
    updates.downloadUpdate(installerUrl(), installerDigest.toUpper(), installer.size());
    QVERIFY(done.wait(kWaitMs));
    QCOMPARE(done.first().first().toString(), installerPath());
    QCOMPARE(readFile(installerPath()), installer);
    QVERIFY(!progress.isEmpty());
    // The last progress signal has to report the full size both as received and as total, so that
    // a progress display ends at 100 %.
    QCOMPARE(progress.last().at(0).toLongLong(), qlonglong(installer.size()));
    QCOMPARE(progress.last().at(1).toLongLong(), qlonglong(installer.size()));
  }

  void refusedDownloadsWriteNothing_data() {
    QTest::addColumn<QString>("path");
    // Added to the announced size, not to the body: +1 makes the served file one byte too short,
    // -1 one byte too long.
    QTest::addColumn<int>("sizeDelta");
    QTest::addColumn<bool>("wrongDigest");
    QTest::addColumn<QString>("message");
    const QString path = QStringLiteral("/downloads/Velmorante-Update-Setup.exe");
    // A body one byte short of the announced size; the failure carries the network layer's text.
    QTest::newRow("one byte short") << path << 1 << false << QStringLiteral("更新下载失败：");
    // Longer than announced: the transfer is abandoned as soon as it passes the size.
    QTest::newRow("one byte long")
        << path << -1 << false << QStringLiteral("更新下载失败：文件大小与发布信息不符");
    // Leaves an announced size of 17 bytes (307,217 - 307,200), so the limit is passed almost at
    // the start of the transfer.
    QTest::newRow("far longer") << path << -(300 * 1024) << false
                                << QStringLiteral("更新下载失败：文件大小与发布信息不符");
    QTest::newRow("not found") << QStringLiteral("/missing") << 0 << false
                               << QStringLiteral("更新下载失败：");
    QTest::newRow("digest mismatch")
        << path << 0 << true << QStringLiteral("更新文件校验失败，已停止安装");
  }

  void refusedDownloadsWriteNothing() {
    QFETCH(QString, path);
    QFETCH(int, sizeDelta);
    QFETCH(bool, wrongDigest);
    QFETCH(QString, message);
    QVERIFY(QDir().mkpath(updateDirectory()));
    QVERIFY(writeFile(installerPath(), "earlier installer"));

    QUrl url = httpsServer.origin();
    url.setPath(path);
    QString digest = installerDigest;
    // Swaps one hex digit for a different one. The digest keeps its 64 digits and passes the
    // precondition, so the mismatch is found after the download and not before it.
    if (wrongDigest) digest[0] = digest[0] == QLatin1Char('0') ? '1' : '0';
    const QString failure = download(url, digest, installer.size() + sizeDelta);
    QVERIFY2(failure.startsWith(message), qPrintable(failure));
    // An expected text ending in the full-width colon is just the prefix; the reason from the
    // network layer has to follow it.
    if (message.endsWith(QStringLiteral("："))) QVERIFY(failure.size() > message.size());
    QCOMPARE(readFile(installerPath()), QByteArray("earlier installer"));
    // Only the earlier installer may be left: a refused download must also clear away what it had
    // written so far.
    QCOMPARE(updateDirectoryEntries(), QStringList{QStringLiteral("Velmorante-Update-Setup.exe")});
  }

  void successfulDownloadReplacesTheEarlierFile() {
    QVERIFY(QDir().mkpath(updateDirectory()));
    QVERIFY(writeFile(installerPath(), "earlier installer"));
    QCOMPARE(download(installerUrl(), installerDigest, installer.size()), QString());
    QCOMPARE(readFile(installerPath()), installer);
    // Written beside the target and renamed: no temporary file is left behind.
    QCOMPARE(updateDirectoryEntries(), QStringList{QStringLiteral("Velmorante-Update-Setup.exe")});
  }

  // An installer that was started is deleted at the next start, not before; one only downloaded
  // (the user said "later") stays.
  void startedInstallerIsDeletedAtTheNextStart() {
    QVERIFY(QDir().mkpath(updateDirectory()));
    QVERIFY(writeFile(installerPath(), "installer"));
    // Nothing has been remembered as started yet, so this call must leave the file alone.
    UpdateClient::removeStartedInstaller();
    QVERIFY(QFile::exists(installerPath()));
    UpdateClient::rememberStartedInstaller();
    QVERIFY(QFile::exists(installerPath()));
    UpdateClient::removeStartedInstaller();
    QVERIFY(!QFile::exists(installerPath()));
    // The new file has the same path as the deleted one. If the deletion had left the mark in
    // place, the next call would remove this file too.
    QVERIFY(writeFile(installerPath(), "the next download"));
    UpdateClient::removeStartedInstaller();  // the earlier one's deletion is done
    QVERIFY(QFile::exists(installerPath()));
  }

  void directoryThatCannotBeCreated() {
    // Creates just the parent, so that the next line can put a plain file where the update folder
    // should go.
    QVERIFY(QDir().mkpath(QFileInfo(updateDirectory()).path()));
    QVERIFY(writeFile(updateDirectory(), "a file in the way"));
    QCOMPARE(download(installerUrl(), installerDigest, installer.size()),
             QStringLiteral("无法创建更新临时目录"));
    // init clears a directory, not a file standing in its place; left here, it would keep later
    // tests from creating the folder.
    QFile::remove(updateDirectory());
  }

  void installerThatCannotBeSaved() {
    // The folder itself can be written to and the download verifies, so the failure comes from the
    // last step, putting the file under its final name.
    QVERIFY(QDir().mkpath(installerPath()));  // a directory where the file belongs
    QCOMPARE(download(installerUrl(), installerDigest, installer.size()),
             QStringLiteral("无法保存更新安装程序"));
    // The obstacle must still be there: a failed save does not delete what occupies the target
    // path.
    QVERIFY(QFileInfo(installerPath()).isDir());
  }
};

QTEST_GUILESS_MAIN(UpdateTest)
#include "tst_update.moc"
