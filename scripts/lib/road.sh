# shellcheck shell=bash
# The road of one start, on one machine: two network namespaces joined by a veth pair. The user
# side has the service (and the client); the node side has a WireGuard peer listening on its
# "public" address and a game server address behind it. Documentation-range addresses only.
#
#   qv-user  192.0.2.2/24 (qv-u0) --- veth --- (qv-n0) 192.0.2.1/24  qv-node
#            default via 192.0.2.1                 lo: 198.51.100.1 (WireGuard endpoint)
#                                                  lo: 203.0.113.10 (game server)
#                                                  qvnode: 10.77.0.1/16, listen 51820
# Sourced by scripts/demo and the end-to-end tests. Needs root.
# The ROAD_* names are read by the scripts that source this file; they set `work`, `service`,
# `pipewright` and `pairsmith` for the shared helpers at the end.
# shellcheck disable=SC2034,SC2154

ROAD_USER_NS=qv-user
ROAD_NODE_NS=qv-node
ROAD_NODE_IF=qvnode
ROAD_NODE_ENDPOINT=198.51.100.1:51820
ROAD_GAME_SERVER=203.0.113.10
ROAD_NODE_TUNNEL_IP=10.77.0.1  # the node side's address inside the tunnel, which the probe asks
ROAD_NODE_SOCKET=/var/run/wireguard/$ROAD_NODE_IF.sock
ROAD_NODE_PUBLIC_KEY=""
road_node_pid=""

# Exit code 77 (skipped) with a reason when this machine cannot build the road.
road_require() {
  local missing=()
  [[ $(id -u) == 0 ]] || missing+=("root")
  [[ -c /dev/net/tun ]] || missing+=("/dev/net/tun")
  command -v wireguard-go >/dev/null || missing+=("wireguard-go")
  command -v wg >/dev/null || missing+=("wg")
  if ((${#missing[@]})); then
    echo "skipped: needs ${missing[*]}" >&2
    exit 77
  fi
  if ! ip netns add qv-probe 2>/dev/null; then
    echo "skipped: cannot create network namespaces" >&2
    exit 77
  fi
  ip netns del qv-probe
}

# `ip netns exec` replaces itself with the command, so a command started in the background with
# these keeps its pid in $! (a shell function would not: $! would name a subshell).
road_in_user() { ip netns exec "$ROAD_USER_NS" "$@"; }
road_in_node() { ip netns exec "$ROAD_NODE_NS" "$@"; }

# road_up WORK_DIR: builds the namespaces and starts the node's WireGuard peer.
road_up() {
  local work=$1
  road_down
  ip netns add "$ROAD_USER_NS"
  ip netns add "$ROAD_NODE_NS"
  ip link add qv-u0 netns "$ROAD_USER_NS" type veth peer name qv-n0 netns "$ROAD_NODE_NS"
  ip -n "$ROAD_USER_NS" link set lo up
  ip -n "$ROAD_NODE_NS" link set lo up
  ip -n "$ROAD_USER_NS" addr add 192.0.2.2/24 dev qv-u0
  ip -n "$ROAD_NODE_NS" addr add 192.0.2.1/24 dev qv-n0
  ip -n "$ROAD_USER_NS" link set qv-u0 up
  ip -n "$ROAD_NODE_NS" link set qv-n0 up
  ip -n "$ROAD_USER_NS" route add default via 192.0.2.1
  ip -n "$ROAD_NODE_NS" addr add 198.51.100.1/32 dev lo
  ip -n "$ROAD_NODE_NS" addr add "$ROAD_GAME_SERVER/32" dev lo

  (umask 077 && wg genkey >"$work/node.key")
  ROAD_NODE_PUBLIC_KEY=$(wg pubkey <"$work/node.key")
  ip netns exec "$ROAD_NODE_NS" env WG_PROCESS_FOREGROUND=1 wireguard-go -f "$ROAD_NODE_IF" >/dev/null 2>&1 &
  road_node_pid=$!
  for _ in $(seq 200); do [[ -S $ROAD_NODE_SOCKET ]] && break; sleep 0.05; done
  road_in_node wg set "$ROAD_NODE_IF" private-key "$work/node.key" listen-port 51820
  ip -n "$ROAD_NODE_NS" addr add "$ROAD_NODE_TUNNEL_IP/16" dev "$ROAD_NODE_IF"
  ip -n "$ROAD_NODE_NS" link set "$ROAD_NODE_IF" up
}

road_down() {
  if [[ -n $road_node_pid ]]; then
    kill "$road_node_pid" 2>/dev/null || true
    wait "$road_node_pid" 2>/dev/null || true
  fi
  road_node_pid=""
  ip netns del "$ROAD_USER_NS" 2>/dev/null || true
  ip netns del "$ROAD_NODE_NS" 2>/dev/null || true
  rm -f "$ROAD_NODE_SOCKET"
}

# --- Delay, jitter and loss on a link: Debian's vde2 (vde_switch, wirefilter) ---------------------
# A wired link's frames pass, in a namespace of its own, a bridge with tap A, a hub on A, a
# wirefilter from the hub to tap B and a bridge with B: both directions get the filter's delay and
# loss. (This kernel has no netem; wirefilter never runs through dpipe, which damages packets.)
ROAD_WIRE_NS=qv-wire
road_wire_dir=""

# Exit code 77 (skipped) when vde2 is missing.
road_wire_require() {
  if ! command -v vde_switch >/dev/null || ! command -v wirefilter >/dev/null; then
    echo "skipped: needs vde_switch and wirefilter (Debian's vde2)" >&2
    exit 77
  fi
}

# road_wire_link NAME NS_A IF_A NS_B IF_B WIREFILTER_OPTION...: a link from IF_A in NS_A to IF_B
# in NS_B through a wirefilter with those options ("-d 10", "-d 30+5 -l LR5"). NAME: at most 10
# characters. The ends come up without addresses.
road_wire_link() {
  local name=$1 ns_a=$2 if_a=$3 ns_b=$4 if_b=$5
  shift 5
  local dir=$road_wire_dir/$name side
  [[ -n $road_wire_dir ]] || { echo "road_wire_link: set road_wire_dir first" >&2; return 1; }
  if [[ ! -e /run/netns/$ROAD_WIRE_NS ]]; then
    ip netns add "$ROAD_WIRE_NS"
    ip -n "$ROAD_WIRE_NS" link set lo up
  fi
  mkdir -p "$dir"
  ip link add "$if_a" netns "$ns_a" type veth peer name "wa$name" netns "$ROAD_WIRE_NS"
  ip link add "$if_b" netns "$ns_b" type veth peer name "wb$name" netns "$ROAD_WIRE_NS"
  for side in a b; do
    ip -n "$ROAD_WIRE_NS" link add "b$side$name" type bridge
    ip -n "$ROAD_WIRE_NS" tuntap add "t$side$name" mode tap
    ip -n "$ROAD_WIRE_NS" link set "w$side$name" master "b$side$name" up
    ip -n "$ROAD_WIRE_NS" link set "t$side$name" master "b$side$name" up
    ip -n "$ROAD_WIRE_NS" link set "b$side$name" up
  done
  ip -n "$ns_a" link set "$if_a" up
  ip -n "$ns_b" link set "$if_b" up
  ip netns exec "$ROAD_WIRE_NS" vde_switch --daemon --hub --tap "ta$name" --sock "$dir/hub" \
    --pidfile "$dir/hub.pid" </dev/null >"$dir/hub.log" 2>&1
  for _ in $(seq 100); do [[ -S $dir/hub/ctl ]] && break; sleep 0.05; done
  # The group leader writes its id, so the teardown ends exactly this pipeline.
  # shellcheck disable=SC2016
  ip netns exec "$ROAD_WIRE_NS" setsid -f sh -c \
    'dir=$0 tap=$1; shift; echo $$ >"$dir/filter.group"; sleep infinity | wirefilter -v "$dir/hub:tap://$tap" "$@"' \
    "$dir" "tb$name" "$@" </dev/null >"$dir/filter.log" 2>&1
  for _ in $(seq 100); do [[ -s $dir/filter.group ]] && break; sleep 0.05; done
}

# road_wire_neighbours NS_A IF_A ADDRESS_A NS_B IF_B ADDRESS_B: static neighbour entries both
# ways, so a lost ARP exchange never adds a second to a round trip.
road_wire_neighbours() {
  local mac_a mac_b
  mac_a=$(ip -n "$1" -br link show "$2" | awk '{print $3}')
  mac_b=$(ip -n "$4" -br link show "$5" | awk '{print $3}')
  ip -n "$1" neigh replace "$6" lladdr "$mac_b" dev "$2" nud permanent
  ip -n "$4" neigh replace "$3" lladdr "$mac_a" dev "$5" nud permanent
}

# road_delay_node_link WIREFILTER_OPTION...: the user side's link to the node passes a wirefilter;
# addresses and the user side's default route as road_up made them.
road_delay_node_link() {
  ip -n "$ROAD_USER_NS" link del qv-u0
  road_wire_link un "$ROAD_USER_NS" qv-u0 "$ROAD_NODE_NS" qv-n0 "$@"
  ip -n "$ROAD_USER_NS" addr add 192.0.2.2/24 dev qv-u0
  ip -n "$ROAD_NODE_NS" addr add 192.0.2.1/24 dev qv-n0
  ip -n "$ROAD_USER_NS" route add default via 192.0.2.1
  road_wire_neighbours "$ROAD_USER_NS" qv-u0 192.0.2.2 "$ROAD_NODE_NS" qv-n0 192.0.2.1
}

road_wire_down() {
  local file
  [[ -n $road_wire_dir ]] || return 0
  for file in "$road_wire_dir"/*/filter.group; do
    [[ -s $file ]] && kill -- "-$(cat "$file")" 2>/dev/null
  done
  for file in "$road_wire_dir"/*/hub.pid; do
    [[ -s $file ]] && kill "$(cat "$file")" 2>/dev/null
  done
  ip netns del "$ROAD_WIRE_NS" 2>/dev/null || true
}

# Bytes the node received from and sent to its peers, summed: "rx tx".
road_node_transfer() {
  road_in_node wg show "$ROAD_NODE_IF" transfer | awk '{rx += $2; tx += $3} END {print rx + 0, tx + 0}'
}

# Waits up to 5 s for a socket file.
road_wait_socket() {
  for _ in $(seq 100); do [[ -S $1 ]] && return 0; sleep 0.05; done
  return 1
}

# --- What the road tests share --------------------------------------------------------------------
# The scripts that use these set `work`, `service`, `pipewright` and `pairsmith` (the programs they
# were given) first.

failures=0
# check DESCRIPTION COMMAND...: one line per check; `failures` counts those that failed.
check() {
  local what=$1
  shift
  if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; failures=$((failures + 1)); fi
}
contains() { [[ $1 == *"$2"* ]] || { echo "  expected '$2' in: $1"; return 1; }; }
equals() { [[ $1 == "$2" ]] || { echo "  expected '$2', got: '$1'"; return 1; }; }
# The test's verdict, as its last line and its exit code.
road_verdict() {
  echo "$failures failed"
  ((failures == 0))
}

# The service on the user side, answering on $work/control.
service_pid=""
start_service() {
  export QUORVANE_CONTROL_SOCKET=$work/control
  rm -f "$QUORVANE_CONTROL_SOCKET" # a killed service's socket file stays behind
  ip netns exec "$ROAD_USER_NS" "$service" &
  service_pid=$!
  road_wait_socket "$QUORVANE_CONTROL_SOCKET" || { echo "FAILED: the service did not start"; exit 1; }
}
stop_service() { # stop_service [SIGNAL]
  [[ -n $service_pid ]] && { kill -"${1:-TERM}" "$service_pid"; wait "$service_pid"; } 2>/dev/null
  service_pid=""
}
control() { road_in_user "$pipewright" "$@" 2>&1; }

# A fresh client key pair, admitted on the node as the back end would admit it (10.77.0.9/32).
road_private_key=""
road_admit_client() {
  local keys public_key
  keys=$("$pairsmith" keypair)
  road_private_key=$(sed -E 's/.*"private_key":"([^"]+)".*/\1/' <<<"$keys")
  public_key=$(sed -E 's/.*"public_key":"([^"]+)".*/\1/' <<<"$keys")
  road_in_node wg set "$ROAD_NODE_IF" peer "$public_key" allowed-ips 10.77.0.9/32
}
# road_document ENDPOINT ALLOWED_IPS_JSON [MORE_MEMBERS]: a tunnel document for the admitted key.
road_document() {
  printf '{"private_key":"%s","assigned_ip":"10.77.0.9/32","server_public_key":"%s","endpoint":"%s","allowed_ips":%s%s}' \
    "$road_private_key" "$ROAD_NODE_PUBLIC_KEY" "$1" "$2" "${3:+,$3}"
}
