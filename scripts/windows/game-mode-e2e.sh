# shellcheck shell=bash
# shellcheck disable=SC2154 # code, out, err, e2e, key, stage, wine: set by service-e2e.sh and wine-check
# Game mode of the real service.exe end to end under Wine, against a stand-in of the split-tunnel
# driver: a kernel driver (service/windows/tests/split_driver_standin.c) that Wine's winedevice.exe
# loads as a kernel service of the prefix and that serves \\.\VelmoranteSplit. It records each
# open, control code and close in the log the IP Helper and wireguard.dll stand-ins write, so the
# order of every step across the service, the tunnel DLL, IP Helper and the driver is one file.
#
# Wine's filtering engine opens no session, so service.exe alone is also given a stand-in
# fwpuclnt.dll (service/windows/tests/filter_engine_standin.c) that keeps and records the objects.
#
# Sourced by scripts/windows/wine-check; service_e2e installs the filtering stand-in with the IP
# Helper one and calls
#   game_mode_e2e <build-dir>
# while the staged service runs. The IP Helper stand-in has no echo calls, so the game paths'
# echoes to the routed destination are never sent.

split_standin_service=QuorvaneSplitStandin
split_standin_key="HKLM\\System\\CurrentControlSet\\Services\\$split_standin_service"

# fwpuclnt.dll for service.exe alone: a value beside iphlpapi's in the service's overrides.
install_filter_engine_standin() {
  local build=$1 system32=$WINEPREFIX/drive_c/windows/system32
  [[ -f $system32/fwpuclnt.dll.wine ]] || cp "$system32/fwpuclnt.dll" "$system32/fwpuclnt.dll.wine"
  cp "$build/service/windows/tests/system32/fwpuclnt.dll" "$system32/fwpuclnt.dll"
  run_exe reg add "$service_dll_overrides" /v fwpuclnt /d native /f
}

remove_filter_engine_standin() {
  local system32=$WINEPREFIX/drive_c/windows/system32
  [[ -f $system32/fwpuclnt.dll.wine ]] && mv "$system32/fwpuclnt.dll.wine" "$system32/fwpuclnt.dll"
  run_exe reg delete "$service_dll_overrides" /v fwpuclnt /f
}

install_split_standin() {
  local build=$1
  cp "$build/service/windows/tests/drivers/split_standin.sys" "$e2e/split_standin.sys"
  remove_split_standin # a run that was cut short may have left it
  run_exe sc create "$split_standin_service" type= kernel binPath= "$(windows_path "$e2e/split_standin.sys")"
  run_exe reg add "$split_standin_key" /v RecordFile /d "$(windows_path "$stage/standin-calls.log")" /f
  run_exe sc start "$split_standin_service"
  run_exe sc query "$split_standin_service"
  grep -Eq 'STATE +: +4 +RUNNING' <<<"$out"
}

remove_split_standin() {
  run_exe sc stop "$split_standin_service"
  run_exe sc delete "$split_standin_service"
}

# $1 label, $2 the calls wanted (one per line, in the order Windows makes them), $3 the calls made.
# Wine hands a device's create and close requests to its driver without waiting for them, so the
# driver's open and close lines may land a few lines late under Wine: they are compared among the
# driver's own lines (open before its first control code, close after its last), and every other
# line, each control code included, in the order of the whole log.
expect_calls() {
  local label=$1 want=$2 got=$3 queued='^split (open|close)'
  if [[ $(grep -Ev "$queued" <<<"$got") == "$(grep -Ev "$queued" <<<"$want")" &&
    $(grep '^split ' <<<"$got") == "$(grep '^split ' <<<"$want")" ]]; then
    pass "$label ($(wc -l <<<"$want") calls as expected)"
  else
    fail "$label: got $(paste -sd '|' <<<"$got"), want $(paste -sd '|' <<<"$want")"
  fi
}

# The split tunnel's keys (service/core/filter_setup.h) and the connect layers, IPv4 and IPv6.
provider=b8eb2037-2c5c-43a6-8d8e-51ebdbc46191 sublayer=3947d46a-96b7-463b-a25c-68f0e58b9dc2
callout_v4=11ae83ec-749d-4a12-932f-789a62879531 layer_v4=c38d57d1-05a7-4c33-904f-7fbceee60e82
callout_v6=8357822a-2f8c-42e6-a3d8-71afd345587c layer_v6=4a72393b-319f-44bc-84c3-ba54dcb3b6b4

# What the portable tests expect (service/tests/tunnel_session_test.cpp, smart_split_test.cpp,
# filter_setup_test.cpp): the split tunnel starts once the adapter is up and before the route
# watch; the device is opened shared both ways, then a dynamic filtering session gets provider,
# sublayer and a callout with its filter per connect layer in one transaction.
game_start_calls() {
  printf '%s\n' "GetUnicastIpAddressTable 0" "GetIpForwardTable2 0" "GetIpForwardTable2 0" load \
    "create VELMORANTE VELMORANTE 5bbd9dfc-83ab-55ae-a497-45b6f04b1766" "configure 264" \
    "GetBestRoute2 dst=198.51.100.7" \
    "CreateIpForwardEntry2 luid=0x77 dst=198.51.100.7/32 nh=192.0.2.1 metric=3571 proto=3" luid \
    "CreateUnicastIpAddressEntry luid=0x6000000000000 addr=10.8.0.2/32 dad=4" \
    "CreateIpForwardEntry2 luid=0x6000000000000 dst=10.240.0.1/32 nh=0.0.0.0 metric=0 proto=3" \
    "state 1" "split open share=3" \
    "FwpmEngineOpen0 server=local authn=10 flags=0x1" "FwpmTransactionBegin0 flags=0" \
    "FwpmProviderAdd0 key=$provider name=VELMORANTE Smart Split" \
    "FwpmSubLayerAdd0 key=$sublayer provider=$provider weight=0x7000 name=VELMORANTE Process Split" \
    "FwpmCalloutAdd0 key=$callout_v4 provider=$provider layer=$layer_v4" \
    "FwpmFilterAdd0 provider=$provider layer=$layer_v4 sublayer=$sublayer conditions=0 action=0x5003 callout=$callout_v4" \
    "FwpmCalloutAdd0 key=$callout_v6 provider=$provider layer=$layer_v6" \
    "FwpmFilterAdd0 provider=$provider layer=$layer_v6 sublayer=$sublayer conditions=0 action=0x5003 callout=$callout_v6" \
    "FwpmTransactionCommit0 objects=6" "NotifyRouteChange2 0" "NotifyIpInterfaceChange 0"
}

# The watch finds the game and tells the driver its id (8 + 8 bytes); the driver's route requests
# are answered one by one: the public server gets a host route through the tunnel before its
# verdict says routed, the private one stays direct.
game_watch_calls() {
  local pid=$1
  printf '%s\n' "split SetProcesses 0x8000a004 in=16 out=0 version=1 count=1 ids=$pid" \
    "split NextRouteRequest 0x80006008 in=0 out=64 id=1 dst=203.0.113.10" \
    "CreateIpForwardEntry2 luid=0x6000000000000 dst=203.0.113.10/32 nh=0.0.0.0 metric=0 proto=3" \
    "split RouteVerdict 0x8000a00c in=16 out=0 id=1 routed=1" \
    "split NextRouteRequest 0x80006008 in=0 out=64 id=2 dst=192.168.1.20" \
    "split RouteVerdict 0x8000a00c in=16 out=0 id=2 routed=0"
}

# A stop undoes it in reverse: the game's host route goes, the filtering session is closed (its
# objects with it), the driver's list is cleared with the whole buffer and the device closed, all
# before the tunnel's own teardown.
game_stop_calls() {
  printf '%s\n' \
    "DeleteIpForwardEntry2 luid=0x6000000000000 dst=203.0.113.10/32 nh=0.0.0.0 metric=0 proto=3" \
    "FwpmEngineClose0 removed=6" "split SetProcesses 0x8000a004 in=1032 out=0 version=1 count=0" "split close" \
    CancelMibChangeNotify2 CancelMibChangeNotify2 "state 0" "close adapter" \
    "DeleteIpForwardEntry2 luid=0x77 dst=198.51.100.7/32 nh=192.0.2.1 metric=3571 proto=3" unload
}

game_mode_e2e() {
  local build=$1 started
  started=$(date +%s)
  if ! install_split_standin "$build"; then
    fail "e2e: the split driver's stand-in runs as a kernel driver under Wine ($out)"
    return
  fi
  printf '{"private_key":"%s","assigned_ip":"10.8.0.2/32","server_public_key":"%s","endpoint":"%s","allowed_ips":["10.1.2.3/8"],"route_mode":"process-beta","game_processes":["cs2.exe"]}' \
    "$key" "$key" "198.51.100.7:51820" >"$e2e/game.json"

  reset_standin_calls
  run_exe "$stage/pipewright.exe" start "$(windows_path "$e2e/game.json")"
  if [[ $code == 0 && $out == '{"state":"accelerating"}' ]]; then
    pass "e2e: a game-mode start with the split driver's stand-in reaches accelerating"
  else
    fail "e2e: a game-mode start with the split driver's stand-in reaches accelerating (exit $code, stdout: $out, stderr: $err)"
  fi
  # The driver's open reaches it on its own time under Wine (expect_calls): it is waited for.
  e2e_wait_for_line "$stage/standin-calls.log" "split open share=3" || true
  expect_calls "e2e: ... the split driver opened once the adapter is up, before the route watch" \
    "$(game_start_calls)" "$(standin_calls)"
  reset_standin_calls

  # The game starts while the tunnel runs; it is ended by its process id once the stop is seen.
  : >"$e2e/game.out"
  timeout 90 "$wine" "$build/service/windows/tests/game/cs2.exe" 60 >"$e2e/game.out" 2>&1 &
  local game=$! pid=""
  for _ in $(seq 100); do
    pid=$(tr -d '\r' <"$e2e/game.out" | sed -n 's/^pid \([0-9]*\)$/\1/p')
    [[ -n $pid ]] && break
    sleep 0.2
  done
  [[ -n $pid ]] || fail "e2e: the game's stand-in runs ($(cat "$e2e/game.out"))"
  e2e_wait_for_line "$stage/standin-calls.log" "split RouteVerdict 0x8000a00c in=16 out=0 id=2 routed=0" || true
  expect_calls "e2e: ... the game found is told to the driver, its public server routed through the tunnel, its private one left direct" \
    "$(game_watch_calls "$pid")" "$(standin_calls)"

  reset_standin_calls
  expect_pipewright "e2e: ... and the game-mode tunnel stops" 0 '{"state":"idle"}' '' stop
  e2e_wait_for_line "$stage/standin-calls.log" "split close" || true
  expect_calls "e2e: ... the stop undoes the game's route and the driver first, then the tunnel, in reverse" \
    "$(game_stop_calls)" "$(standin_calls)"

  [[ -n $pid ]] && run_exe taskkill /F /PID "$pid"
  wait "$game" 2>/dev/null || true
  remove_split_standin
  echo "e2e: game mode with the split driver's stand-in took $(($(date +%s) - started)) s"
}
