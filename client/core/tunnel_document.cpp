/*
 * Derives the tunnel document from the back end's session and words the status line and route card
 * shown once the tunnel is up. The route mode written while building the document is what the
 * status text later looks for, through one shared constant, so the two stay in step.
 */
#include "tunnel_document.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QJsonArray>

namespace {

const QLatin1String kProcessRouteMode("process-beta");

}  // namespace

QJsonObject buildTunnelDocument(const QJsonObject& session, const QString& privateKey,
                                bool forceFullTunnel) {
  QJsonObject document = session;
  document.insert(QLatin1String("private_key"), privateKey);
  // A missing or non-array "game_processes" reads as an empty array, so the session's own
  // route_mode, if any, is left untouched.
  if (!forceFullTunnel && !session.value(QLatin1String("game_processes")).toArray().isEmpty())
    document.insert(QLatin1String("route_mode"), kProcessRouteMode);
  return document;
}

bool forceFullTunnelRequested() {
  // Only existence counts: the marker's content is never read, and it is looked up again at each
  // call.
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
  // The multi-argument arg() fills all places in one pass, so a "%1" inside a node name stays
  // literal text.
  if (nodeLocation.isEmpty())
    return QCoreApplication::translate("TunnelDocument", "当前节点：%1 · 加速 IP：%2")
        .arg(name, ip);
  return QCoreApplication::translate("TunnelDocument", "当前节点：%1 · %2 · 加速 IP：%3")
      .arg(name, nodeLocation, ip);
}
