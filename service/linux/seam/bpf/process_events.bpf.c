// The kernel's process events as the service's process list needs them, from its scheduler's
// trace points: a process was forked, replaced its program, renamed its main thread or ended.
// Unlike the proc connector these work in every network namespace. Only processes of the
// service's own network namespace are told of (the only ones game mode moves), so that a busy
// machine's other namespaces cost the service nothing; every end is told (a process may have
// left the namespace since). The events wait in a ring buffer that the service reads once per
// pass (no wake-up is asked for); what does not fit is counted, so that the service knows to
// scan /proc again.

// The helpers need the kernel's types first.
// clang-format off
#include <linux/bpf.h>
#include <bpf/bpf_helpers.h>
#include <bpf/bpf_core_read.h>
// clang-format on

#define EVENT_FORK 1
#define EVENT_EXEC 2
#define EVENT_COMM 3
#define EVENT_EXIT 4

struct process_event {
  __u32 kind;
  __u32 process_id;         // the process (thread group) the event is about
  __u32 parent_process_id;  // EVENT_FORK: the process that forked
  __u32 reserved;
};

struct {
  __uint(type, BPF_MAP_TYPE_RINGBUF);
  __uint(max_entries, 1024 * 1024);
} process_events SEC(".maps");

struct {
  __uint(type, BPF_MAP_TYPE_ARRAY);
  __uint(max_entries, 1);
  __type(key, __u32);
  __type(value, __u64);
} lost_events SEC(".maps");

// The service's network namespace, by the inode number of its handle.
struct {
  __uint(type, BPF_MAP_TYPE_ARRAY);
  __uint(max_entries, 1);
  __type(key, __u32);
  __type(value, __u32);
} own_network_namespace SEC(".maps");

// Just the members the programs read, placed by the running kernel's type information (CO-RE).
typedef struct {
  int counter;
} atomic_t;
struct signal_struct {
  atomic_t live;
} __attribute__((preserve_access_index));
struct ns_common {
  unsigned int inum;
} __attribute__((preserve_access_index));
struct net {
  struct ns_common ns;
} __attribute__((preserve_access_index));
struct nsproxy {
  struct net* net_ns;
} __attribute__((preserve_access_index));
struct task_struct {
  int pid;
  int tgid;
  struct signal_struct* signal;
  struct nsproxy* nsproxy;
} __attribute__((preserve_access_index));

static __always_inline int in_own_namespace(const struct task_struct* task) {
  const __u32 zero = 0;
  const __u32* own = bpf_map_lookup_elem(&own_network_namespace, &zero);
  return own && BPF_CORE_READ(task, nsproxy, net_ns, ns.inum) == *own;
}

static __always_inline void report(__u32 kind, __u32 process_id, __u32 parent_process_id) {
  struct process_event event = {kind, process_id, parent_process_id, 0};
  if (bpf_ringbuf_output(&process_events, &event, sizeof event, BPF_RB_NO_WAKEUP) == 0) return;
  const __u32 zero = 0;
  __u64* lost = bpf_map_lookup_elem(&lost_events, &zero);
  if (lost) __sync_fetch_and_add(lost, 1);
}

SEC("tp_btf/sched_process_fork")
int report_fork(unsigned long long* context) {
  const struct task_struct* parent = (const struct task_struct*)context[0];
  const struct task_struct* child = (const struct task_struct*)context[1];
  const int child_pid = BPF_CORE_READ(child, pid);
  const int child_tgid = BPF_CORE_READ(child, tgid);
  if (child_pid == child_tgid && in_own_namespace(child)) {
    report(EVENT_FORK, child_tgid, BPF_CORE_READ(parent, tgid));
  }
  return 0;
}

SEC("tp_btf/sched_process_exec")
int report_exec(unsigned long long* context) {
  const struct task_struct* task = (const struct task_struct*)context[0];
  if (in_own_namespace(task)) report(EVENT_EXEC, BPF_CORE_READ(task, tgid), 0);
  return 0;
}

SEC("tp_btf/task_rename")
int report_rename(unsigned long long* context) {
  const struct task_struct* task = (const struct task_struct*)context[0];
  const int pid = BPF_CORE_READ(task, pid);
  const int tgid = BPF_CORE_READ(task, tgid);
  if (pid == tgid && in_own_namespace(task)) report(EVENT_COMM, tgid, 0);
  return 0;
}

// Once per thread; the process has ended when its last thread has.
SEC("tp_btf/sched_process_exit")
int report_exit(unsigned long long* context) {
  const struct task_struct* task = (const struct task_struct*)context[0];
  if (BPF_CORE_READ(task, signal, live.counter) == 0)
    report(EVENT_EXIT, BPF_CORE_READ(task, tgid), 0);
  return 0;
}

char LICENSE[] SEC("license") = "GPL";
