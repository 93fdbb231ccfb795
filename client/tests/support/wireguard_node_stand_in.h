// A WireGuard interface's control socket as the development back end's node provisioner speaks to
// it (--node-wireguard-socket): it keeps the peer table the "set" requests leave, so a test can
// tell which sessions still hold a peer on the node.
#pragma once

#include <QByteArray>
#include <QLocalServer>
#include <QObject>
#include <QSet>
#include <QString>

class WireGuardNodeStandIn : public QObject {
 public:
  // Listens on the socket at `path` before it returns.
  explicit WireGuardNodeStandIn(const QString& path, QObject* parent = nullptr);

  bool isListening() const { return server_.isListening(); }
  // The peers' public keys in lower-case hex, as the control protocol writes them.
  QSet<QByteArray> peers() const { return peers_; }
  // Every "set" request answered, adding or removing.
  int setRequests() const { return setRequests_; }
  // The hex form of a Base64 key, for comparisons with peers().
  static QByteArray keyHex(const QString& base64);

 private:
  void onConnection();
  // One request: "set=1", then "public_key=..." and either "remove=true" or the peer's settings.
  void apply(const QByteArray& request);

  QLocalServer server_;
  QSet<QByteArray> peers_;
  int setRequests_ = 0;
};
