/*
 * Prepares the JSON sent to start a tunnel and the texts that describe the running one. The
 * document begins as a copy of the session object, then gains the private key, loses a malformed
 * probe address and may have its route mode set. acceleratingStatusText later reads that route
 * mode back, which is why both use the same constant.
 */
#include "tunnel_document.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QJsonArray>
#include <QStringList>

namespace {

const QLatin1String kProcessRouteMode("process-beta");
const QLatin1String kTunnelProbeIp("tunnel_probe_ip");

// Four dot-separated decimal parts of 0..255 without leading zeros, as the service reads one.
bool isDottedIpv4(const QJsonValue& value) {
  if (!value.isString()) return false;
  // Empty parts are kept by split, so "1..2.3" yields four parts and is refused by the check for
  // an empty one.
  const QStringList parts = value.toString().split(QLatin1Char('.'));
  if (parts.size() != 4) return false;
  for (const QString& part : parts) {
    if (part.isEmpty() || part.size() > 3 || (part.size() > 1 && part.startsWith(u'0')))
      return false;
    // Digits are checked one by one because toInt would also take a sign, as in "+1".
    for (const QChar c : part) {
      if (c < u'0' || c > u'9') return false;
    }
    if (part.toInt() > 255) return false;
  }
  return true;
}

}  // namespace

QJsonObject buildTunnelDocument(const QJsonObject& session, const QString& privateKey,
                                bool forceFullTunnel) {
  QJsonObject document = session;
  // insert replaces a member of the same name, so this key wins over one the session might carry.
  document.insert(QLatin1String("private_key"), privateKey);
  // The node's address inside the tunnel goes on only as an address: anything else the service
  // would refuse, and the start with it.
  if (document.contains(kTunnelProbeIp) && !isDottedIpv4(document.value(kTunnelProbeIp)))
    document.remove(kTunnelProbeIp);
  // toArray gives an empty array for a missing member or one of another type, so both count as no
  // game processes.
  if (!forceFullTunnel && !session.value(QLatin1String("game_processes")).toArray().isEmpty())
    document.insert(QLatin1String("route_mode"), kProcessRouteMode);
  return document;
}

bool forceFullTunnelRequested() {
  return QFileInfo::exists(QCoreApplication::applicationDirPath() +
                           QStringLiteral("/force-full-tunnel"));
}

QString acceleratingStatusText(const QJsonObject& document, const QJsonObject& session,
                               const QString& nodeName, const QString& nodeLocation) {
  // Tested first, so the per-game text wins even when the session's rules environment is
  // global-fallback.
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
  // One arg call with several strings fills the places in a single pass, so a node name that
  // itself contains "%2" is shown as it stands.
  return QCoreApplication::translate("TunnelDocument", "当前节点：%1 · %2 · 加速 IP：%3")
      .arg(name, nodeLocation, ip);
}
