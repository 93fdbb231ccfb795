#include "tunnel_document.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QHostAddress>
#include <QJsonArray>
#include <functional>

namespace {

const QLatin1String kProcessRouteMode("process-beta");

bool isIpv4(const QString& text) {
  const QHostAddress address(text);
  // Only the dotted form, as written: no shorthand such as "10.1".
  return address.protocol() == QAbstractSocket::IPv4Protocol && address.toString() == text;
}

// "address/length", IPv4 or IPv6.
bool isPrefix(const QString& text) {
  const qsizetype slash = text.indexOf(u'/');
  if (slash <= 0) return false;
  bool number = false;
  const int length = text.mid(slash + 1).toInt(&number);
  const QHostAddress address(text.left(slash));
  const int bits = address.protocol() == QAbstractSocket::IPv4Protocol   ? 32
                   : address.protocol() == QAbstractSocket::IPv6Protocol ? 128
                                                                         : -1;
  return number && length >= 0 && length <= bits;
}

bool isIpv4Prefix(const QString& text) {
  return isPrefix(text) && isIpv4(text.left(text.indexOf(u'/')));
}

bool isPublicKey(const QString& text) {
  const auto decoded =
      QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
  return decoded && decoded.decoded.size() == 32 && decoded.decoded.toBase64() == text.toLatin1();
}

// "host:port", the port from 1 to 65535.
bool isEndpoint(const QString& text) {
  const qsizetype colon = text.lastIndexOf(u':');
  bool number = false;
  const int port = text.mid(colon + 1).toInt(&number);
  return colon > 0 && number && port >= 1 && port <= 65535;
}

// The session's string member `name` when `valid` holds for it.
void takeString(const QJsonObject& session, QLatin1String name,
                const std::function<bool(const QString&)>& valid, QJsonObject& document) {
  const QJsonValue value = session.value(name);
  if (value.isString() && valid(value.toString())) document.insert(name, value);
}

// The session's array member `name` when each item is a string `valid` holds for; an array
// with an item that fails is left out whole, never shortened.
QJsonArray stringArray(const QJsonObject& session, QLatin1String name,
                       const std::function<bool(const QString&)>& valid) {
  const QJsonValue value = session.value(name);
  if (!value.isArray()) return {};
  QJsonArray items;
  for (const QJsonValue& item : value.toArray()) {
    if (!item.isString() || !valid(item.toString())) return {};
    items.append(item.toString());
  }
  return items;
}

}  // namespace

QJsonObject buildTunnelDocument(const QJsonObject& session, const QString& privateKey,
                                bool forceFullTunnel) {
  QJsonObject document;
  document.insert(QLatin1String("private_key"), privateKey);
  takeString(session, QLatin1String("assigned_ip"), isIpv4Prefix, document);
  takeString(session, QLatin1String("server_public_key"), isPublicKey, document);
  takeString(session, QLatin1String("endpoint"), isEndpoint, document);
  takeString(session, QLatin1String("tunnel_probe_ip"), isIpv4, document);
  const QJsonArray allowed = stringArray(session, QLatin1String("allowed_ips"), isPrefix);
  if (!allowed.isEmpty()) document.insert(QLatin1String("allowed_ips"), allowed);
  // Names are the service's to judge (it skips those it cannot use).
  const QJsonArray processes =
      stringArray(session, QLatin1String("game_processes"), [](const QString&) { return true; });
  if (!processes.isEmpty()) document.insert(QLatin1String("game_processes"), processes);

  const QJsonValue mode = session.value(QLatin1String("route_mode"));
  if (!forceFullTunnel && !processes.isEmpty())
    document.insert(QLatin1String("route_mode"), kProcessRouteMode);
  else if (mode.isString() && !(forceFullTunnel && mode.toString() == kProcessRouteMode))
    document.insert(QLatin1String("route_mode"), mode);
  return document;
}

bool forceFullTunnelRequested() {
  return QFileInfo::exists(QCoreApplication::applicationDirPath() +
                           QStringLiteral("/force-full-tunnel"));
}

QString acceleratingStatusText(const QJsonObject& document, const QJsonObject& session,
                               const QString& nodeName, const QString& nodeLocation) {
  if (document.value(QLatin1String("route_mode")).toString() == kProcessRouteMode)
    return QCoreApplication::translate("TunnelDocument", "正在加速 · 智能分流 Beta（仅游戏流量）");
  if (session.value(QLatin1String("rules_environment")).toString() == u"global-fallback")
    return QCoreApplication::translate("TunnelDocument",
                                       "正在加速 · 全局模式（全部 IPv4 流量经%1）")
        .arg(!nodeName.isEmpty()       ? nodeName
             : !nodeLocation.isEmpty() ? nodeLocation
                                       : QCoreApplication::translate("TunnelDocument", "加速节点"));
  return QCoreApplication::translate("TunnelDocument", "正在加速 · 游戏分流模式");
}

QString connectedRouteCardText(const QString& nodeName, const QString& nodeLocation,
                               const QString& egressIp) {
  const QString name =
      nodeName.isEmpty() ? QCoreApplication::translate("TunnelDocument", "智能节点") : nodeName;
  const QString ip =
      egressIp.isEmpty() ? QCoreApplication::translate("TunnelDocument", "分配中") : egressIp;
  if (nodeLocation.isEmpty())
    return QCoreApplication::translate("TunnelDocument", "当前节点：%1 · 加速 IP：%2")
        .arg(name, ip);
  return QCoreApplication::translate("TunnelDocument", "当前节点：%1 · %2 · 加速 IP：%3")
      .arg(name, nodeLocation, ip);
}
