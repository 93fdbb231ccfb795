# shellcheck shell=bash
# shellcheck disable=SC2154 # code, out, err, smoke, wine: set by scripts/build-windows
# The real service.exe end to end under Wine's service control manager: registered with sc,
# driven by pipewright.exe through whole starts and stops in routed mode and, against the split
# driver's stand-in, in game mode (game-mode-e2e.sh), stopped with sc, and held off by a program
# that takes the control pipe's name first.
#
# Sourced by scripts/build-windows, whose helpers it uses: pass, fail, run_exe (sets code, out,
# err), windows_path, await_service_state, expect_pipewright (runs $stage/pipewright.exe),
# start_wine_session, end_wine_session, and $wine, $smoke, with WINEPREFIX prepared. Call
#   service_e2e <build-dir>
# after the cross-build of service, pipewright and windows_smoke_programs.

# Wine cannot tell a session's connect state, so the runs install a stand-in wtsapi32.dll as
# the system's own in the build's private Wine prefix (the service loads it from there only),
# and ask Wine to prefer it to the built-in one. The original is put back afterwards.
install_session_standin() {
  local build=$1 system32=$WINEPREFIX/drive_c/windows/system32
  if [[ ! -f $system32/wtsapi32.dll.wine ]]; then
    cp "$system32/wtsapi32.dll" "$system32/wtsapi32.dll.wine"
  fi
  cp "$build/service/windows/tests/system32/wtsapi32.dll" "$system32/wtsapi32.dll"
  export WINEDLLOVERRIDES="wtsapi32=n,b"
}

remove_session_standin() {
  local system32=$WINEPREFIX/drive_c/windows/system32
  if [[ -f $system32/wtsapi32.dll.wine ]]; then
    mv "$system32/wtsapi32.dll.wine" "$system32/wtsapi32.dll"
  fi
  unset WINEDLLOVERRIDES
}

# Wine's IP Helper lacks what a start needs (GetBestRoute2, the forward rows): service.exe alone
# is given the stand-in as its system iphlpapi.dll (an application override of this prefix), so
# a start runs through every step. Everything else in the prefix keeps Wine's.
service_dll_overrides='HKCU\Software\Wine\AppDefaults\service.exe\DllOverrides'
install_ip_helper_standin() {
  local build=$1 system32=$WINEPREFIX/drive_c/windows/system32
  [[ -f $system32/iphlpapi.dll.wine ]] || cp "$system32/iphlpapi.dll" "$system32/iphlpapi.dll.wine"
  cp "$build/service/windows/tests/system32/iphlpapi.dll" "$system32/iphlpapi.dll"
  run_exe reg add "$service_dll_overrides" /v iphlpapi /d native /f
}

remove_ip_helper_standin() {
  local system32=$WINEPREFIX/drive_c/windows/system32
  [[ -f $system32/iphlpapi.dll.wine ]] && mv "$system32/iphlpapi.dll.wine" "$system32/iphlpapi.dll"
  run_exe reg delete "$service_dll_overrides" /f
}

# The calls the stand-ins (wireguard.dll, iphlpapi.dll) recorded since the last reset, one per
# line, in the order they were made.
standin_calls() { tr -d '\r' <"$stage/standin-calls.log" 2>/dev/null || true; }
reset_standin_calls() { : >"$stage/standin-calls.log"; }

e2e_wait_for_line() {
  local file=$1 line=$2
  for _ in $(seq 150); do
    grep -qx "$line" <(tr -d '\r' <"$file") 2>/dev/null && return 0
    sleep 0.2
  done
  return 1
}

# What a start does, call by call, as the portable tests expect it (service/tests/
# tunnel_session_test.cpp): the predecessor's marked endpoint routes looked for, the module loaded,
# the adapter made under the fixed GUID and configured, the endpoint's best route found and the
# endpoint pinned through it (metric 3571) before the address and the tunnel's routes (the
# document's network, then the gateway host 10.240.0.1/32), those before the adapter goes up, and
# the watch on route changes last.
check_start_calls() {
  local document=$1 endpoint gateway want
  endpoint=198.51.100.7 gateway=192.0.2.1
  [[ $document == v6 ]] && endpoint=2001:db8:0:0:0:0:0:7 gateway=fe80:0:0:0:0:0:0:1
  local host=32
  [[ $document == v6 ]] && host=128
  want=$(printf '%s\n' "GetUnicastIpAddressTable 0" "GetIpForwardTable2 0" "GetIpForwardTable2 0" load \
    "create VELMORANTE VELMORANTE 5bbd9dfc-83ab-55ae-a497-45b6f04b1766" "configure 264" \
    "GetBestRoute2 dst=$endpoint" \
    "CreateIpForwardEntry2 luid=0x77 dst=$endpoint/$host nh=$gateway metric=3571 proto=3" luid \
    "CreateUnicastIpAddressEntry luid=0x6000000000000 addr=10.8.0.2/32 dad=4" \
    "CreateIpForwardEntry2 luid=0x6000000000000 dst=10.0.0.0/8 nh=0.0.0.0 metric=0 proto=3" \
    "CreateIpForwardEntry2 luid=0x6000000000000 dst=10.240.0.1/32 nh=0.0.0.0 metric=0 proto=3" \
    "state 1" "NotifyRouteChange2 0" "NotifyIpInterfaceChange 0")
  if [[ $(standin_calls) == "$want" ]]; then
    pass "e2e: ... endpoint pinned outside before the address and routes, those before the adapter goes up ($(standin_calls | wc -l) calls as expected)"
  else
    fail "e2e: the start's calls ($document) differ: got $(standin_calls | paste -sd '|'), want $(paste -sd '|' <<<"$want")"
  fi
}

# A stop undoes it in reverse: the watch ends, the adapter goes down and is closed (its address
# and routes with it), the pinned endpoint route is removed, the module unloaded.
check_stop_calls() {
  local document=$1 endpoint gateway host=32 want
  endpoint=198.51.100.7 gateway=192.0.2.1
  [[ $document == v6 ]] && endpoint=2001:db8:0:0:0:0:0:7 gateway=fe80:0:0:0:0:0:0:1 host=128
  want=$(printf '%s\n' CancelMibChangeNotify2 CancelMibChangeNotify2 "state 0" "close adapter" \
    "DeleteIpForwardEntry2 luid=0x77 dst=$endpoint/$host nh=$gateway metric=3571 proto=3" unload)
  if [[ $(standin_calls) == "$want" ]]; then
    pass "e2e: ... the stop undoes every step in reverse"
  else
    fail "e2e: the stop's calls ($document) differ: got $(standin_calls | paste -sd '|'), want $(paste -sd '|' <<<"$want")"
  fi
}

service_e2e() {
  local build=$1
  e2e=$smoke/e2e
  stage=$e2e/stage
  rm -rf "$e2e"
  mkdir -p "$stage"
  cp "$build/service/windows/service.exe" "$build/pipewright/pipewright.exe" "$stage/"
  # The tunnel DLL belongs beside the service. The planted wtsapi32.dll does not: it answers
  # "disconnected" for every session, so had the service loaded it, every controller would be
  # refused.
  cp "$build/service/windows/tests/beside/wireguard.dll" "$stage/"
  cp "$build/service/windows/tests/planted/wtsapi32.dll" "$stage/"
  local tests=$build/service/windows/tests
  reset_standin_calls

  install_session_standin "$build"
  start_wine_session
  install_ip_helper_standin "$build"
  install_filter_engine_standin "$build"
  trap 'remove_split_standin; remove_filter_engine_standin; remove_ip_helper_standin; end_wine_session; remove_session_standin' EXIT

  if run_staged_service; then
    pass "e2e: service.exe registered with sc create reaches RUNNING"
  else
    fail "e2e: service.exe registered with sc create reaches RUNNING ($out)"
  fi
  expect_pipewright "e2e: status is served; the wtsapi32.dll planted beside the service is not loaded" \
    0 '{"state":"idle"}' '' status

  local key=AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=
  printf '{"private_key":"%s","assigned_ip":"10.8.0.2/32","server_public_key":"%s","endpoint":"%s","allowed_ips":["10.1.2.3/8"]}' \
    "$key" "$key" "198.51.100.7:51820" >"$e2e/v4.json"
  printf '{"private_key":"%s","assigned_ip":"10.8.0.2/32","server_public_key":"%s","endpoint":"%s","allowed_ips":["10.1.2.3/8"]}' \
    "$key" "$key" "[2001:db8::7]:51820" >"$e2e/v6.json"

  # A whole routed start and its stop, for each endpoint family, against the stand-ins.
  local document
  for document in v4 v6; do
    reset_standin_calls
    run_exe "$stage/pipewright.exe" start "$(windows_path "$e2e/$document.json")"
    if [[ $code == 0 && $out == '{"state":"accelerating"}' ]]; then
      pass "e2e: a routed start ($document endpoint) reaches accelerating"
    else
      fail "e2e: a routed start ($document endpoint) reaches accelerating (exit $code, stdout: $out, stderr: $err)"
    fi
    check_start_calls "$document"
    reset_standin_calls
    expect_pipewright "e2e: ... and stops" 0 '{"state":"idle"}' '' stop
    check_stop_calls "$document"
  done
  # A service killed while it accelerates leaves its pinned endpoint route behind (the adapter, its
  # routes and a game mode's filtering objects, in a dynamic session, go with the process); the
  # next service removes it as it starts, before anything else.
  run_exe "$stage/pipewright.exe" start "$(windows_path "$e2e/v4.json")"
  local killed
  killed=$(pgrep -f 'e2e.stage.service\.exe' | head -n 1 || true)
  run_exe taskkill /F /IM service.exe
  timeout 20 tail --pid="${killed:-0}" -f /dev/null 2>/dev/null || true
  reset_standin_calls
  run_exe sc start QuorvaneService
  await_service_state RUNNING || true
  local restarted
  restarted=$(pgrep -f 'e2e.stage.service\.exe' | head -n 1 || true)
  [[ -n $killed && -n $restarted && $killed != "$restarted" ]] ||
    fail "e2e: the killed service ($killed) was started anew ($restarted)"
  local leftover="DeleteIpForwardEntry2 luid=0x77 dst=198.51.100.7/32 nh=192.0.2.1 metric=3571 proto=3"
  if [[ $(standin_calls | head -n 2) == "$(printf '%s\n' "GetIpForwardTable2 0" "$leftover")" ]]; then
    pass "e2e: a service started after one killed while accelerating removes the endpoint route it left"
  else
    fail "e2e: a service started after a killed one removes the endpoint route it left (calls: $(standin_calls | paste -sd '|'))"
  fi
  expect_pipewright "e2e: ... and is idle" 0 '{"state":"idle"}' '' status

  # Game mode runs the same steps and then opens the split-tunnel driver's device; while no driver
  # is installed the start fails there and everything is undone in reverse.
  printf '{"private_key":"%s","assigned_ip":"10.8.0.2/32","server_public_key":"%s","endpoint":"%s","allowed_ips":["10.1.2.3/8"],"route_mode":"process-beta","game_processes":["cs2.exe"]}' \
    "$key" "$key" "198.51.100.7:51820" >"$e2e/game.json"
  reset_standin_calls
  run_exe "$stage/pipewright.exe" start "$(windows_path "$e2e/game.json")"
  local want
  want=$(printf '%s\n' "GetUnicastIpAddressTable 0" "GetIpForwardTable2 0" "GetIpForwardTable2 0" load \
    "create VELMORANTE VELMORANTE 5bbd9dfc-83ab-55ae-a497-45b6f04b1766" "configure 264" \
    "GetBestRoute2 dst=198.51.100.7" \
    "CreateIpForwardEntry2 luid=0x77 dst=198.51.100.7/32 nh=192.0.2.1 metric=3571 proto=3" luid \
    "CreateUnicastIpAddressEntry luid=0x6000000000000 addr=10.8.0.2/32 dad=4" \
    "CreateIpForwardEntry2 luid=0x6000000000000 dst=10.240.0.1/32 nh=0.0.0.0 metric=0 proto=3" \
    "state 1" "state 0" "close adapter" \
    "DeleteIpForwardEntry2 luid=0x77 dst=198.51.100.7/32 nh=192.0.2.1 metric=3571 proto=3" unload)
  if [[ $code == 1 && $out == '{"error":"smart_split_driver_unavailable_2"}' &&
    $(standin_calls) == "$want" ]]; then
    pass "e2e: a game-mode start without the split driver runs every step up to it and undoes them in reverse"
  else
    fail "e2e: a game-mode start up to the split driver (exit $code: $out; calls: $(standin_calls | paste -sd '|'))"
  fi
  # The same start with the driver's stand-in in place runs to accelerating, and stops.
  game_mode_e2e "$build"

  expect_pipewright "e2e: the service is idle after the stops" \
    0 '{"state":"idle"}' '' status
  expect_pipewright "e2e: stop with no tunnel up" 0 '{"state":"idle"}' '' stop

  run_exe sc stop QuorvaneService
  echo "$out" >"$e2e/sc-stop.out"
  # The answer to the stop control is the latest state the service reported: stop pending with a
  # wait hint of 10 s for the teardown, at the handler's first check point or, when the teardown's
  # own rising reports came before sc read the state (a loaded machine), a later one. On a machine
  # loaded enough, an idle service has even stopped before sc reads it: that is told, not failed.
  if grep -Eq 'STATE +: +3 +STOP_PENDING' <<<"$out" &&
    grep -Eq 'CHECKPOINT +: +0x0*[1-9a-f][0-9a-f]*\b' <<<"$out" &&
    grep -Eq 'WAIT_HINT +: +0x2710\b' <<<"$out"; then
    pass "e2e: sc stop is answered with STOP_PENDING, a check point and a 10 s wait hint"
  elif grep -Eq 'STATE +: +1 +STOPPED' <<<"$out" && grep -Eq 'WIN32_EXIT_CODE +: +0 ' <<<"$out"; then
    pass "e2e: sc stop: the idle service had stopped before sc read its state (no pending report to see)"
  else
    fail "e2e: sc stop is answered with STOP_PENDING, a check point and a 10 s wait hint ($(paste -sd ' ' <<<"$out"))"
  fi
  if await_service_state STOPPED && grep -Eq 'WIN32_EXIT_CODE +: +0 ' <<<"$out"; then
    pass "e2e: sc stop: STOPPED with exit code 0"
  else
    fail "e2e: sc stop: STOPPED with exit code 0 ($out)"
  fi

  # Another program takes the pipe's name while the service is stopped: controllers refuse it
  # and send it nothing, and the service serves once the name is free. (Wine lets the service
  # create its pipe even while another process holds the name, so the service's own wait for
  # the name is shown by the unit tests and on Windows only.)
  reset_standin_calls
  timeout 60 "$wine" "$tests/smoke_pipe_squatter.exe" 15 >"$e2e/squatter.out" 2>"$e2e/squatter.err" &
  local squatter_pid=$!
  if ! e2e_wait_for_line "$e2e/squatter.out" listening; then
    fail "e2e: the squatter holds the pipe name ($(cat "$e2e/squatter.err"))"
  fi
  local refusal='^refused: the control pipe is served by process [0-9]+ while QuorvaneService is not running; nothing was sent$'
  run_exe "$stage/pipewright.exe" start "$(windows_path "$e2e/v4.json")"
  if [[ $code == 1 && ! -s $smoke/out ]] && grep -Eq "$refusal" <<<"$err"; then
    pass "e2e: a controller refuses a squatter's pipe and sends no start"
  else
    fail "e2e: a controller refuses a squatter's pipe (exit $code, stdout: $out, stderr: $err)"
  fi
  wait "$squatter_pid" || true
  if [[ $(tr -d '\r' <"$e2e/squatter.out" | tail -n 1) == 'received 0' ]]; then
    pass "e2e: the squatter received not a single byte"
  else
    fail "e2e: the squatter received not a single byte ($(tr -d '\r' <"$e2e/squatter.out" | paste -sd ' '))"
  fi
  if [[ -z $(standin_calls) ]]; then
    pass "e2e: no start reached the tunnel DLL meanwhile"
  else
    fail "e2e: no start reached the tunnel DLL meanwhile ($(standin_calls | paste -sd '|'))"
  fi
  run_exe sc start QuorvaneService
  if await_service_state RUNNING; then
    pass "e2e: once the name is free the service reaches RUNNING"
  else
    fail "e2e: once the name is free the service reaches RUNNING ($out)"
  fi
  expect_pipewright "e2e: ... and controllers verify it and are served" \
    0 '{"state":"idle"}' '' status

  run_exe sc stop QuorvaneService
  await_service_state STOPPED || fail "e2e: final sc stop ($out)"
  run_exe sc delete QuorvaneService
  remove_filter_engine_standin
  remove_ip_helper_standin
  end_wine_session
  remove_session_standin
  trap - EXIT
}
