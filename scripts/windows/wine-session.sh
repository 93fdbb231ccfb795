# shellcheck shell=bash
# shellcheck disable=SC2154 # build, smoke, stage, wine, wineserver: set by scripts/windows/wine-check
# Running Windows programs under Wine for the checks: paths, time-limited runs, one Wine server for
# a series of runs, a Wine session that keeps the service alive, and the waits on the service and
# its pipe. Sourced by scripts/windows/wine-check, with WINEPREFIX exported.

windows_path() { local p=${1//\//\\}; echo "Z:$p"; }

# Runs a Windows program with a time limit; its standard output and error land in $out and $err,
# its exit code in $code. Wine passes on only the low 8 bits of an exit code.
run_exe() {
  code=0
  timeout -k 5 120 "$wine" "$@" >"$smoke/out" 2>"$smoke/err" </dev/null || code=$?
  out=$(tr -d '\r' <"$smoke/out")
  err=$(tr -d '\r' <"$smoke/err")
}


# The build's own prefix, made once and kept between runs. No Mono or Gecko: nothing here needs
# them, and their installers would want a display.
make_wine_prefix() {
  [[ -f $WINEPREFIX/system.reg ]] && return 0
  local started
  started=$(date +%s)
  WINEDLLOVERRIDES="mscoree,mshtml=" "$wine" wineboot --init >"$smoke/wineboot.log" 2>&1
  "$wineserver" -w
  echo "wine-check: Wine prefix creation took $(($(date +%s) - started)) s"
}

# One Wine server for a whole series of runs. Left to itself the server exits a moment after
# each program, and a program started just then races its shutdown: on a loaded machine that
# made a run fail now and then for no fault of the program under test.
# Its output goes nowhere: a server that outlives the run would otherwise hold the caller's
# output open (CTest waits for that to end).
start_wine_server() {
  "$wineserver" -k 2>/dev/null || true
  "$wineserver" -p </dev/null >/dev/null 2>&1
}

# Polls the service until it reports `state` (RUNNING, STOPPED, or alternatives as in A|B), at
# most 20 s.
await_service_state() {
  local state=$1 deadline=$(($(date +%s) + 20))
  while (($(date +%s) < deadline)); do
    run_exe sc query QuorvaneService
    grep -Eq "STATE +: +[0-9]+ +($state)" <<<"$out" && return 0
    sleep 0.2
  done
  return 1
}

# Checks one pipewright exchange: exit code, standard output byte for byte (the body and a bare
# line feed, or nothing) and standard error (text mode, so its line ends are dropped).
expect_pipewright() {
  local label=$1 want_code=$2 want_out=$3 want_err=$4
  shift 4
  run_exe "$stage/pipewright.exe" "$@"
  local out_ok=0
  if [[ -z $want_out ]]; then
    [[ -s $smoke/out ]] || out_ok=1
  else
    printf '%s\n' "$want_out" | cmp -s - "$smoke/out" && out_ok=1
  fi
  if [[ $code == "$want_code" && $out_ok == 1 && $err == "$want_err" ]]; then
    pass "$label"
  else
    fail "$label (exit $code, stdout: $(od -An -c "$smoke/out" | tr -s ' '), stderr: $err)"
  fi
}

# Registers $stage/service.exe as QuorvaneService afresh and starts it; true once it runs.
run_staged_service() {
  run_exe sc delete QuorvaneService
  run_exe sc create QuorvaneService binPath= "$(windows_path "$stage/service.exe")"
  run_exe sc start QuorvaneService
  await_service_state RUNNING
}

# Wine ends the service when its last ordinary process exits, so a console that reads from a
# FIFO keeps the Wine session alive. The FIFO's only writer is a separate sleep: had this script
# held it, every Wine process started meanwhile would inherit it and the console would never see
# the end of its input.
start_wine_session() {
  # A fresh session, so that the service inherits this environment.
  start_wine_server
  rm -f "$smoke/keeper.fifo"
  mkfifo "$smoke/keeper.fifo"
  "$wine" cmd <"$smoke/keeper.fifo" >/dev/null 2>&1 &
  keeper_pid=$!
  sleep 900 >"$smoke/keeper.fifo" &
  keeper_writer_pid=$!
}

end_wine_session() {
  [[ -n ${keeper_writer_pid:-} ]] || return 0
  kill "$keeper_writer_pid" 2>/dev/null || true
  wait "$keeper_writer_pid" 2>/dev/null || true
  keeper_writer_pid=
  timeout 60 tail --pid="$keeper_pid" -f /dev/null || true
  wait "$keeper_pid" 2>/dev/null || true
  "$wineserver" -k 2>/dev/null || true # only this prefix's programs
}

# start_held_controller NAME: a controller (smoke_held_controller.exe) that connects and holds
# its connection idle until `release_held_controller NAME`; what it says goes to $smoke/NAME.out.
# Waits until it has connected (at most 20 s).
start_held_controller() {
  local name=$1
  rm -f "$smoke/$name.fifo"
  mkfifo "$smoke/$name.fifo"
  timeout 60 "$wine" "$build/service/windows/tests/smoke_held_controller.exe" \
    <"$smoke/$name.fifo" >"$smoke/$name.out" 2>"$smoke/$name.err" &
  eval "held_${name}_pid=\$!"
  sleep 60 >"$smoke/$name.fifo" & # its input, ended by release_held_controller
  eval "held_${name}_writer=\$!"
  for _ in $(seq 100); do
    grep -q connected "$smoke/$name.out" 2>/dev/null && return 0
    sleep 0.2
  done
  fail "controller $name connected ($(cat "$smoke/$name.err"))"
}

# release_held_controller NAME: ends its input, so it sends its request; waits for its verdict,
# which it leaves in $held_said ("answered" or "no answer").
release_held_controller() {
  local name=$1 pid writer
  eval "pid=\$held_${name}_pid writer=\$held_${name}_writer"
  kill "$writer" 2>/dev/null || true
  wait "$writer" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  # shellcheck disable=SC2034 # read by the checks
  held_said=$(tr -d '\r' <"$smoke/$name.out" | tail -n 1)
}
