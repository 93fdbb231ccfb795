/*
 * Deletes or counts connection-tracking entries that carry a given mark. The kernel narrows the
 * table to marked IPv4 entries; where a finer choice is needed, a dump hands each of them to a
 * predicate, and the ones it picks are cloned and deleted after the dump. Each public function
 * opens its own handle, so calls share no state.
 */
#include "tracked_flows.h"

#include <libnetfilter_conntrack/libnetfilter_conntrack.h>
#include <libnetfilter_conntrack/libnetfilter_conntrack_tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <memory>
#include <vector>

namespace quorvane::linux_seam {
namespace {

struct HandleCloser {
  void operator()(nfct_handle* handle) const { nfct_close(handle); }
};
struct EntryDestroyer {
  void operator()(nf_conntrack* entry) const { nfct_destroy(entry); }
};
struct FilterDestroyer {
  void operator()(nfct_filter_dump* filter) const { nfct_filter_dump_destroy(filter); }
};
using Handle = std::unique_ptr<nfct_handle, HandleCloser>;
using Entry = std::unique_ptr<nf_conntrack, EntryDestroyer>;
using Filter = std::unique_ptr<nfct_filter_dump, FilterDestroyer>;
using Chosen = std::function<bool(const nf_conntrack&)>;

// Falls back to EIO when a call failed without setting errno, since a 0 returned here would read
// as success.
int LastError() {
  return errno != 0 ? errno : EIO;
}

// An IPv4 filter the kernel applies itself: only the entries that carry `mark`.
Filter MarkedIpv4(uint32_t mark) {
  Filter filter(nfct_filter_dump_create());
  if (!filter) return filter;
  // The all-ones mask compares the whole mark, so an entry that shares only some of its bits is
  // not matched.
  const nfct_filter_dump_mark marked{mark, 0xffffffff};
  nfct_filter_dump_set_attr(filter.get(), NFCT_FILTER_DUMP_MARK, &marked);
  nfct_filter_dump_set_attr_u8(filter.get(), NFCT_FILTER_DUMP_L3NUM, AF_INET);
  return filter;
}

// Travels through the C callback's data pointer. The predicate is only borrowed, so it has to
// outlive the query.
struct Dump {
  const Chosen* chosen;
  std::vector<Entry> found;
};

int Collect(enum nf_conntrack_msg_type, nf_conntrack* entry, void* data) {
  auto& dump = *static_cast<Dump*>(data);
  // The library frees its entry once the callback returns, so a picked one has to be cloned to
  // outlive the dump. A clone that fails leaves a null Entry, which ForgetChosen skips.
  if ((*dump.chosen)(*entry)) dump.found.emplace_back(nfct_clone(entry));
  return NFCT_CB_CONTINUE;
}

// The entries that carry `mark` and that `chosen` picks.
int CollectMarked(nfct_handle* handle, uint32_t mark, const Chosen& chosen, Dump& dump) {
  const Filter filter = MarkedIpv4(mark);
  if (!filter) return ENOMEM;
  dump.chosen = &chosen;
  nfct_callback_register(handle, NFCT_T_ALL, Collect, &dump);
  // Cleared first so that LastError cannot report a value left by an earlier call.
  errno = 0;
  const int result = nfct_query(handle, NFCT_Q_DUMP_FILTER, filter.get());
  nfct_callback_unregister(handle);
  return result == 0 ? 0 : LastError();
}

// One dump of the marked entries, then a delete for each that `chosen` picks.
int ForgetChosen(uint32_t mark, const Chosen& chosen) {
  const Handle handle(nfct_open(CONNTRACK, 0));
  if (!handle) return LastError();
  Dump dump{};
  if (const int error = CollectMarked(handle.get(), mark, chosen, dump)) return error;
  // Deleting starts only after the dump has ended and its callback is gone, because the same
  // handle serves both.
  for (const Entry& entry : dump.found) {
    // An entry that ended meanwhile is no error.
    if (entry) nfct_query(handle.get(), NFCT_Q_DESTROY, entry.get());
  }
  return 0;
}

// The local side of an entry's original direction, as a socket sees it.
SocketFlow OriginalSide(const nf_conntrack& entry) {
  SocketFlow side;
  // Addresses stay in network byte order while ports are turned into host order; Covers compares
  // both as they are, so socket flows must use the same form.
  side.protocol = nfct_get_attr_u8(&entry, ATTR_ORIG_L4PROTO);
  side.local_address = nfct_get_attr_u32(&entry, ATTR_ORIG_IPV4_SRC);
  side.local_port = ntohs(nfct_get_attr_u16(&entry, ATTR_ORIG_PORT_SRC));
  side.remote_address = nfct_get_attr_u32(&entry, ATTR_ORIG_IPV4_DST);
  side.remote_port = ntohs(nfct_get_attr_u16(&entry, ATTR_ORIG_PORT_DST));
  return side;
}

// Whether a socket's flow (zero fields stand for any) covers a tracked side.
bool Covers(const SocketFlow& socket, const SocketFlow& tracked) {
  // A UDP socket on port 5000 with both addresses 0 covers every UDP entry that leaves from port
  // 5000. The remote port counts only when the remote address is set.
  return socket.protocol == tracked.protocol && socket.local_port == tracked.local_port &&
         (socket.local_address == 0 || socket.local_address == tracked.local_address) &&
         (socket.remote_address == 0 || (socket.remote_address == tracked.remote_address &&
                                         socket.remote_port == tracked.remote_port));
}

bool CoveredByAny(std::span<const SocketFlow> flows, const nf_conntrack& entry) {
  const SocketFlow side = OriginalSide(entry);
  return std::any_of(flows.begin(), flows.end(),
                     [&](const SocketFlow& flow) { return Covers(flow, side); });
}

// Only TCP has a state to judge by. An entry of another protocol counts as live for as long as the
// tracker lists it.
bool IsLive(const nf_conntrack& entry) {
  if (nfct_get_attr_u8(&entry, ATTR_ORIG_L4PROTO) != IPPROTO_TCP) return true;
  switch (nfct_get_attr_u8(&entry, ATTR_TCP_STATE)) {
    case TCP_CONNTRACK_SYN_SENT:
    case TCP_CONNTRACK_SYN_RECV:
    case TCP_CONNTRACK_ESTABLISHED:
      return true;
    default:  // closing, closed or waiting out its last segments
      return false;
  }
}

}  // namespace

// Needs no dump: the kernel drops all matching entries in a single request.
int ForgetMarkedFlows(uint32_t mark) {
  const Handle handle(nfct_open(CONNTRACK, 0));
  if (!handle) return LastError();
  const Filter filter = MarkedIpv4(mark);
  if (!filter) return ENOMEM;
  errno = 0;
  return nfct_query(handle.get(), NFCT_Q_FLUSH_FILTER, filter.get()) == 0 ? 0 : LastError();
}

int ForgetFlowsOf(uint32_t mark, std::span<const SocketFlow> closed) {
  if (closed.empty()) return 0;
  return ForgetChosen(mark,
                      [closed](const nf_conntrack& entry) { return CoveredByAny(closed, entry); });
}

int ForgetFlowsExcept(uint32_t mark, std::span<const SocketFlow> carried) {
  // With an empty `carried` nothing is covered, so every marked entry is deleted.
  return ForgetChosen(
      mark, [carried](const nf_conntrack& entry) { return !CoveredByAny(carried, entry); });
}

int CountLiveFlows(uint32_t mark, uint64_t& count) {
  // The callback adds to the caller's variable directly, so after an error it may hold a partial
  // count.
  count = 0;
  const Handle handle(nfct_open(CONNTRACK, 0));
  if (!handle) return LastError();
  Dump dump{};
  const Chosen live = [&count](const nf_conntrack& entry) {
    count += IsLive(entry) ? 1 : 0;
    return false;  // counted, not kept
  };
  return CollectMarked(handle.get(), mark, live, dump);
}

}  // namespace quorvane::linux_seam
