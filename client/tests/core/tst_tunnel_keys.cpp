// runPairsmith with stand-in programs (shell scripts written here) and with the real pairsmith.
#include <signal.h>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "tunnel_keys.h"

namespace {

using Outcome = TunnelKeyRun::Outcome;

const QString kPrivate = QStringLiteral("eGQJKy0vkx3DBFBa9LCTUdpt9N2PuzhJZALHtKbR3Xw=");
const QString kPublic = QStringLiteral("2nmOxBa6BfnYmgAkY4KkN7pnwL4IGVG4G9E8DfFn1UA=");

// The stand-in insists on the one argument the real program accepts.
const QByteArray kArgumentCheck =
    "[ \"$#\" -eq 1 ] && [ \"$1\" = keypair ] || { echo 'usage: pairsmith keypair' >&2; exit 2; "
    "}\n";

}  // namespace

// Lets Outcome serve as a test data column, which QTest stores and fetches by meta type. The macro
// has to stand at global scope, outside the anonymous namespace.
Q_DECLARE_METATYPE(TunnelKeyRun::Outcome)

class TunnelKeysTest : public QObject {
  Q_OBJECT

 private:
  QTemporaryDir dir;
  int scripts = 0;

  // The counter gives every script its own name (pairsmith-1, pairsmith-2), so data rows never
  // overwrite each other's file. If the file can't be opened the path comes back empty.
  QString writeScript(const QByteArray& body, bool executable = true) {
    const QString path = dir.filePath(QStringLiteral("pairsmith-%1").arg(++scripts));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return {};
    file.write("#!/bin/sh\n" + kArgumentCheck + body);
    // Closing flushes the buffered text, so the script is complete on disk before it is run.
    file.close();
    QFile::Permissions permissions = QFile::ReadOwner | QFile::WriteOwner;
    if (executable) permissions |= QFile::ExeOwner;
    file.setPermissions(permissions);
    return path;
  }

 private slots:
  void initTestCase() { QVERIFY(dir.isValid()); }

  void programLiesBesideTheClient() {
    QCOMPARE(pairsmithPath(),
             QCoreApplication::applicationDirPath() + QStringLiteral("/pairsmith"));
  }

  void standIns_data() {
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<bool>("executable");
    QTest::addColumn<Outcome>("outcome");
    QTest::addColumn<QString>("privateKey");
    QTest::addColumn<QString>("publicKey");

    // The text is a printf format inside single quotes. Base64 contains neither a percent sign nor
    // a quote, so the keys pass through the shell and printf unchanged.
    const QByteArray pair = "printf '{\"private_key\":\"" + kPrivate.toLatin1() +
                            "\",\"public_key\":\"" + kPublic.toLatin1() + "\"}\\n'\n";
    QTest::newRow("valid pair") << pair << true << Outcome::Ok << kPrivate << kPublic;
    // Standard error must stay out of the parsed output, or the extra line would spoil the JSON.
    QTest::newRow("noise on stderr")
        << "echo warming up >&2\n" + pair << true << Outcome::Ok << kPrivate << kPublic;
    // Here the public key comes first and unknown members surround the pair, so members must be
    // found by name and not by position.
    QTest::newRow("extra members and white space")
        << QByteArray(
               "printf '\\n  { \"version\": 1,\\n \"public_key\" : \"B\" ,\"private_key\":"
               "\"A\", \"note\": [1, 2] }  \\n\\n'\n")
        << true << Outcome::Ok << "A"
        << "B";
    // The pair is printed in full before the failure, yet both keys must come back empty: the exit
    // status outranks the output.
    QTest::newRow("valid pair but exit 1") << pair + "exit 1\n"
                                           << true << Outcome::RunFailed << QString() << QString();
    QTest::newRow("crashes") << pair + "kill -SEGV $$\n"
                             << true << Outcome::RunFailed << QString() << QString();
    QTest::newRow("not executable")
        << pair << false << Outcome::RunFailed << QString() << QString();
    // An incomplete answer still reports the half that could be read, so the public key is B
    // although the outcome is not Ok.
    QTest::newRow("empty private key")
        << QByteArray("printf '{\"private_key\":\"\",\"public_key\":\"B\"}'\n") << true
        << Outcome::Incomplete << ""
        << "B";
    QTest::newRow("public key missing")
        << QByteArray("printf '{\"private_key\":\"A\"}'\n") << true << Outcome::Incomplete << "A"
        << "";
    // A number is not converted to text: 5 yields an empty private key, just as an empty string
    // does.
    QTest::newRow("key not a string")
        << QByteArray("printf '{\"private_key\":5,\"public_key\":\"B\"}'\n") << true
        << Outcome::Incomplete << ""
        << "B";
    QTest::newRow("no JSON") << QByteArray("echo done\n") << true << Outcome::Incomplete << ""
                             << "";
  }

  void standIns() {
    QFETCH(QByteArray, script);
    QFETCH(bool, executable);
    QFETCH(Outcome, outcome);
    QFETCH(QString, privateKey);
    QFETCH(QString, publicKey);
    const TunnelKeyRun run = runPairsmith(writeScript(script, executable));
    QCOMPARE(run.outcome, outcome);
    QCOMPARE(run.privateKey, privateKey);
    QCOMPARE(run.publicKey, publicKey);
  }

  void missingProgram() {
    const TunnelKeyRun run = runPairsmith(dir.filePath(QStringLiteral("no-such-pairsmith")));
    QCOMPARE(run.outcome, Outcome::RunFailed);
  }

  void hangingProgramIsAbandonedAndKilled() {
    const QString pidFile = dir.filePath(QStringLiteral("hanging.pid"));
    // exec replaces the shell with sleep under the same process ID, so the number written to the
    // file is that of the very process that hangs. Without exec, sleep would be a child that could
    // outlive a killed shell.
    const QString script =
        writeScript("echo $$ > '" + pidFile.toLocal8Bit() + "'\nexec sleep 120\n");
    QElapsedTimer elapsed;
    elapsed.start();
    const TunnelKeyRun run = runPairsmith(script);
    QCOMPARE(run.outcome, Outcome::RunFailed);
    QVERIFY(elapsed.elapsed() >= 4900);  // it was given its full five seconds
    // The limit lies well below the 120 seconds of sleep, so waiting for the program to end by
    // itself can't pass.
    QVERIFY(elapsed.elapsed() < 60000);  // and did not wait for the child

    QFile file(pidFile);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const pid_t pid = pid_t(file.readAll().trimmed().toLongLong());
    // Unreadable text converts to 0, and kill with 0 addresses the test's own process group, which
    // would say nothing about the script.
    QVERIFY(pid > 0);
    // Signal 0 delivers nothing and only asks whether the process exists. A zombie still counts as
    // existing, so the killed program must also have been reaped by now.
    QVERIFY2(::kill(pid, 0) != 0, "the hung program still runs");
  }

  void realPairsmith() {
#ifndef QUORVANE_PAIRSMITH_PATH
    QSKIP("pairsmith is not part of this build");
#else
    const TunnelKeyRun first = runPairsmith(QStringLiteral(QUORVANE_PAIRSMITH_PATH));
    const TunnelKeyRun second = runPairsmith(QStringLiteral(QUORVANE_PAIRSMITH_PATH));
    QCOMPARE(first.outcome, Outcome::Ok);
    QCOMPARE(second.outcome, Outcome::Ok);
    for (const QString& key : {first.privateKey, first.publicKey}) {
      // Strict decoding rejects stray characters that the default mode would skip, so a key with
      // noise in it can't pass on its length alone.
      const auto decoded =
          QByteArray::fromBase64Encoding(key.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
      QVERIFY(decoded);
      QCOMPARE(decoded.decoded.size(), 32);
    }
    // Two runs must give different pairs, which a program printing a fixed pair would fail.
    QVERIFY(first.privateKey != second.privateKey);
    QVERIFY(first.publicKey != second.publicKey);
#endif
  }
};

QTEST_GUILESS_MAIN(TunnelKeysTest)
#include "tst_tunnel_keys.moc"
