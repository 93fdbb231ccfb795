// The tunnel configuration document sent with a start request, and the texts shown once the
// tunnel it describes is up.
#pragma once

#include <QJsonObject>
#include <QString>

// The document is built member by member, never copied from the session: `private_key` is this
// machine's own (`privateKey`, from pairsmith), and of the session only the members the service
// reads go in, each only when it has its form: `assigned_ip` (an IPv4 address with a length),
// `server_public_key` (Base64 of 32 bytes), `endpoint` (host:port), `allowed_ips` (address
// prefixes), `game_processes` (names), `tunnel_probe_ip` (a dotted IPv4 address). A member that
// lacks its form is left out, so the service refuses the document. `route_mode` is
// "process-beta" when the session names game processes, unless `forceFullTunnel`; otherwise
// the session's own mode, which the marker never lets be "process-beta".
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
