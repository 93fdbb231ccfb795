// An in-test control endpoint on its own thread: accepts one connection, reads one request frame
// and answers it with crafted bytes, so every response check of the client can be exercised.
#pragma once

#include <QByteArray>
#include <QString>
#include <QThread>
#include <functional>
#include <future>
#include <memory>

#include "protocol/control_frame.h"

class FakeControlService {
 public:
  // Given the request header, returns the bytes to send back (header and body as crafted).
  using Responder = std::function<QByteArray(const quorvane::protocol::RequestHeader&)>;

  enum class AfterAnswer { WaitForClient, HangUp };

  // Listens on `path` before returning; answers after `answerDelayMs`, then either records what
  // else the client sends until it closes, or hangs up at once.
  FakeControlService(const QString& path, Responder responder, int answerDelayMs = 0,
                     AfterAnswer afterAnswer = AfterAnswer::WaitForClient);
  ~FakeControlService();  // waits for the exchange to end

  // Everything the client sent on the connection until it closed it. Call after join().
  QByteArray received() const { return received_; }
  void join();

 private:
  void serve(const QString& path, std::promise<bool>& listening);

  Responder responder_;
  int answerDelayMs_;
  AfterAnswer afterAnswer_;
  QByteArray received_;
  std::unique_ptr<QThread> thread_;  // a QThread: socket notifiers need Qt's thread data
};

// A well-formed response for `request`: echoed id, the given status and body.
QByteArray makeResponse(const quorvane::protocol::RequestHeader& request, quint32 status,
                        const QByteArray& body);
