# shellcheck shell=bash
# Starts the service and the development back end on the user side of the road. Sourced after
# scripts/lib/road.sh and road_up; the caller's `pids` array collects the processes.
# Sets QUORVANE_CONTROL_SOCKET and ROAD_API_URL.
road_start_services() {
  local work=$1 service=$2 devserver=$3
  export QUORVANE_CONTROL_SOCKET=$work/Quorvane.Control.v1
  ip netns exec "$ROAD_USER_NS" "$service" &
  pids+=($!)
  road_wait_socket "$QUORVANE_CONTROL_SOCKET" || { echo "the service did not start" >&2; return 1; }

  ip netns exec "$ROAD_USER_NS" "$devserver" --port 0 --node-endpoint "$ROAD_NODE_ENDPOINT" \
    --node-public-key "$ROAD_NODE_PUBLIC_KEY" --node-wireguard-socket "$ROAD_NODE_SOCKET" \
    --node-tunnel-ip "$ROAD_NODE_TUNNEL_IP" \
    >"$work/devserver.out" &
  pids+=($!)
  for _ in $(seq 100); do grep -q '^listening on' "$work/devserver.out" 2>/dev/null && break; sleep 0.05; done
  ROAD_API_URL="http://$(sed -nE 's/^listening on (.*)$/\1/p' "$work/devserver.out")"
  [[ $ROAD_API_URL != "http://" ]] || { echo "the back end did not start" >&2; return 1; }
}
