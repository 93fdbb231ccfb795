// Marks a socket at its creation when its process's command name is a game rule (and the process
// belongs to the user whose game mode runs, unless an administrator started it), so that
// a game's flows take the tunnel from their first packet, before the watch loop has found the
// process. Attached to the root of the cgroup v2 hierarchy, so it sees every socket of the
// machine; only sockets of the service's own network namespace are marked. The mark only makes
// a socket a candidate: the filtering engine's rules decide per packet (by destination) what
// enters the tunnel.

// The helpers need the kernel's types first.
// clang-format off
#include <linux/bpf.h>
#include <bpf/bpf_helpers.h>
#include <bpf/bpf_core_read.h>
// clang-format on

#define COMMAND_NAME_BYTES 16 /* the kernel's TASK_COMM_LEN */
#define FAMILY_IPV4 2         /* AF_INET */
#define FAMILY_IPV6 10        /* AF_INET6 */

// A rule: the lower-cased command name, zero-padded. The value is unused.
struct {
  __uint(type, BPF_MAP_TYPE_HASH);
  __uint(max_entries, 256);
  __type(key, char[COMMAND_NAME_BYTES]);
  __type(value, __u8);
} capture_rules SEC(".maps");

struct capture_settings {
  __u64 netns_cookie;  // the service's network namespace
  __u32 mark;          // the candidate mark to give a matching socket
  __u32 any_owner;     // nonzero: a process of any user matches (an administrator's game mode)
  __u32 owner_uid;     // else only processes of this user
  __u32 reserved;
};

struct {
  __uint(type, BPF_MAP_TYPE_ARRAY);
  __uint(max_entries, 1);
  __type(key, __u32);
  __type(value, struct capture_settings);
} capture_settings SEC(".maps");

// Just the member the program reads, placed by the running kernel's type information (CO-RE).
struct task_struct {
  char comm[COMMAND_NAME_BYTES];
  struct task_struct* group_leader;
} __attribute__((preserve_access_index));

static __always_inline int capture(struct bpf_sock* sock, char* name) {
  if (sock->family != FAMILY_IPV4 && sock->family != FAMILY_IPV6) return 1;
  if (sock->mark != 0) return 1;
  const __u32 zero = 0;
  const struct capture_settings* settings = bpf_map_lookup_elem(&capture_settings, &zero);
  if (!settings || settings->mark == 0) return 1;
  if (bpf_get_netns_cookie(sock) != settings->netns_cookie) return 1;
  // Game mode carries only the processes of the user who started it.
  if (!settings->any_owner && (__u32)bpf_get_current_uid_gid() != settings->owner_uid) return 1;
    // Rules are compared without regard to case; the command name is folded like them (ASCII).
#pragma unroll
  for (int i = 0; i < COMMAND_NAME_BYTES; ++i) {
    if (name[i] >= 'A' && name[i] <= 'Z') name[i] = (char)(name[i] + ('a' - 'A'));
  }
  if (bpf_map_lookup_elem(&capture_rules, name)) sock->mark = settings->mark;
  return 1;  // always allowed: this program only marks
}

// The process's command name (its main thread's), whichever thread creates the socket: games
// name their network threads.
SEC("cgroup/sock_create")
int capture_by_process_name(struct bpf_sock* sock) {
  char name[COMMAND_NAME_BYTES] = {};
  const struct task_struct* task = (const struct task_struct*)bpf_get_current_task();
  const struct task_struct* leader = BPF_CORE_READ(task, group_leader);
  if (bpf_core_read_str(name, sizeof name, &leader->comm) < 0) return 1;
  return capture(sock, name);
}

// The creating thread's command name, where the kernel does not let this kind of program read
// the process's.
SEC("cgroup/sock_create")
int capture_by_thread_name(struct bpf_sock* sock) {
  char name[COMMAND_NAME_BYTES] = {};
  if (bpf_get_current_comm(name, sizeof name) != 0) return 1;
  return capture(sock, name);
}

char LICENSE[] SEC("license") = "GPL";
