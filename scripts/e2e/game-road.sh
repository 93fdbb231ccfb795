# shellcheck shell=bash
# What the game route mode's road tests share: checks that count failures, the service on the
# user side driven by pipewright, a game-mode tunnel document for the rule "Game.EXE", and what
# the mode creates as seen from outside the service. Sourced after scripts/lib/road.sh and
# road_up; the caller sets `work`, `service`, `pipewright`, `pairsmith` and `failures`.
# shellcheck disable=SC2154

check() {  # check DESCRIPTION COMMAND...
  local what=$1
  shift
  if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; failures=$((failures + 1)); fi
}
contains() { [[ $1 == *"$2"* ]] || { echo "  expected '$2' in: $1"; return 1; }; }
equals() { [[ $1 == "$2" ]] || { echo "  expected '$2', got: '$1'"; return 1; }; }

service_pid=""
export QUORVANE_CONTROL_SOCKET=$work/control
start_service() {
  rm -f "$QUORVANE_CONTROL_SOCKET"  # a killed service's socket file stays behind
  ip netns exec "$ROAD_USER_NS" "$service" &
  service_pid=$!
  road_wait_socket "$QUORVANE_CONTROL_SOCKET" || { echo "FAILED: the service did not start"; exit 1; }
}
stop_service() {  # stop_service [SIGNAL]
  [[ -n $service_pid ]] && { kill -"${1:-TERM}" "$service_pid"; wait "$service_pid"; } 2>/dev/null
  service_pid=""
}
control() { road_in_user "$pipewright" "$@" 2>&1; }

# $work/game.json: the game route mode with the rule "Game.EXE" (and an empty one), through the
# node. 0.0.0.0/0 is too short to be routed in this mode: only the game's flows enter the tunnel.
game_road_document() {
  local keys private_key public_key
  keys=$("$pairsmith" keypair)
  private_key=$(sed -E 's/.*"private_key":"([^"]+)".*/\1/' <<<"$keys")
  public_key=$(sed -E 's/.*"public_key":"([^"]+)".*/\1/' <<<"$keys")
  road_in_node wg set "$ROAD_NODE_IF" peer "$public_key" allowed-ips 10.77.0.9/32
  printf '{"private_key":"%s","assigned_ip":"10.77.0.9/32","server_public_key":"%s","endpoint":"%s","allowed_ips":["0.0.0.0/0"],"route_mode":"process-beta","game_processes":["","Game.EXE"]}' \
    "$private_key" "$ROAD_NODE_PUBLIC_KEY" "$ROAD_NODE_ENDPOINT" >"$work/game.json"
}

# What the mode creates, as seen from outside the service.
cgroup_root=$(awk '$3 == "cgroup2" { print $2; exit }' /proc/self/mounts)
if [[ -z $cgroup_root ]]; then
  cgroup_root=$work/cgroup2
  mkdir -p "$cgroup_root" && mount -t cgroup2 none "$cgroup_root"
fi
group="$cgroup_root/quorvane-split-$(stat -L -c %i "/run/netns/$ROAD_USER_NS")"
nft_table() { ip netns exec "$ROAD_USER_NS" nft list table ip quorvane_split 2>/dev/null; }
mark_rules() { ip -n "$ROAD_USER_NS" -4 rule show | grep -c 'fwmark 0x5156'; }
table_routes() { ip -n "$ROAD_USER_NS" -4 route show table 20822 2>/dev/null; }
nothing_left() {
  local left=()
  [[ -n $(nft_table) ]] && left+=("nftables table")
  (($(mark_rules) > 0)) && left+=("policy rule")
  [[ -n $(table_routes) ]] && left+=("routing table")
  [[ -e $group ]] && left+=("group $group")
  ((${#left[@]} == 0)) || { echo "  left behind: ${left[*]}"; return 1; }
}
in_group() { grep -q quorvane-split "/proc/$1/cgroup"; }
cgroup_of() { sed -n 's/^0:://p' "/proc/$1/cgroup"; }
