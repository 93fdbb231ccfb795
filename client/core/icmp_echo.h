// One ICMP echo, sent and waited for: the platform part of node latency measurement. Windows uses
// IcmpSendEcho2/Icmp6SendEcho2 (no administrator rights); Linux an ICMP datagram socket, which
// the system allows to the groups in net.ipv4.ping_group_range. Blocks for up to the timeout:
// call it from a worker thread only.
#pragma once

#include <QHostAddress>
#include <QString>
#include <chrono>

enum class EchoOutcome {
  Answered,      // a reply came back; roundTrip is its time
  TimedOut,      // nothing came back in time
  Unreachable,   // the system or a router said at once that the address cannot be reached
  NotPermitted,  // this system does not let the program send echoes at all
};

struct EchoResult {
  EchoOutcome outcome = EchoOutcome::TimedOut;
  std::chrono::microseconds roundTrip{0};
  QString detail;  // the system's reason for a failure, for the log and the self-check
};

EchoResult sendIcmpEcho(const QHostAddress& to, quint16 sequence,
                        std::chrono::milliseconds timeout);
