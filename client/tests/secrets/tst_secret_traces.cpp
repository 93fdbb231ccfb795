// The tunnel's private key is written nowhere. A full client run (sign-in, game choice, start with
// a key pair from the real pairsmith, stop) against the devserver and the in-test control server,
// followed by the real service receiving the very same start request, must leave no trace of the
// key in any file under the run's home, configuration, data, cache and temporary directories, nor
// in the client's settings. The key is looked for byte-wise in every form it could be written in.
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <algorithm>

#include "protocol/control_frame.h"
#include "service_channel.h"
#include "test_env.h"
#include "window_harness.h"

namespace {

struct Form {
  QString name;
  QByteArray bytes;
};

// Every spelling of the key a program could plausibly store.
QList<Form> keyForms(const QString& base64) {
  const QByteArray text = base64.toLatin1();
  const QByteArray raw = QByteArray::fromBase64(text);
  QByteArray utf16;
  for (const QChar unit : base64) utf16.append(char(unit.unicode())).append('\0');
  return {
      {QStringLiteral("Base64"), text},
      {QStringLiteral("Base64, JSON-escaped"), QByteArray(text).replace("/", "\\/")},
      {QStringLiteral("Base64, percent-encoded"), QUrl::toPercentEncoding(base64)},
      {QStringLiteral("Base64url"),
       raw.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)},
      {QStringLiteral("Base64 as UTF-16"), utf16},
      {QStringLiteral("hex"), raw.toHex()},
      {QStringLiteral("HEX"), raw.toHex().toUpper()},
      {QStringLiteral("raw 32 bytes"), raw},
  };
}

// "<file>: <form>" for every regular file under `roots` that holds one of `forms`.
QStringList findTraces(const QStringList& roots, const QList<Form>& forms) {
  QStringList traces;
  for (const QString& root : roots) {
    QDirIterator files(root, QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks,
                       QDirIterator::Subdirectories);
    while (files.hasNext()) {
      const QString path = files.next();
      if (!files.fileInfo().isFile()) continue;  // sockets and pipes hold nothing
      QFile file(path);
      if (!file.open(QIODevice::ReadOnly)) {
        traces.append(path + QStringLiteral(": unreadable"));
        continue;
      }
      const QByteArray contents = file.readAll();
      for (const Form& form : forms) {
        if (contents.contains(form.bytes)) traces.append(path + QStringLiteral(": ") + form.name);
      }
    }
  }
  return traces;
}

bool isUnder(const QString& path, const QStringList& roots) {
  const QString canonical = QFileInfo(path).canonicalFilePath();
  return std::any_of(roots.begin(), roots.end(),
                     [&](const QString& root) { return canonical.startsWith(root + '/'); });
}

// The directories the run may write to, as the test was started with them.
QStringList runDirectories() {
  QStringList roots;
  for (const char* name :
       {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "TMPDIR"}) {
    const QString value = qEnvironmentVariable(name);
    if (!value.isEmpty() && QDir(value).exists()) roots.append(QDir(value).canonicalPath());
  }
  roots.removeDuplicates();
  return roots;
}

// The real service from a copy beside a tunnel component that refuses to start (no tunnel comes
// up), with the run's directories as its own.
class RealService {
 public:
  explicit RealService(const QString& directory) : directory_(directory) {
    const QString copy = directory + QStringLiteral("/service");
    if (!QFile::copy(QStringLiteral(QUORVANE_SERVICE_PATH), copy) ||
        !QFile::setPermissions(copy, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner) ||
        !QFile::link(QStringLiteral("/bin/false"), directory + QStringLiteral("/wireguard-go"))) {
      return;
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(quorvane::protocol::kSocketPathVariable.data()),
                       socketPath());
    process_.setProcessEnvironment(environment);
    process_.setProcessChannelMode(QProcess::ForwardedChannels);
    process_.start(copy, {});
    process_.waitForStarted(5000);
  }
  ~RealService() {
    if (process_.state() == QProcess::NotRunning) return;
    process_.terminate();
    if (!process_.waitForFinished(5000)) process_.kill();
    process_.waitForFinished(5000);
  }

  QString socketPath() const { return directory_ + QStringLiteral("/control.sock"); }
  bool waitUntilServing() {
    return QTest::qWaitFor(
        [this] { return process_.state() == QProcess::Running && QFile::exists(socketPath()); },
        10000);
  }

 private:
  QString directory_;
  QProcess process_;
};

}  // namespace

class SecretTracesTest : public QObject {
  Q_OBJECT

 private:
  QStringList roots;

 private slots:
  void initTestCase() {
    // Every file under these directories is read: they must be the run's own, not a user's.
    if (qEnvironmentVariableIsEmpty("XDG_CONFIG_HOME") || qEnvironmentVariableIsEmpty("TMPDIR"))
      QSKIP("run through ctest, which gives the suite directories of its own (run_isolated.sh)");
    roots = runDirectories();
    QVERIFY(!roots.isEmpty());
  }

  // The search would find the key if it were there: in each form, in a file of the run.
  void aPlantedKeyIsFound() {
    // "+" and "/" in its Base64, so that every spelling differs from the others.
    const QByteArray raw = QByteArray("\xfb\xff\xbf").repeated(11).left(32);
    const QList<Form> forms = keyForms(QString::fromLatin1(raw.toBase64()));
    QTemporaryDir planted(roots.last() + QStringLiteral("/planted-XXXXXX"));
    QVERIFY(planted.isValid());
    for (const Form& form : forms) {
      QFile file(planted.filePath(QStringLiteral("trace")));
      QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
      file.write("prefix " + form.bytes + " suffix");
      file.close();
      QVERIFY2(findTraces({planted.path()}, {form}).size() == 1, qPrintable(form.name));
    }
  }

  void aFullRunLeavesTheKeyNowhere() {
    QString privateKey;
    QByteArray startRequest;
    {
      WindowHarness h;
      QVERIFY(h.ready());
      h.usePairsmith(Pairsmith::Real);
      h.openWindow();
      QVERIFY(h.signIn());
      QVERIFY(h.chooseGame(QStringLiteral("cs2")));
      QVERIFY(h.startAcceleration());
      QCOMPARE(h.startDocuments().size(), 1);
      privateKey = h.startDocuments().first().value(QStringLiteral("private_key")).toString();
      QCOMPARE(QByteArray::fromBase64(privateKey.toLatin1()).size(), 32);
      for (const ControlServer::Request& request : h.service().requests()) {
        if (request.op == 2) startRequest = request.payload;
      }

      h.button(QStringLiteral("secondaryButton"))->click();
      QVERIFY(h.waitFor([&] { return h.button(QStringLiteral("startButton"))->isEnabled(); }));
      h.closeWindow();

      // The settings store is looked at both ways: as values, and as the file the search covers.
      QSettings settings;
      settings.sync();
      QVERIFY2(isUnder(settings.fileName(), roots), qPrintable(settings.fileName()));
      for (const QString& name : settings.allKeys()) {
        const QByteArray value = settings.value(name).toByteArray();
        QVERIFY2(!value.contains(privateKey.toLatin1()) &&
                     !value.contains(QByteArray::fromBase64(privateKey.toLatin1())),
                 qPrintable(name));
      }

      // The same start request reaches the real service, which reads the whole document, keys
      // decoded, and refuses the test data's loopback endpoint before anything is created.
      const QString serviceDirectory = h.tempPath() + QStringLiteral("/service");
      // The service refuses a socket directory that others can write to, whatever the umask.
      QVERIFY(QDir().mkpath(serviceDirectory) &&
              QFile::setPermissions(serviceDirectory,
                                    QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
      RealService service(serviceDirectory);
      QVERIFY(service.waitUntilServing());
      setControlSocket(service.socketPath());
      const ServiceReply started = sendServiceRequest(2, startRequest);
      QVERIFY2(!started.ok, qPrintable(started.response));
      QVERIFY2(started.response == QStringLiteral("{\"error\":\"invalid_endpoint\"}"),
               qPrintable(started.response));
      QVERIFY(sendServiceRequest(3, {}).ok);

      // Searched while the harness's directories still exist: they go with it.
      const QStringList traces = findTraces(roots, keyForms(privateKey));
      QVERIFY2(traces.isEmpty(), qPrintable(traces.join('\n')));
    }
    const QStringList traces = findTraces(roots, keyForms(privateKey));
    QVERIFY2(traces.isEmpty(), qPrintable(traces.join('\n')));
  }
};

QUORVANE_WINDOW_TEST_MAIN(SecretTracesTest)
#include "tst_secret_traces.moc"
