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
  if (document.value(QLatin1String("route_mode")).toString() == kProcessRouteMode)
    return QStringLiteral("正在加速 · 智能分流 Beta（仅游戏流量）");
  if (session.value(QLatin1String("rules_environment")).toString() == u"global-fallback")
    return QStringLiteral("正在加速 · 全局模式（全部 IPv4 流量经%1）")
        .arg(!nodeName.isEmpty()       ? nodeName
             : !nodeLocation.isEmpty() ? nodeLocation
                                       : QStringLiteral("加速节点"));
  return QStringLiteral("正在加速 · 游戏分流模式");
}

QString connectedRouteCardText(const QString& nodeName, const QString& nodeLocation,
                               const QString& egressIp) {
  return QStringLiteral("当前节点：%1%2 · 加速 IP：%3")
      .arg(nodeName.isEmpty() ? QStringLiteral("智能节点") : nodeName,
           nodeLocation.isEmpty() ? QString() : QStringLiteral(" · ") + nodeLocation,
           egressIp.isEmpty() ? QStringLiteral("分配中") : egressIp);
}
