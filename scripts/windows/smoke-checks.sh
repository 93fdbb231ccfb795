# shellcheck shell=bash
# shellcheck disable=SC2154 # build, native_build, smoke, wine and the run_exe results: set by scripts/windows/wine-check
# Smoke runs of the console programs, and service.exe under Wine's service control manager: the
# refused caller, the pipe's limits (a controller that never reads, a slow one, a silent one,
# idle ones beside a served one) and a stop that ends a waiting exchange. Sourced by scripts/windows/wine-check.

smoke_console_programs() {
  local service_exe=$build/service/windows/service.exe
  local pipewright_exe=$build/pipewright/pipewright.exe
  local pairsmith_exe=$build/pairsmith/pairsmith.exe

  # cmd reports the whole 32-bit exit code, which the Unix side of Wine would cut to 8 bits.
  printf '@echo off\r\n"%s"\r\necho exit=%%ERRORLEVEL%%\r\n' "$(windows_path "$service_exe")" \
    >"$smoke/service-console.bat"
  run_exe cmd /c "$(windows_path "$smoke/service-console.bat")"
  if grep -qx 'exit=1063' <<<"$out"; then
    pass "service.exe from a console exits 1063"
  else
    fail "service.exe from a console exits 1063 (got: $out)"
  fi

  # The usage line comes from the control operations' table (protocol/control_operations.h): the
  # native build's pipewright prints the same table's line.
  local usage
  usage=$("$native_build/pipewright/pipewright" 2>&1 >/dev/null || true)
  run_exe "$pipewright_exe"
  if [[ $code == 2 && ! -s $smoke/out && -n $usage && $err == "$usage" ]]; then
    pass "pipewright.exe without arguments exits 2 with the usage line"
  else
    fail "pipewright.exe without arguments exits 2 with the usage line (exit $code, stderr: $err)"
  fi

  local first
  run_exe "$pairsmith_exe" keypair
  first=$out
  if [[ $code == 0 && -z $err ]] && "$native_build/pairsmith/tests/keypair_check" <"$smoke/out"; then
    pass "pairsmith.exe keypair prints a valid key pair (122 characters + LF, X25519 pair)"
  else
    fail "pairsmith.exe keypair prints a valid key pair (exit $code, stdout: $out, stderr: $err)"
  fi
  run_exe "$pairsmith_exe" keypair
  if [[ $code == 0 && $out != "$first" ]]; then
    pass "pairsmith.exe prints a different pair on each run"
  else
    fail "pairsmith.exe prints a different pair on each run (exit $code, stdout: $out, stderr: $err)"
  fi
}

smoke_service() {
  stage=$smoke/stage
  rm -rf "$stage"
  mkdir -p "$stage"
  cp "$build/service/windows/service.exe" "$build/pipewright/pipewright.exe" "$stage/"
  local tests=$build/service/windows/tests
  start_wine_session
  trap end_wine_session EXIT

  if run_staged_service; then
    pass "service.exe reaches RUNNING under Wine's service control manager"
  else
    fail "service.exe reaches RUNNING under Wine's service control manager"
  fi
  # Wine cannot tell a session's connect state: the caller check must fail closed.
  expect_pipewright "a caller whose session state is unknown is refused" \
    1 '{"error":"access_denied"}' '' status
  # Every refused controller reads its refusal, also one whose start (the largest there is: more
  # than the pipe's buffer holds with its header) the service never reads.
  local refused=0
  head -c 65536 /dev/zero | tr '\0' ' ' >"$stage/largest.json"
  for _ in $(seq 20); do
    run_exe "$stage/pipewright.exe" start "$(windows_path "$stage/largest.json")"
    [[ $code == 1 && $out == '{"error":"access_denied"}' ]] && refused=$((refused + 1))
  done
  if ((refused == 20)); then
    pass "20 of 20 refused starts of 64 KiB read the refusal"
  else
    fail "20 of 20 refused starts of 64 KiB read the refusal (only $refused did)"
  fi

  run_exe sc stop QuorvaneService
  await_service_state STOPPED || true
  end_wine_session
  install_session_standin "$build"
  trap 'end_wine_session; remove_session_standin' EXIT
  start_wine_session
  run_exe sc start QuorvaneService
  await_service_state RUNNING || true

  expect_pipewright "status in an active session" 0 '{"state":"idle"}' '' status
  # A complete document reaches the DLL, which is not staged; an incomplete one stops before it.
  local key=AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=
  printf '{"private_key":"%s","assigned_ip":"10.8.0.2/32","server_public_key":"%s","endpoint":"198.51.100.7:51820","allowed_ips":["10.0.0.0/8"]}' \
    "$key" "$key" >"$stage/config.json"
  printf '{"private_key":"x"}' >"$stage/incomplete.json"
  expect_pipewright "start reports the missing tunnel component" \
    1 '{"error":"embedded_tunnel_component_missing"}' '' start "$(windows_path "$stage/config.json")"
  expect_pipewright "an incomplete document is refused before the DLL is loaded" \
    1 '{"error":"invalid_tunnel_config"}' '' start "$(windows_path "$stage/incomplete.json")"
  expect_pipewright "stop with no tunnel up" 0 '{"state":"idle"}' '' stop now

  # A controller that never reads its answer holds nothing: the answer waits in the pipe for it
  # and its instance is closed at once (it keeps its own end open for 25 s).
  timeout 60 "$wine" "$tests/smoke_mute_controller.exe" 25 >"$smoke/mute.out" 2>"$smoke/mute.err" &
  local mute_pid=$! mute_sent answered=0
  for _ in $(seq 100); do
    grep -q sent "$smoke/mute.out" && break
    sleep 0.2
  done
  mute_sent=$(date +%s)
  while (($(date +%s) < mute_sent + 15)); do
    run_exe "$stage/pipewright.exe" status
    [[ $code == 0 ]] && answered=1 && break
    sleep 0.5
  done
  if ((answered)); then
    pass "a controller that never reads is let go (next one served after $(($(date +%s) - mute_sent)) s)"
  else
    fail "a controller that never reads is let go (exit $code, stderr: $err)"
  fi

  # pipewright holds the pipe while it reads standard input: a slow controller (its input ends
  # 2 s after it starts), then a silent one (10 s, so at least 5 s after it has connected).
  code=0
  { sleep 2 && cat "$stage/config.json"; } | timeout 60 "$wine" "$stage/pipewright.exe" start - >"$smoke/out" 2>"$smoke/err" || code=$?
  if [[ $code == 1 ]] &&
    printf '{"error":"embedded_tunnel_component_missing"}\n' | cmp -s - "$smoke/out"; then
    pass "a controller that sends within 5 s is answered"
  else
    fail "a controller that sends within 5 s is answered (exit $code, stdout: $(cat "$smoke/out"))"
  fi
  code=0
  sleep 10 | timeout 60 "$wine" "$stage/pipewright.exe" start - >"$smoke/out" 2>"$smoke/err" || code=$?
  err=$(tr -d '\r' <"$smoke/err")
  if [[ $code == 1 && ! -s $smoke/out && $err == 'invalid service response' ]]; then
    pass "a controller silent for 5 s is dropped without an answer"
  else
    fail "a controller silent for 5 s is dropped without an answer (exit $code, stderr: $err)"
  fi

  # Controllers that hold their connections idle keep nobody waiting: each one's request is read
  # apart, and only a whole request takes the serving thread. They are dropped unanswered once
  # their receive limit has passed.
  local idle_from=$SECONDS name dropped=0
  for name in idle1 idle2 idle3; do start_held_controller "$name"; done
  run_exe "$stage/pipewright.exe" status
  if [[ $code == 0 && $out == '{"state":"idle"}' ]] &&
    [[ $(tr -d '\r' <"$smoke/idle1.out") == connected ]]; then
    pass "a controller is served at once while three others hold their connections idle"
  else
    fail "a controller is served while three others hold their connections idle (exit $code, stderr: $err)"
  fi
  sleep $((idle_from + 7 - SECONDS > 0 ? idle_from + 7 - SECONDS : 0))
  for name in idle1 idle2 idle3; do
    release_held_controller "$name"
    [[ $held_said == "no answer" ]] && dropped=$((dropped + 1))
  done
  if ((dropped == 3)); then
    pass "the idle controllers were dropped unanswered once their limit had passed"
  else
    fail "the idle controllers were dropped unanswered (only $dropped of 3)"
  fi

  start_held_controller stopping
  # Once the stop is under way the held controller sends its request, well before its receive
  # limit: a server that still waited for it would answer, one that honours the stop is gone.
  local stop_started stop_took
  stop_started=$(date +%s%N)
  run_exe sc stop QuorvaneService
  await_service_state 'STOP_PENDING|STOPPED' || true
  release_held_controller stopping
  if [[ $held_said == "no answer" ]]; then
    pass "a stop ends a waiting exchange at once, without an answer"
  else
    fail "a stop ends a waiting exchange at once, without an answer (it said: $held_said)"
  fi
  if await_service_state STOPPED && grep -Eq 'WIN32_EXIT_CODE +: +0 ' <<<"$out"; then
    stop_took=$((($(date +%s%N) - stop_started) / 1000000))
    pass "service reports STOPPED with exit code 0 ($stop_took ms after the stop control)"
  else
    fail "service reports STOPPED with exit code 0 ($out)"
  fi
  expect_pipewright "no pipe once the service has stopped" 1 '' 'open pipe failed: 2' status

  wait "$mute_pid" || true
  run_exe sc delete QuorvaneService
  end_wine_session
  remove_session_standin
  trap - EXIT
}
