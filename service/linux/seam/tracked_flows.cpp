/*
 * Deletes chosen IPv4 entries from the kernel's connection tracker. Both public functions pass a
 * predicate to Forget, which dumps the table through Collect, keeps copies of the matches and then
 * deletes them one by one. The predicates turn each entry into a SocketFlow with OriginalSide and
 * compare it with the caller's flows through Covers.
 */
#include "tracked_flows.h"

#include <libnetfilter_conntrack/libnetfilter_conntrack.h>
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
using Entry = std::unique_ptr<nf_conntrack, EntryDestroyer>;
using Doomed = std::function<bool(const nf_conntrack&)>;

// Passed to Collect as its untyped data pointer; `doomed` is borrowed and must outlive the dump.
struct Dump {
  const Doomed* doomed;
  std::vector<Entry> found;
};

int Collect(enum nf_conntrack_msg_type, nf_conntrack* entry, void* data) {
  auto& dump = *static_cast<Dump*>(data);
  // The library frees its entry after the callback returns, so a match is cloned to outlast the
  // dump.
  if ((*dump.doomed)(*entry)) dump.found.emplace_back(nfct_clone(entry));
  return NFCT_CB_CONTINUE;
}

// The local side of an entry's original direction, as a socket sees it.
SocketFlow OriginalSide(const nf_conntrack& entry) {
  SocketFlow side;
  side.protocol = nfct_get_attr_u8(&entry, ATTR_ORIG_L4PROTO);
  side.local_address = nfct_get_attr_u32(&entry, ATTR_ORIG_IPV4_SRC);
  // Ports are turned to host order, while addresses stay in network order; flows to compare must
  // use the same mix.
  side.local_port = ntohs(nfct_get_attr_u16(&entry, ATTR_ORIG_PORT_SRC));
  side.remote_address = nfct_get_attr_u32(&entry, ATTR_ORIG_IPV4_DST);
  side.remote_port = ntohs(nfct_get_attr_u16(&entry, ATTR_ORIG_PORT_DST));
  return side;
}

// Whether a socket's flow (zero fields stand for any) covers a tracked side.
bool Covers(const SocketFlow& socket, const SocketFlow& tracked) {
  // The local port has no wildcard. A zero remote address also skips the remote port, so an
  // unconnected socket covers its entries to every peer.
  return socket.protocol == tracked.protocol && socket.local_port == tracked.local_port &&
         (socket.local_address == 0 || socket.local_address == tracked.local_address) &&
         (socket.remote_address == 0 || (socket.remote_address == tracked.remote_address &&
                                         socket.remote_port == tracked.remote_port));
}

// One dump of the IPv4 table, then a delete for each entry `doomed` chose.
int Forget(const Doomed& doomed) {
  std::unique_ptr<nfct_handle, HandleCloser> handle(nfct_open(CONNTRACK, 0));
  // EIO stands in when errno is unset, so that a failure never reads as 0.
  if (!handle) return errno != 0 ? errno : EIO;
  Dump dump{&doomed, {}};
  nfct_callback_register(handle.get(), NFCT_T_ALL, Collect, &dump);
  uint32_t family = AF_INET;
  if (nfct_query(handle.get(), NFCT_Q_DUMP, &family) != 0) return errno != 0 ? errno : EIO;
  nfct_callback_unregister(handle.get());
  // Deleting waits until the dump is over, because both use the same handle.
  for (const Entry& entry : dump.found) {
    // An entry that ended meanwhile is no error.
    if (entry) nfct_query(handle.get(), NFCT_Q_DESTROY, entry.get());
  }
  return 0;
}

}  // namespace

int ForgetTrackedFlows(std::span<const SocketFlow> flows) {
  // No flow could match, so the dump is spared.
  if (flows.empty()) return 0;
  return Forget([flows](const nf_conntrack& entry) {
    const SocketFlow side = OriginalSide(entry);
    return std::any_of(flows.begin(), flows.end(),
                       [&](const SocketFlow& flow) { return Covers(flow, side); });
  });
}

int ForgetTrackedFlowsExcept(uint32_t mark, std::span<const SocketFlow> carried) {
  return Forget([mark, carried](const nf_conntrack& entry) {
    if (nfct_get_attr_u32(&entry, ATTR_MARK) != mark) return false;
    const SocketFlow side = OriginalSide(entry);
    // With an empty `carried` this holds for every entry, so all that bear the mark are deleted.
    return std::none_of(carried.begin(), carried.end(),
                        [&](const SocketFlow& flow) { return Covers(flow, side); });
  });
}

}  // namespace quorvane::linux_seam
