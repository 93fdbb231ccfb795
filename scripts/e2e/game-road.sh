# shellcheck shell=bash
# What the game route mode's road tests share beyond scripts/lib/road.sh: a game-mode tunnel
# document for the rule "Game.EXE", and what the mode creates as seen from outside the service.
# Sourced after scripts/lib/road.sh and road_up; the caller sets `work`, `service`, `pipewright`
# and `pairsmith`.
# shellcheck disable=SC2154

# $work/game.json: the game route mode with the rule "Game.EXE" (and an empty one), through the
# node. 0.0.0.0/0 is too short to be routed in this mode: only the game's flows enter the tunnel.
game_road_document() {
  road_admit_client
  road_document "$ROAD_NODE_ENDPOINT" '["0.0.0.0/0"]' \
    '"route_mode":"process-beta","game_processes":["","Game.EXE"]' >"$work/game.json"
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
