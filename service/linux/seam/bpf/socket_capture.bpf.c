// Marks a socket at its creation when its process is a game: born in the split device's group, or
// named as a game rule by its executable's file name or its command name (and belonging to the
// user whose game mode runs, unless an administrator started it), so that a game's flows take
// the tunnel from their first packet, before the watch loop has found the process. Attached to the
// root of the cgroup v2 hierarchy, so it sees every socket of the machine; only sockets of the
// service's own network namespace are marked. The mark only makes a socket a candidate: the
// filtering engine's rules decide per packet (by destination) what enters the tunnel.
//
// The kernel keeps 15 bytes of a command name. A process whose command name is the first 15
// bytes of a longer rule, and whose executable is named otherwise (a compatibility layer's
// loader), is marked as a candidate on trial: the service is told, and confirms it by its other
// names or releases it (its sockets lose the mark, and the process is remembered here, until it
// replaces its program, so that its later sockets are left alone).
//
// When a marked UDP socket of this network namespace closes, the service is told its local side,
// so that the connection tracker's entries of its flows end with it.

// The helpers need the kernel's types first.
// clang-format off
#include <linux/bpf.h>
#include <bpf/bpf_helpers.h>
#include <bpf/bpf_core_read.h>
// clang-format on

#define COMMAND_NAME_BYTES 16 /* the kernel's TASK_COMM_LEN */
#define FILE_NAME_BYTES 128   /* an executable's file name, with its terminating zero */
#define FAMILY_IPV4 2         /* AF_INET */
#define FAMILY_IPV6 10        /* AF_INET6 */
#define PROTOCOL_UDP 17       /* IPPROTO_UDP */

#define RULE_WHOLE 1          /* the whole rule */
#define RULE_FIRST_BYTES 2    /* the first 15 bytes of a longer rule */
#define EVENT_ON_TRIAL 1      /* a process marked as a candidate on trial */
#define EVENT_SOCKET_CLOSED 2 /* a marked UDP socket closed */

// Rules by command name: the lower-cased name, zero-padded; the value says RULE_WHOLE or
// RULE_FIRST_BYTES.
struct {
  __uint(type, BPF_MAP_TYPE_HASH);
  __uint(max_entries, 512);
  __type(key, char[COMMAND_NAME_BYTES]);
  __type(value, __u8);
} command_rules SEC(".maps");

// Rules by the executable's file name: the lower-cased name, zero-padded. The value is unused.
struct {
  __uint(type, BPF_MAP_TYPE_HASH);
  __uint(max_entries, 256);
  __type(key, char[FILE_NAME_BYTES]);
  __type(value, __u8);
} executable_rules SEC(".maps");

struct capture_settings {
  __u64 netns_cookie;  // the service's network namespace
  __u64 group_id;      // the split device's group: every socket born in it is marked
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

// One program run of a process: its start and its memory, which an exec replaces.
struct process_stamp {
  __u64 start_time;
  __u64 memory;
};

// Processes on trial (told once each) and those released: by process id, with their stamp.
struct {
  __uint(type, BPF_MAP_TYPE_LRU_HASH);
  __uint(max_entries, 4096);
  __type(key, __u32);
  __type(value, struct process_stamp);
} on_trial SEC(".maps");

struct {
  __uint(type, BPF_MAP_TYPE_LRU_HASH);
  __uint(max_entries, 4096);
  __type(key, __u32);
  __type(value, struct process_stamp);
} released SEC(".maps");

struct capture_event {
  __u32 kind;  // EVENT_ON_TRIAL or EVENT_SOCKET_CLOSED
  __u32 process_id;
  struct process_stamp stamp;  // EVENT_ON_TRIAL
  __u32 local_address;         // EVENT_SOCKET_CLOSED: network byte order
  __u32 remote_address;
  __u16 local_port;  // host byte order
  __u16 remote_port;
  __u32 reserved;
};

struct {
  __uint(type, BPF_MAP_TYPE_RINGBUF);
  __uint(max_entries, 256 * 1024);
} capture_events SEC(".maps");

// Just the members the programs read, placed by the running kernel's type information (CO-RE).
struct qstr {
  const unsigned char* name;
} __attribute__((preserve_access_index));
struct dentry {
  struct qstr d_name;
} __attribute__((preserve_access_index));
struct path {
  struct dentry* dentry;
} __attribute__((preserve_access_index));
struct file {
  struct path f_path;
} __attribute__((preserve_access_index));
struct mm_struct {
  struct file* exe_file;
} __attribute__((preserve_access_index));
struct task_struct {
  char comm[COMMAND_NAME_BYTES];
  struct task_struct* group_leader;
  struct mm_struct* mm;
  __u64 start_time;
} __attribute__((preserve_access_index));
struct sock_common {
  __u32 skc_rcv_saddr;
  __u16 skc_num;
} __attribute__((preserve_access_index));
struct sock {
  struct sock_common __sk_common;
  __u32 sk_mark;
} __attribute__((preserve_access_index));

static __always_inline const struct capture_settings* settings(void) {
  const __u32 zero = 0;
  const struct capture_settings* found = bpf_map_lookup_elem(&capture_settings, &zero);
  return found && found->mark != 0 ? found : 0;
}

static __always_inline void fold_command_name(char* name) {
#pragma unroll
  for (int i = 0; i < COMMAND_NAME_BYTES; ++i) {
    if (name[i] >= 'A' && name[i] <= 'Z') name[i] = (char)(name[i] + ('a' - 'A'));
  }
}

static __always_inline void fold_file_name(char* name) {
  for (int i = 0; i < FILE_NAME_BYTES; ++i) {
    if (name[i] >= 'A' && name[i] <= 'Z') name[i] = (char)(name[i] + ('a' - 'A'));
  }
}

// Whether a socket of this creation may be marked at all, and by whom: returns the settings, or
// none for a socket the mode never marks.
static __always_inline const struct capture_settings* applicable(struct bpf_sock* sock) {
  if (sock->family != FAMILY_IPV4 && sock->family != FAMILY_IPV6) return 0;
  if (sock->mark != 0) return 0;
  const struct capture_settings* found = settings();
  if (!found || bpf_get_netns_cookie(sock) != found->netns_cookie) return 0;
  return found;
}

static __always_inline int owned(const struct capture_settings* found) {
  return found->any_owner || (__u32)bpf_get_current_uid_gid() == found->owner_uid;
}

// The process's command name (its main thread's, whichever thread creates the socket: games name
// their network threads) and its executable's file name.
SEC("cgroup/sock_create")
int capture_by_process_names(struct bpf_sock* sock) {
  const struct capture_settings* found = applicable(sock);
  if (!found) return 1;
  if (bpf_get_current_cgroup_id() == found->group_id) {
    sock->mark = found->mark;
    return 1;
  }
  if (!owned(found)) return 1;
  const struct task_struct* task = (const struct task_struct*)bpf_get_current_task();
  const struct task_struct* leader = BPF_CORE_READ(task, group_leader);
  const __u32 process_id = (__u32)(bpf_get_current_pid_tgid() >> 32);
  struct process_stamp stamp = {};
  stamp.start_time = BPF_CORE_READ(leader, start_time);
  stamp.memory = (__u64)BPF_CORE_READ(task, mm);
  const struct process_stamp* let_go = bpf_map_lookup_elem(&released, &process_id);
  if (let_go && let_go->start_time == stamp.start_time && let_go->memory == stamp.memory) return 1;

  char executable[FILE_NAME_BYTES] = {};
  const unsigned char* file_name = BPF_CORE_READ(task, mm, exe_file, f_path.dentry, d_name.name);
  if (file_name && bpf_probe_read_kernel_str(executable, sizeof executable, file_name) > 0) {
    fold_file_name(executable);
    if (bpf_map_lookup_elem(&executable_rules, executable)) {
      sock->mark = found->mark;
      return 1;
    }
  }
  char command[COMMAND_NAME_BYTES] = {};
  if (bpf_core_read_str(command, sizeof command, &leader->comm) < 0) return 1;
  fold_command_name(command);
  const __u8* rule = bpf_map_lookup_elem(&command_rules, command);
  if (!rule) return 1;
  sock->mark = found->mark;
  if (*rule == RULE_WHOLE) return 1;
  // The first bytes of a longer rule, and an executable named otherwise: on trial.
  const struct process_stamp* known = bpf_map_lookup_elem(&on_trial, &process_id);
  if (known && known->start_time == stamp.start_time && known->memory == stamp.memory) return 1;
  bpf_map_update_elem(&on_trial, &process_id, &stamp, BPF_ANY);
  struct capture_event* event = bpf_ringbuf_reserve(&capture_events, sizeof *event, 0);
  if (!event) return 1;  // the service's next look at its games finds it all the same
  __builtin_memset(event, 0, sizeof *event);
  event->kind = EVENT_ON_TRIAL;
  event->process_id = process_id;
  event->stamp = stamp;
  bpf_ringbuf_submit(event, 0);
  return 1;
}

// The creating thread's command name, where the kernel does not let this kind of program read
// the process's names.
SEC("cgroup/sock_create")
int capture_by_thread_name(struct bpf_sock* sock) {
  const struct capture_settings* found = applicable(sock);
  if (!found) return 1;
  if (bpf_get_current_cgroup_id() == found->group_id) {
    sock->mark = found->mark;
    return 1;
  }
  if (!owned(found)) return 1;
  char command[COMMAND_NAME_BYTES] = {};
  if (bpf_get_current_comm(command, sizeof command) != 0) return 1;
  fold_command_name(command);
  const __u8* rule = bpf_map_lookup_elem(&command_rules, command);
  if (rule && *rule == RULE_WHOLE) sock->mark = found->mark;
  return 1;
}

// A socket's last reference goes (its program closed it, or ended).
SEC("cgroup/sock_release")
int report_closed_socket(struct bpf_sock* sock) {
  const struct capture_settings* found = settings();
  if (!found || sock->mark != found->mark || sock->protocol != PROTOCOL_UDP) return 1;
  if (bpf_get_netns_cookie(sock) != found->netns_cookie) return 1;
  // A cgroup socket program runs on the kernel's socket itself, whose local side is not among
  // the members a release program is given: it is read from the socket (its mark first, to be
  // sure of that).
  const struct sock* sk = (const struct sock*)sock;
  if (BPF_CORE_READ(sk, sk_mark) != found->mark) return 1;
  const __u16 local_port = BPF_CORE_READ(sk, __sk_common.skc_num);
  if (local_port == 0) return 1;  // never sent: no flow
  struct capture_event* event = bpf_ringbuf_reserve(&capture_events, sizeof *event, 0);
  if (!event) return 1;  // its flows end with the game process all the same, or time out
  __builtin_memset(event, 0, sizeof *event);
  event->kind = EVENT_SOCKET_CLOSED;
  event->process_id = (__u32)(bpf_get_current_pid_tgid() >> 32);
  event->local_address = BPF_CORE_READ(sk, __sk_common.skc_rcv_saddr);
  event->local_port = local_port;
  event->remote_address = sock->dst_ip4;
  event->remote_port = __builtin_bswap16((__u16)sock->dst_port);
  bpf_ringbuf_submit(event, 0);
  return 1;
}

char LICENSE[] SEC("license") = "GPL";
