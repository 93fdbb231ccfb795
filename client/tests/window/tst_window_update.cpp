// The update prompts: the release offer (signed releases only), the download's progress and
// failure, the install prompt, and the install that ends the acceleration before it starts.
#include <QAbstractButton>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "acceleration_workflow.h"
#include "protocol/control_frame.h"
#include "update_client.h"
#include "window_harness.h"

namespace {

// The offered rows look for this path as a successful GET, the refused rows as a bare substring,
// so there even a failed request for the installer would be noticed.
constexpr char kDownloadPath[] = "/downloads/Velmorante-Update-Setup.exe";

// A file that cannot be opened reads as an empty string, so a wait that polls a request record
// before it exists finds no match yet and goes on.
QString readText(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Texts come in the order of box->buttons(). Tests compare the whole list, so an extra, missing or
// reordered button fails them.
QStringList buttonTexts(QMessageBox* box) {
  QStringList texts;
  for (QAbstractButton* button : box->buttons()) texts.append(button->text());
  return texts;
}

}  // namespace

// Each test queues its replies to the message boxes, opens a window against a development back end
// started with chosen arguments, or emits the updater's signals directly, and then checks the
// boxes seen, the status line and the recorded requests.
class WindowUpdateTest : public QObject {
  Q_OBJECT

 private:
  // Null between tests: a test builds its own harness, and cleanup() destroys it.
  std::unique_ptr<WindowHarness> h;
  // Lives as long as the test object and also holds the request records, installer scripts and
  // marker file, so tests need distinct file names here.
  QTemporaryDir certificateDir;
  TestCertificate certificate;

  // Returns false without opening a window when the harness is not ready, so call it inside
  // QVERIFY. The window checks for updates by itself, so replies to a start-up offer must be
  // queued before this call.
  bool openWith(const QStringList& devserverArguments) {
    h = std::make_unique<WindowHarness>(devserverArguments);
    if (!h->ready()) return false;
    h->openWindow();
    return true;
  }

 private slots:
  void initTestCase() {
    QString error;
    QVERIFY2(makeTestCertificate(certificateDir.path(), certificate, error), qPrintable(error));
    // Runs after the certificate has been made, because it needs the path. A failure in
    // initTestCase() makes Qt Test skip the test functions.
    QVERIFY(trustCertificate(certificate.certificatePath));
  }

  // Qt Test also calls this after a test that returned early from a failed check, so no window or
  // back end reaches the next test.
  void cleanup() { h.reset(); }

  // Over HTTPS, so that an offer taken would really be downloaded: only a signed, current, newer
  // release is offered, and only then is the installer ever asked for.
  void onlySignedReleasesAreOffered_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("offered");
    // No extra arguments: the back end's release is signed and current by default, and each other
    // row spoils one property.
    QTest::newRow("signed") << QStringList{} << true;
    QTest::newRow("unsigned") << QStringList{"--release-signature", "unsigned"} << false;
    QTest::newRow("tampered") << QStringList{"--release-signature", "tampered"} << false;
    QTest::newRow("expired") << QStringList{"--release-expired"} << false;
  }
  void onlySignedReleasesAreOffered() {
    QFETCH(QStringList, arguments);
    QFETCH(bool, offered);
    // The row's tag is part of the name, for example requests-signed.txt. With one shared file,
    // the download recorded by the "signed" row would fail the rows that expect none.
    const QString record =
        certificateDir.filePath(QStringLiteral("requests-%1.txt").arg(QTest::currentDataTag()));
    // The first reply takes the offer, the second declines the installation so that the program
    // keeps running. In the refused rows both stay unused.
    ModalAnswers answers;
    answers.then([](QMessageBox* box) { ModalAnswers::click(box, QStringLiteral("下载并升级")); })
        .then([](QMessageBox* box) { box->button(QMessageBox::No)->click(); });
    QVERIFY(
        openWith(QStringList{"--cert", certificate.certificatePath, "--key", certificate.keyPath,
                             "--release-version", "0.6.0", "--record-requests", record} +
                 arguments));
    const QString check = QStringLiteral("GET /api/v1/client/releases/latest 200");
    // Waiting for the answered check shows that a missing prompt means the release was turned
    // down, not that nobody had asked yet.
    QVERIFY(h->waitFor([&] { return readText(record).contains(check); }));
    if (offered) {
      QVERIFY(h->waitFor([&] { return answers.pending() == 0; }));
      QCOMPARE(answers.seen.value(0), (QStringList{"发现新版本", "Velmorante 0.6.0 已发布"}));
      QCOMPARE(answers.seen.value(1).value(0), QStringLiteral("安装更新"));
      QVERIFY(readText(record).contains(QStringLiteral("GET %1 200").arg(kDownloadPath)));
    } else {
      // A refused release gives no sign to wait for, so a wrong prompt gets half a second to
      // appear.
      QTest::qWait(500);
      QVERIFY(answers.seen.isEmpty());
      QVERIFY(!readText(record).contains(QLatin1String(kDownloadPath)));
    }
  }

  void mandatoryReleaseOffersOnlyTheDownload_data() {
    // Both rows expect the same two boxes: closing the offer of a mandatory release goes on to the
    // download just as the button does.
    QTest::addColumn<bool>("closeInstead");
    QTest::newRow("download chosen") << false;
    QTest::newRow("box closed") << true;
  }
  void mandatoryReleaseOffersOnlyTheDownload() {
    QFETCH(bool, closeInstead);
    QStringList buttons;
    QString notes;
    ModalAnswers answers;
    answers
        .then([&](QMessageBox* box) {
          // Copied while the box is open, because the checks run after it has been answered and
          // may be gone.
          buttons = buttonTexts(box);
          notes = box->informativeText();
          if (closeInstead)
            box->close();
          else
            ModalAnswers::click(box, QStringLiteral("下载并升级"));
        })
        .then([](QMessageBox* box) { box->button(QMessageBox::Ok)->click(); });
    // The development back end announces its own http address: the download refuses it.
    QVERIFY(openWith({"--release-version", "0.6.0-beta", "--release-mandatory", "--release-notes",
                      "修复若干问题"}));
    QVERIFY(h->waitFor([&] { return answers.pending() == 0; }));
    // A single entry: a mandatory release has no button to put it off.
    QCOMPARE(buttons, QStringList{"下载并升级"});
    QCOMPARE(notes, QStringLiteral("修复若干问题"));
    QCOMPARE(answers.seen.value(0), (QStringList{"发现新版本", "Velmorante 0.6.0-beta 已发布"}));
    QCOMPARE(answers.seen.value(1), (QStringList{"更新失败", "更新信息不完整"}));
    // The status line says it too, unless the service's start-up answer, which races with these
    // prompts, came after it.
    QVERIFY2(h->statusText() == QStringLiteral("更新信息不完整") ||
                 h->statusText() == QStringLiteral("当前未加速"),
             qPrintable(h->statusText()));
  }

  void optionalReleaseCanWait_data() {
    QTest::addColumn<bool>("closeInstead");
    QTest::newRow("remind me later") << false;
    QTest::newRow("box closed") << true;
  }
  void optionalReleaseCanWait() {
    QFETCH(bool, closeInstead);
    QStringList buttons;
    QStringList names;
    ModalAnswers answers;
    answers.then([&](QMessageBox* box) {
      buttons = buttonTexts(box);
      // Gathered in the same order as the texts, so index 0 belongs to "下载并升级" and index 1 to
      // "稍后提醒".
      for (QAbstractButton* button : box->buttons()) names.append(button->objectName());
      if (closeInstead)
        box->close();
      else
        ModalAnswers::click(box, QStringLiteral("稍后提醒"));
    });
    QVERIFY(openWith({"--release-version", "0.5.2"}));
    QVERIFY(h->waitFor([&] { return answers.pending() == 0; }));
    QCOMPARE(buttons, (QStringList{"下载并升级", "稍后提醒"}));
    // Only the download is styled as the primary action.
    QCOMPARE(names.value(1), QStringLiteral("dialogSecondaryButton"));
    QVERIFY(names.value(0).isEmpty());
    // Time for an unwanted download to show itself: it would be refused over plain http, and its
    // failure box would make the count 2.
    QTest::qWait(200);
    QCOMPARE(answers.seen.size(), 1);  // no download, so no failure box
    QVERIFY(!h->statusText().startsWith(QStringLiteral("正在下载更新")));
  }

  // Both the notes and the version carry markup. QLabel::text() returns its source whatever the
  // format, so finding the strings only proves that they are shown; the format check proves that
  // they are not rendered.
  void releaseNotesStayText() {
    const QString notes = QStringLiteral(
        "<a href=\"https://example.invalid\">点此</a><img src=\"https://example.invalid/x.png\">");
    QList<Qt::TextFormat> formats;
    QStringList shown;
    ModalAnswers answers;
    answers.then([&](QMessageBox* box) {
      for (QLabel* label : box->findChildren<QLabel*>()) {
        if (label->text().isEmpty()) continue;  // the icon
        formats.append(label->textFormat());
        shown.append(label->text());
      }
      ModalAnswers::click(box, QStringLiteral("稍后提醒"));
    });
    QVERIFY(openWith({"--release-version", "0.5.2<b>", "--release-notes", notes}));
    QVERIFY(h->waitFor([&] { return answers.pending() == 0; }));
    QVERIFY(shown.contains(notes));
    QVERIFY(shown.contains(QStringLiteral("Velmorante 0.5.2<b> 已发布")));
    // The two checks above guarantee that the list is not empty, so this loop cannot pass by
    // having nothing to compare.
    for (Qt::TextFormat format : formats) QCOMPARE(format, Qt::PlainText);
  }

  void sameVersionIsNotOffered() {
    ModalAnswers answers;
    // No box is expected; this reply is there to close one that appears, which would then be
    // listed in seen.
    answers.then([](QMessageBox* box) { box->close(); });
    QVERIFY(openWith({}));
    QVERIFY(h->waitForGames());
    QTest::qWait(300);
    QVERIFY(answers.seen.isEmpty());
  }

  void progressInTheStatusLine() {
    QVERIFY(openWith({}));
    // 512 of 2048 bytes is 25%. The next two signals have a total of -1 (unknown) and 0, from
    // which no percentage can be made, so the earlier text must stay.
    emit h->updates()->UpdateDownloadProgress(512, 2048);
    QCOMPARE(h->statusText(), QStringLiteral("正在下载更新：25%"));
    emit h->updates()->UpdateDownloadProgress(900, -1);
    emit h->updates()->UpdateDownloadProgress(900, 0);
    QCOMPARE(h->statusText(), QStringLiteral("正在下载更新：25%"));
  }

  void downloadFailureBox() {
    QVERIFY(openWith({}));
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QStringList buttons;
    ModalAnswers answers;
    answers.then([&](QMessageBox* box) {
      icon = box->icon();
      buttons = buttonTexts(box);
      box->button(QMessageBox::Ok)->click();
    });
    // The checks follow without a wait, so the box has to open and be answered within this emit;
    // its reply is therefore queued first.
    emit h->updates()->UpdateDownloadFailed("更新文件校验失败，已停止安装");
    QCOMPARE(answers.seen.value(0), (QStringList{"更新失败", "更新文件校验失败，已停止安装"}));
    QCOMPARE(icon, QMessageBox::Warning);
    QCOMPARE(buttons.size(), 1);
    QCOMPARE(h->statusText(), QStringLiteral("更新文件校验失败，已停止安装"));
  }

  void networkFailureKeepsTheDetailBehindTheReason() {
    QVERIFY(openWith({}));
    QString detail;
    ModalAnswers answers;
    answers.then([&](QMessageBox* box) {
      detail = box->detailedText();
      box->button(QMessageBox::Ok)->click();
    });
    emit h->updates()->UpdateDownloadFailed("更新下载失败：Connection refused");
    // The message is split at the full-width colon: the part before it becomes the box text and
    // the status line, the part after it only the detailed text.
    QCOMPARE(answers.seen.value(0), (QStringList{"更新失败", "更新下载失败"}));
    QCOMPARE(detail, QStringLiteral("Connection refused"));
    QCOMPARE(h->statusText(), QStringLiteral("更新下载失败"));
  }

  void declinedInstallKeepsRunning() {
    QVERIFY(openWith({}));
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
    ModalAnswers answers;
    answers.then([&](QMessageBox* box) {
      defaultButton = box->standardButton(box->defaultButton());
      QCOMPARE(box->standardButtons(), QMessageBox::Yes | QMessageBox::No);
      box->button(QMessageBox::No)->click();
    });
    const QString installer = h->tempPath() + "/tmp/Velmorante/Velmorante-Update-Setup.exe";
    // No file is created at this path, and none is needed: the answer is No, and the program must
    // still be running after 500 ms.
    QVERIFY(!quitsWithin([&] { emit h->updates()->UpdateDownloaded(installer); }, 500));
    QCOMPARE(
        answers.seen.value(0),
        (QStringList{"安装更新", "新版已下载并通过安全校验。现在退出Velmorante并开始升级吗？"}));
    QCOMPARE(defaultButton, QMessageBox::Yes);
    QCOMPARE(h->statusText(), QStringLiteral("更新已下载，可稍后重新检查更新"));
    QVERIFY(h->window()->isVisible());
  }

  // The installer stops the service, so accepting it while accelerating first ends the
  // acceleration the way quit-and-stop does: the stop frame and the session's deletion come before
  // the installer starts. What starts is the downloaded, verified file.
  void acceptedInstallEndsTheAccelerationFirst() {
    // The installer script creates this file when it runs, so its existence proves that the
    // installer really started.
    const QString started = certificateDir.filePath(QStringLiteral("installer-started"));
    const QString installer = certificateDir.filePath(QStringLiteral("setup.sh"));
    QFile script(installer);
    QVERIFY(script.open(QIODevice::WriteOnly));
    script.write(QStringLiteral("#!/bin/sh\ntouch '%1'\n").arg(started).toUtf8());
    script.close();
    const QString record = certificateDir.filePath(QStringLiteral("install-requests.txt"));

    ModalAnswers answers;
    // The offer made at start-up is put off, so that the acceleration can be running before the
    // update is accepted.
    answers.then([](QMessageBox* box) { ModalAnswers::click(box, QStringLiteral("稍后提醒")); });
    QVERIFY(openWith({"--cert", certificate.certificatePath, "--key", certificate.keyPath,
                      "--release-version", "0.6.0", "--installer-file", installer,
                      "--record-requests", record}));
    QVERIFY(h->waitFor([&] { return answers.pending() == 0; }));
    QVERIFY(h->signIn());
    QVERIFY(h->chooseGame(QStringLiteral("cs2")));
    QVERIFY(h->startAcceleration());
    // Read while the session is open, because the DELETE request is later matched by this id.
    const QString sessionId = h->window()->acceleration()->sessionId();
    QVERIFY(!sessionId.isEmpty());
    // Forgets the start, so a stop found later belongs to the installation.
    h->service().clearRequests();

    QList<quint16> operationsBefore;
    QString requestsBefore;
    QString startedPath;
    // Takes a snapshot at the moment before the installer starts. Looking at the requests after
    // the quit would show that the stop and the deletion happened, but not that they came first.
    h->window()->beforeInstallerStarts = [&](const QString& path) {
      startedPath = path;
      operationsBefore = h->service().operations();
      requestsBefore = readText(record);
    };
    answers.then([](QMessageBox* box) { ModalAnswers::click(box, QStringLiteral("下载并升级")); })
        .then([](QMessageBox* box) { box->button(QMessageBox::Yes)->click(); });
    // Checking again brings back the offer that was put off. The 20 seconds cover the download,
    // both prompts, the end of the acceleration and the quit.
    QVERIFY(quitsWithin([&] { h->updates()->checkForUpdate(); }, 20000));

    QVERIFY(operationsBefore.contains(quint16(quorvane::protocol::ControlOp::Stop)));
    QVERIFY2(requestsBefore.contains(
                 QStringLiteral("DELETE /api/v1/acceleration/sessions/%1 204").arg(sessionId)),
             qPrintable(requestsBefore));
    // The path lies in the harness's data directory, not at setup.sh, so what runs is the
    // downloaded copy and not the file the back end serves.
    QVERIFY(startedPath.startsWith(h->tempPath() + QStringLiteral("/data/")));
    // The installer is a process of its own and may create its marker only after the quit, hence
    // the wait.
    QVERIFY(h->waitFor([&] { return QFile::exists(started); }));
  }

  // A path the download did not check and hold is never started.
  void unverifiedInstallerIsNotStarted() {
    QVERIFY(openWith({}));
    ModalAnswers answers;
    answers.then([](QMessageBox* box) { box->button(QMessageBox::Yes)->click(); })
        .then([](QMessageBox* box) { box->button(QMessageBox::Ok)->click(); });
    // The signal is emitted without any download behind it, so accepting leads to the failure box
    // and the program keeps running.
    QVERIFY(!quitsWithin(
        [&] { emit h->updates()->UpdateDownloaded(h->tempPath() + "/missing.exe"); }, 500));
    QCOMPARE(answers.seen.value(1), (QStringList{"更新失败", "无法启动更新安装程序"}));
    QVERIFY(h->window()->isVisible());
    // The path is turned down before the service is asked for anything, so a running acceleration
    // would not be ended for it.
    QVERIFY(h->service().requests().isEmpty());
  }

  // The checked installer that still fails to start (gone by then): the acceleration has already
  // ended, so the user is told and the program quits as asked.
  void verifiedInstallerThatCannotStart() {
    const QString installer = certificateDir.filePath(QStringLiteral("vanishing.sh"));
    QFile script(installer);
    QVERIFY(script.open(QIODevice::WriteOnly));
    script.write("#!/bin/sh\n");
    script.close();
    ModalAnswers answers;
    answers.then([](QMessageBox* box) { ModalAnswers::click(box, QStringLiteral("下载并升级")); })
        .then([](QMessageBox* box) { box->button(QMessageBox::Yes)->click(); })
        .then([](QMessageBox* box) { box->button(QMessageBox::Ok)->click(); });
    // Built here and not by openWith(), because the window has to open inside quitsWithin(): its
    // own update check leads straight to the quit.
    h = std::make_unique<WindowHarness>(QStringList{"--cert", certificate.certificatePath, "--key",
                                                    certificate.keyPath, "--release-version",
                                                    "0.6.0", "--installer-file", installer});
    QVERIFY(h->ready());
    QVERIFY(quitsWithin(
        [&] {
          // Deletes the downloaded file at the last moment, after it has passed the check, so that
          // only the start itself can fail.
          h->openWindow(false)->beforeInstallerStarts = [](const QString& path) {
            QFile::remove(path);
          };
        },
        20000));
    // The third box, after the offer and the install prompt. Unlike with the unverified path, the
    // program quits once it is answered.
    QCOMPARE(answers.seen.value(2), (QStringList{"更新失败", "无法启动更新安装程序"}));
  }
};

// The class has Q_OBJECT but is defined in a .cpp file, so moc's output for it must be included
// below.
QUORVANE_WINDOW_TEST_MAIN(WindowUpdateTest)
#include "tst_window_update.moc"
