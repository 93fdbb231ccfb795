# shellcheck shell=bash
# What the tunnel benches share: a CPU kept busy the way a game keeps it, and the echo series that
# measures the tunnel meanwhile. Sourced after road.sh.

# The instrument (the pinger, and the node, which stands for a machine of its own) runs ahead of
# everything it measures, so that its own waits for a CPU never blur the component's: a real-time
# class above any the component may have, its runtime bounded like the component's.
BUSY_CPU_INSTRUMENT=(prlimit --rttime=500000:1000000 chrt -f 50)

busy_cpu_pids=()
# busy_cpu_start THREADS [CPULIST]: that many busy loops, confined to CPULIST when given.
busy_cpu_start() {
  local threads=$1 cpus=${2:-} i
  for ((i = 0; i < threads; i++)); do
    if [[ -n $cpus ]]; then
      taskset -c "$cpus" bash -c 'while :; do :; done' &
    else
      bash -c 'while :; do :; done' &
    fi
    busy_cpu_pids+=($!)
  done
}
busy_cpu_stop() {
  local pid
  for pid in "${busy_cpu_pids[@]}"; do kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; done
  busy_cpu_pids=()
}

# The CPUs this shell may use, one per line.
busy_cpu_allowed() {
  taskset -pc $$ | sed -E 's/.*: //' | tr ',' '\n' |
    awk -F- '{ if (NF == 2) { for (c = $1; c <= $2; c++) print c } else print $1 }'
}

# Every thread of process PID moved to real time at the instrument's priority.
busy_cpu_instrument_threads() {
  local task
  for task in /proc/"$1"/task/*; do chrt -f -p 50 "${task##*/}" >/dev/null; done
}

# echo_series COUNT [CPULIST]: COUNT echoes to the game server through the tunnel, 1,000 a second,
# from the instrument's class (on CPULIST when given); prints "P50_MS P99_MS ANSWERED", or "none".
echo_series() {
  local count=$1 cpus=${2:-} pin=()
  [[ -n $cpus ]] && pin=(taskset -c "$cpus")
  road_in_user "${pin[@]}" "${BUSY_CPU_INSTRUMENT[@]}" ping -n -c "$count" -i 0.001 -W 1 \
    "$ROAD_GAME_SERVER" 2>/dev/null | sed -nE 's/.*time=([0-9.]+) ms.*/\1/p' | sort -n |
    awk '{ v[NR] = $1 }
      END {
        if (NR == 0) { print "none"; exit }
        printf "%s %s %d\n", v[int(NR * 0.50 + 0.999)], v[int(NR * 0.99 + 0.999)], NR
      }'
}
