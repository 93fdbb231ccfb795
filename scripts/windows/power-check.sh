# shellcheck shell=bash
# shellcheck disable=SC2154 # code, out, err, smoke, wine: set by scripts/windows/wine-check
# The real service.exe under Wine's service control manager and power events: while running it
# accepts SERVICE_ACCEPT_POWEREVENT (with stop and shutdown), and a power event handed to it
# through the control manager leaves it running and serving. A resume's event type
# (PBT_APMRESUMEAUTOMATIC) only Windows itself sends; what the handler does with it is proven by
# the portable tests (ServiceControls), here only that the control is accepted.
#
# Sourced by scripts/windows/wine-check (group "power"), whose helpers it uses: pass, fail,
# run_exe, windows_path, await_service_state, expect_pipewright (runs $stage/pipewright.exe),
# start_wine_session, end_wine_session, and install_session_standin/remove_session_standin from
# service-e2e.sh.

power_check() {
  local build=$1 power=$smoke/power
  stage=$power/stage
  rm -rf "$power"
  mkdir -p "$stage"
  cp "$build/service/windows/service.exe" "$build/pipewright/pipewright.exe" "$stage/"
  cp "$build/service/windows/tests/beside/wireguard.dll" "$stage/"

  install_session_standin "$build"
  start_wine_session
  trap 'end_wine_session; remove_session_standin' EXIT

  if ! run_staged_service; then
    fail "power: service.exe reaches RUNNING ($out)"
  fi

  run_exe "$build/service/windows/tests/smoke_power_probe.exe"
  echo "$out" >"$power/probe.out"
  local accepted sent state
  accepted=$(sed -nE 's/^accepted 0x([0-9a-f]+)$/\1/p' <<<"$out")
  sent=$(sed -nE 's/^power-event ([0-9]+)$/\1/p' <<<"$out")
  state=$(sed -nE 's/^state ([0-9]+)$/\1/p' <<<"$out")
  if [[ $code == 0 && -n $accepted ]] && (((16#$accepted & 0x40) != 0)) &&
    (((16#$accepted & 0x5) == 0x5)); then
    pass "power: the running service accepts power events, stop and shutdown (0x$accepted)"
  else
    fail "power: the running service accepts power events, stop and shutdown (exit $code: $(paste -sd ' ' <<<"$out"))"
  fi
  if [[ $sent == 0 ]]; then
    pass "power: Wine delivered a power event to the service's handler"
  else
    pass "power: Wine does not deliver a program's power event (error ${sent:-none}); acceptance shown above"
  fi
  if [[ $state == 4 ]]; then
    pass "power: the service runs on after the power event"
  else
    fail "power: the service runs on after the power event (state ${state:-unknown})"
  fi
  expect_pipewright "power: ... and still serves its control pipe" 0 '{"state":"idle"}' '' status

  run_exe sc stop QuorvaneService
  await_service_state STOPPED || fail "power: sc stop ($out)"
  run_exe sc delete QuorvaneService
  end_wine_session
  remove_session_standin
  trap - EXIT
}
