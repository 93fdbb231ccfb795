// The tunnel configuration document sent with a start request, and the texts shown once the
// tunnel it describes is up.
#pragma once

#include <QJsonObject>
#include <QString>

// The session object as the back end sent it, with `private_key` set and, unless
// `forceFullTunnel`, `route_mode` forced to "process-beta" when the session names game processes.
QJsonObject buildTunnelDocument(const QJsonObject& session, const QString& privateKey,
                                bool forceFullTunnel);

// The marker file `force-full-tunnel` beside the executable forbids the process route mode.
bool forceFullTunnelRequested();

// The status line while accelerating: the route mode as the document says it, else the back end's
// rules environment. The global mode names the node all traffic goes through (its name, else its
// location code).
QString acceleratingStatusText(const QJsonObject& document, const QJsonObject& session,
                               const QString& nodeName, const QString& nodeLocation);

// routeCard while accelerating; empty parts fall back to "智能节点" and "分配中".
QString connectedRouteCardText(const QString& nodeName, const QString& nodeLocation,
                               const QString& egressIp);
