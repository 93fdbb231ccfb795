// sendServiceRequest against an in-test control endpoint answering crafted frames, and once
// against the real Linux service.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <cstring>
#include <optional>

#include "fake_control_service.h"
#include "service_channel.h"
#include "test_env.h"

namespace proto = quorvane::protocol;

namespace {

// A response as a test wants it, right or wrong.
struct CraftedResponse {
  enum class Id { Echo, Other, Zero };
  quint32 magic = proto::kMagic;
  quint16 version = proto::kVersion;
  quint16 reserved = 0;
  Id id = Id::Echo;
  quint32 status = 0;
  std::optional<quint32> announcedLength;  // unset: the body's size
  QByteArray body;
  int headerBytes = int(proto::kResponseHeaderSize);  // fewer: the header is cut short
  bool hangUp = false;                                // close right after answering

  QByteArray bytesFor(const proto::RequestHeader& request) const {
    proto::ResponseHeader header;
    header.magic = magic;
    header.version = version;
    header.reserved = reserved;
    header.request_id = id == Id::Echo    ? request.request_id
                        : id == Id::Other ? request.request_id + 1
                                          : 0;
    header.status = status;
    header.body_length = announcedLength.value_or(quint32(body.size()));
    const proto::ResponseHeaderBytes raw = proto::EncodeResponseHeader(header);
    return QByteArray(reinterpret_cast<const char*>(raw.data()), headerBytes) +
           (headerBytes == int(raw.size()) ? body : QByteArray());
  }
};

proto::RequestHeader decodeRequest(const QByteArray& bytes) {
  return proto::DecodeRequestHeader(std::span<const uint8_t, proto::kRequestHeaderSize>(
      reinterpret_cast<const uint8_t*>(bytes.constData()), proto::kRequestHeaderSize));
}

const QByteArray kIdle = R"({"state":"idle"})";

// The failure as one text: the transport fault's, or the general refusal of a non-zero status.
QString errorText(const ServiceReply& reply) {
  if (reply.ok) return {};
  if (reply.fault != ServiceFault::None) return describeServiceFault(reply.fault).text;
  return QStringLiteral("服务拒绝了请求");
}

}  // namespace

Q_DECLARE_METATYPE(CraftedResponse)

class ServiceControlTest : public QObject {
  Q_OBJECT

 private:
  QTemporaryDir dir;
  QString socketPath;

  FakeControlService::Responder answer(const QByteArray& body, quint32 status = 0) {
    return [body, status](const proto::RequestHeader& request) {
      return makeResponse(request, status, body);
    };
  }

 private slots:
  void initTestCase() {
    QVERIFY(dir.isValid());
    socketPath = dir.filePath(QStringLiteral("control.sock"));
    setControlSocket(socketPath);
  }

  void serverName() {
    QCOMPARE(serviceServerName(), socketPath);
    qunsetenv(quorvane::protocol::kSocketPathVariable.data());
    QCOMPARE(serviceServerName(), QStringLiteral("/run/quorvane/Quorvane.Control.v1"));
    setControlSocket(socketPath);
  }

  void serviceNotRunning() {
    setControlSocket(dir.filePath(QStringLiteral("absent.sock")));
    const ServiceReply reply = sendServiceRequest(1, {});
    setControlSocket(socketPath);
    QVERIFY(!reply.ok);
    QVERIFY(reply.response.isEmpty());
    QCOMPARE(errorText(reply),
             QStringLiteral("后台加速服务未运行，请以管理员身份重新安装或重启加速服务"));
  }

  void aServiceTooBusyToConnectIsATimeout() {
    // An endpoint whose listen queue stays full: it exists, so it is not "not running".
    const QString busyPath = dir.filePath(QStringLiteral("busy.sock"));
    const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, busyPath.toLocal8Bit().constData(), sizeof address.sun_path - 1);
    QCOMPARE(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    QCOMPARE(listen(listener, 0), 0);
    const int queued = socket(AF_UNIX, SOCK_STREAM, 0);  // takes the only place, never accepted
    QCOMPARE(::connect(queued, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    setControlSocket(busyPath);
    const ServiceReply reply = sendServiceRequest(1, {});
    setControlSocket(socketPath);
    ::close(queued);
    ::close(listener);
    QCOMPARE(reply.fault, ServiceFault::Timeout);
  }

  void requestFrames_data() {
    QTest::addColumn<quint16>("operation");
    QTest::addColumn<QByteArray>("payload");
    QTest::newRow("status") << quint16(1) << QByteArray();
    QTest::newRow("stop") << quint16(3) << QByteArray();
    QTest::newRow("start") << quint16(2) << QByteArray(R"({"assigned_ip":"10.0.0.2/32"})");
  }

  void requestFrames() {
    QFETCH(quint16, operation);
    QFETCH(QByteArray, payload);
    FakeControlService service(socketPath, answer(kIdle));
    const quint64 before = quint64(QDateTime::currentMSecsSinceEpoch());
    const ServiceReply reply = sendServiceRequest(operation, payload);
    const quint64 after = quint64(QDateTime::currentMSecsSinceEpoch());
    service.join();

    QVERIFY(reply.ok);
    const QByteArray sent = service.received();
    QCOMPARE(sent.size(), 20 + payload.size());                   // one frame and nothing after it
    QCOMPARE(sent.left(6), QByteArray::fromHex("4e5256510100"));  // magic, version 1
    const proto::RequestHeader header = decodeRequest(sent);
    QCOMPARE(header.op, operation);
    QCOMPARE(header.payload_length, quint32(payload.size()));
    QVERIFY(header.request_id >= before && header.request_id <= after);
    QCOMPARE(sent.mid(20), payload);
  }

  void responses_data() {
    QTest::addColumn<CraftedResponse>("crafted");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("response");
    QTest::addColumn<QString>("error");

    const QString badFormat = QStringLiteral("服务响应格式不正确，请更新客户端");
    const QString rejected = QStringLiteral("服务拒绝了请求");
    CraftedResponse r;

    r = {};
    r.body = kIdle;
    QTest::newRow("idle") << r << true << QString::fromUtf8(kIdle) << QString();
    r.reserved = 0xBEEF;
    QTest::newRow("reserved ignored") << r << true << QString::fromUtf8(kIdle) << QString();

    r = {};
    QTest::newRow("status 0, empty body") << r << true << QString() << QString();

    r = {};
    r.status = 4;
    r.body = R"({"error":"invalid_tunnel_config"})";
    QTest::newRow("operation failed") << r << false << QString::fromUtf8(r.body) << rejected;
    r.status = 1;
    r.body = R"({"error":"invalid_frame"})";
    QTest::newRow("bad request") << r << false << QString::fromUtf8(r.body) << rejected;

    r = {};
    r.id = CraftedResponse::Id::Zero;
    r.status = 3;
    r.body = R"({"error":"access_denied"})";
    // The refusal comes before the request was read, so it cannot echo the id; on a connection of
    // its own it can only answer this request, and it is read as the refusal it is.
    QTest::newRow("access denied, request id 0")
        << r << false << QString::fromUtf8(r.body) << rejected;
    r.status = 0;
    r.body = kIdle;
    QTest::newRow("request id 0 without a refusal") << r << false << QString() << badFormat;

    r = {};
    r.body = kIdle;
    r.id = CraftedResponse::Id::Other;
    QTest::newRow("other request id") << r << false << QString() << badFormat;
    r.id = CraftedResponse::Id::Echo;
    r.magic = 0x5156524F;
    QTest::newRow("wrong magic") << r << false << QString() << badFormat;
    r.magic = proto::kMagic;
    r.version = 2;
    QTest::newRow("version 2") << r << false << QString() << badFormat;

    r = {};
    r.headerBytes = 10;
    r.hangUp = true;
    // A service that hangs up mid-answer is told apart from one that answers nonsense.
    QTest::newRow("header cut short")
        << r << false << QString() << QStringLiteral("加速服务中途关闭了连接，请稍后重试");

    // Refused from the header alone: a client that went on to read the body would wait and
    // report a read failure instead.
    r = {};
    r.announcedLength = 65537;
    QTest::newRow("body of 65537 announced") << r << false << QString() << badFormat;

    r = {};
    r.body = QByteArray(65536, 'x');
    QTest::newRow("body of 65536") << r << true << QString(65536, 'x') << QString();

    r = {};
    r.announcedLength = 20;
    r.body = "12345";
    r.hangUp = true;
    QTest::newRow("body cut short")
        << r << false << QString() << QStringLiteral("读取服务响应失败，请稍后重试");
  }

  void responses() {
    QFETCH(CraftedResponse, crafted);
    QFETCH(bool, ok);
    QFETCH(QString, response);
    QFETCH(QString, error);
    FakeControlService service(
        socketPath,
        [crafted](const proto::RequestHeader& request) { return crafted.bytesFor(request); }, 0,
        crafted.hangUp ? FakeControlService::AfterAnswer::HangUp
                       : FakeControlService::AfterAnswer::WaitForClient);
    const ServiceReply reply = sendServiceRequest(1, {});
    service.join();
    QCOMPARE(reply.ok, ok);
    QCOMPARE(reply.response, response);
    QCOMPARE(errorText(reply), error);
  }

  // The service answers a start only once the tunnel is up; that may take longer than the
  // ordinary one-second wait, and must not be reported as a failure.
  void startWaitsForTheTunnel() {
    FakeControlService service(socketPath, answer(R"({"state":"accelerating"})"), 2500);
    const ServiceReply reply = sendServiceRequest(2, R"({"assigned_ip":"10.0.0.2/32"})");
    QVERIFY2(reply.ok, qPrintable(reply.failure().display()));
    QCOMPARE(reply.response, QStringLiteral(R"({"state":"accelerating"})"));
  }

  void statusDoesNotWaitForASilentService() {
    FakeControlService service(socketPath, answer(kIdle), 2500);
    const ServiceReply reply = sendServiceRequest(1, {});
    QVERIFY(!reply.ok);
    QCOMPARE(errorText(reply),
             QStringLiteral("等待加速服务响应超时，请以管理员身份重新安装或重启加速服务"));
  }

  void realLinuxService() {
#ifndef QUORVANE_SERVICE_PATH
    QSKIP("the Linux service is not part of this build");
#else
    if (geteuid() != 0) QSKIP("the Linux service runs as root");
    QProcess service;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(quorvane::protocol::kSocketPathVariable.data()),
                       socketPath);
    service.setProcessEnvironment(environment);
    service.start(QStringLiteral(QUORVANE_SERVICE_PATH), {});
    QVERIFY2(service.waitForStarted(5000), qPrintable(service.errorString()));
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                   return QFileInfo::exists(socketPath) || service.state() == QProcess::NotRunning;
                 },
                 10000) &&
                 service.state() == QProcess::Running,
             service.readAllStandardError().constData());

    ServiceReply reply = sendServiceRequest(1, {});
    QVERIFY2(reply.ok, qPrintable(reply.failure().display()));
    QCOMPARE(reply.response, QStringLiteral(R"({"state":"idle"})"));

    reply = sendServiceRequest(3, {});
    QVERIFY2(reply.ok, qPrintable(reply.failure().display()));
    QCOMPARE(reply.response, QStringLiteral(R"({"state":"idle"})"));

    // A start the service refuses comes back with its error body (which code depends on how far
    // the service's tunnel support goes on this machine), and leaves it idle.
    reply = sendServiceRequest(2, {});
    QVERIFY(!reply.ok);
    QVERIFY2(reply.response.startsWith(QStringLiteral("{\"error\":\"")),
             qPrintable(reply.response));
    QCOMPARE(errorText(reply), QStringLiteral("服务拒绝了请求"));
    reply = sendServiceRequest(1, {});
    QVERIFY2(reply.ok, qPrintable(reply.failure().display()));
    QCOMPARE(reply.response, QStringLiteral(R"({"state":"idle"})"));

    service.terminate();
    QVERIFY(service.waitForFinished(10000));
    QCOMPARE(service.exitStatus(), QProcess::NormalExit);
#endif
  }
};

QTEST_GUILESS_MAIN(ServiceControlTest)
#include "tst_service_control.moc"
