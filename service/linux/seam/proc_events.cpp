/*
 * Subscribes to the kernel's process events over a netlink connector socket and turns them into
 * fork, exec, rename and exit events for whole processes. Opening binds the socket and asks the
 * kernel to start sending; draining then reads without blocking until the queue is empty and calls
 * back once per event that concerns a process. The drain result tells the caller whether it saw
 * everything, lost events or has no usable stream.
 */
#include "proc_events.h"

#include <linux/cn_proc.h>
#include <linux/connector.h>
#include <linux/netlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace quorvane::linux_seam {
namespace {

// Room for the events of a busy pause between two passes (some thousand); a longer gap that
// overflows it costs one rescan.
constexpr int kReceiveBufferBytes = 1024 * 1024;
constexpr std::size_t kReadBytes = 64 * 1024;

bool SendListen(int fd) {
  constexpr std::size_t kPayload = sizeof(cn_msg) + sizeof(proc_cn_mcast_op);
  alignas(nlmsghdr) char request[NLMSG_SPACE(kPayload)] = {};
  auto* header = reinterpret_cast<nlmsghdr*>(request);
  header->nlmsg_len = NLMSG_LENGTH(kPayload);
  header->nlmsg_type = NLMSG_DONE;
  header->nlmsg_pid = static_cast<uint32_t>(getpid());
  auto* message = static_cast<cn_msg*>(NLMSG_DATA(header));
  message->id.idx = CN_IDX_PROC;
  message->id.val = CN_VAL_PROC;
  message->len = sizeof(proc_cn_mcast_op);
  const proc_cn_mcast_op op = PROC_CN_MCAST_LISTEN;
  std::memcpy(message->data, &op, sizeof op);
  return send(fd, request, header->nlmsg_len, 0) == static_cast<ssize_t>(header->nlmsg_len);
}

}  // namespace

ProcEventStream::~ProcEventStream() {
  Close();
}

void ProcEventStream::Close() {
  if (fd_ >= 0) close(fd_);
  // Makes a second Close harmless and lets Drain report kFailed on a closed stream.
  fd_ = -1;
}

bool ProcEventStream::Open() {
  const int fd = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_CONNECTOR);
  if (fd < 0) return false;
  sockaddr_nl address{};
  address.nl_family = AF_NETLINK;
  address.nl_groups = CN_IDX_PROC;
  // The result is ignored because the stream works with the default buffer too; it only overflows
  // sooner, which Drain reports as kLost.
  setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &kReceiveBufferBytes, sizeof kReceiveBufferBytes);
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || !SendListen(fd)) {
    close(fd);
    return false;
  }
  fd_ = fd;
  buffer_.resize(kReadBytes);
  return true;
}

ProcessEventSource::Drained ProcEventStream::Drain(
    const std::function<void(const ProcEvent&)>& on_event) {
  if (fd_ < 0) return Drained::kFailed;
  for (;;) {
    const ssize_t got = recv(fd_, buffer_.data(), buffer_.size(), 0);
    if (got < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) return Drained::kAll;
      if (errno == EINTR) continue;
      // ENOBUFS means the receive queue overflowed and events were dropped. The socket stays open,
      // so a later Drain can go on reading.
      return errno == ENOBUFS ? Drained::kLost : Drained::kFailed;
    }
    std::size_t left = static_cast<std::size_t>(got);
    for (auto* header = reinterpret_cast<const nlmsghdr*>(buffer_.data()); NLMSG_OK(header, left);
         header = NLMSG_NEXT(header, left)) {
      if (header->nlmsg_type == NLMSG_ERROR || header->nlmsg_type == NLMSG_NOOP) continue;
      const auto* message = static_cast<const cn_msg*>(NLMSG_DATA(header));
      if (message->id.idx != CN_IDX_PROC) continue;
      proc_event event{};
      // The copy is bounded by the struct's size, and a shorter payload leaves the remaining
      // fields zero.
      std::memcpy(&event, message->data, std::min<std::size_t>(message->len, sizeof event));
      switch (event.what) {
        case proc_event::PROC_EVENT_FORK:
          // A new thread is reported as a fork too, but its pid differs from its tgid: 500/500 is
          // a new process, 501/500 a thread of it and is skipped. The rename and exit cases filter
          // threads the same way.
          if (event.event_data.fork.child_pid == event.event_data.fork.child_tgid) {
            // The callback runs while `buffer_` is still being walked, so it must not call Drain
            // on this stream.
            on_event({ProcEvent::Kind::kFork, event.event_data.fork.child_tgid,
                      event.event_data.fork.parent_tgid});
          }
          break;
        case proc_event::PROC_EVENT_EXEC:
          // No thread check is needed, since a successful exec leaves the process with a single
          // thread, whichever one called it.
          on_event({ProcEvent::Kind::kExec, event.event_data.exec.process_tgid, 0});
          break;
        case proc_event::PROC_EVENT_COMM:
          if (event.event_data.comm.process_pid == event.event_data.comm.process_tgid) {
            on_event({ProcEvent::Kind::kComm, event.event_data.comm.process_tgid, 0});
          }
          break;
        case proc_event::PROC_EVENT_EXIT:
          if (event.event_data.exit.process_pid == event.event_data.exit.process_tgid) {
            on_event({ProcEvent::Kind::kExit, event.event_data.exit.process_tgid, 0});
          }
          break;
        default:
          break;
      }
    }
  }
}

}  // namespace quorvane::linux_seam
