# shellcheck shell=bash
# shellcheck disable=SC2154 # root, build, wine and the run_exe results come from the sourcing script
# What a Windows user does with the installer, proven in a fresh Wine prefix: a silent install,
# the service registered and running, the installed pipewright.exe answered through the pipe,
# client.exe showing its window against the development back end, an upgrade in place over the
# installed copy, and an uninstall that leaves no service, file, shortcut or registry entry.
# Sourced by scripts/build-windows, which provides pass/fail, run_exe, windows_path,
# await_service_state and the Wine session helpers.

installed_dir_windows='C:\Program Files\Velmorante'
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Velmorante'

# The prefix's own paths on this side.
installed_dir() { echo "$WINEPREFIX/drive_c/Program Files/Velmorante"; }
start_menu_dir() { echo "$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Velmorante"; }
desktop_link() { echo "$WINEPREFIX/drive_c/users/Public/Desktop/Velmorante.lnk"; }

# The installed service's process as this side sees it (Wine's sc has no "queryex").
service_pid() { pgrep -f 'Velmorante.service\.exe' | head -n 1 || true; }

# An X display for the whole Wine session: Wine's desktop process starts with the session's
# first program and draws every later window, so it must see the display from the start.
start_check_display() {
  rm -f "$smoke/install-display"
  Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$smoke/install-display" 2>/dev/null &
  check_display_pid=$!
  timeout 10 bash -c "until [ -s '$smoke/install-display' ]; do sleep 0.1; done" || true
  DISPLAY=":$(cat "$smoke/install-display")"
  export DISPLAY
}

stop_check_display() {
  kill "$check_display_pid" 2>/dev/null || true
  wait "$check_display_pid" 2>/dev/null || true
  unset DISPLAY
}

# Runs the installer (or uninstaller) and waits for it: an NSIS uninstaller hands over to a copy
# of itself and returns at once, so completion is watched on the files instead.
run_installer() {
  local label=$1
  shift
  run_exe "$@"
  [[ $code == 0 ]] || fail "$label (exit $code: $err)"
}

check_installed_files() {
  local label=$1 package=$2 wrong=0 file
  while IFS= read -r file; do
    cmp -s "$package/$file" "$(installed_dir)/$file" || {
      wrong=1
      echo "  differs or missing: $file"
    }
  done < <(cd "$package" && find . -type f -printf '%P\n')
  [[ -f "$(installed_dir)/uninstall.exe" ]] || wrong=1
  if ((wrong == 0)); then pass "$label"; else fail "$label"; fi
}

# The installed client.exe against a fresh development back end (its further options in "$@"),
# in the empty folder $1, which receives requests.log, devserver.out and client.out. Sets
# client_pid and devserver_pid for end_client_run.
start_client_run() {
  local work=$1
  shift
  rm -rf "$work"
  mkdir -p "$work"
  "$native_build/devserver/devserver" --port 0 --record-requests "$work/requests.log" "$@" \
    >"$work/devserver.out" 2>&1 &
  devserver_pid=$!
  timeout 10 bash -c "until grep -q '^listening on' '$work/devserver.out'; do sleep 0.1; done" || true
  local origin
  origin="http://$(sed -nE 's/^listening on (.*)$/\1/p' "$work/devserver.out")"
  QUORVANE_API_URL=$origin "$wine" "$(installed_dir)/client.exe" >"$work/client.out" 2>&1 &
  client_pid=$!
}

end_client_run() {
  kill "$client_pid" 2>/dev/null || true
  run_exe taskkill /F /IM client.exe
  wait "$client_pid" 2>/dev/null || true
  kill "$devserver_pid" 2>/dev/null || true
  wait "$devserver_pid" 2>/dev/null || true
}

# client.exe against the development back end: its main window appears (found by title) and it
# asks for the game list. Leaves a picture of the window in $1.
check_installed_client() {
  local picture=$1 work=$smoke/client-run window=""
  start_client_run "$work"
  window=$(timeout 90 xdotool search --sync --onlyvisible --name '^Velmorante' 2>/dev/null | head -n 1) || true
  if [[ -n $window ]]; then
    pass "client.exe shows its main window under Wine"
  else
    fail "client.exe shows its main window under Wine ($(tr -d '\r' <"$work/client.out" | tail -5))"
  fi
  local asked=0
  for _ in $(seq 100); do
    grep -q '^GET /api/v1/games ' "$work/requests.log" 2>/dev/null && asked=1 && break
    sleep 0.2
  done
  if ((asked)); then
    pass "client.exe fetches the game list from the back end"
  else
    fail "client.exe fetches the game list from the back end"
  fi
  if [[ -n $window ]]; then
    sleep 3 # covers decoded and painted
    import -window "$window" "$picture" 2>/dev/null &&
      echo "build-windows: picture of client.exe under Wine in $picture"
  fi
  end_client_run
}

installer_check() {
  local installer=$1 package=$2 picture=$3
  local started
  started=$(date +%s)
  export WINEPREFIX=$build/wine-install-prefix
  "$wineserver" -k 2>/dev/null || true
  rm -rf "$WINEPREFIX"
  WINEDLLOVERRIDES="mscoree,mshtml=" "$wine" wineboot --init >"$smoke/install-wineboot.log" 2>&1
  "$wineserver" -w
  # Wine cannot tell a caller's logon session: the prefix's system wtsapi32.dll is replaced by
  # the stand-in that reports an active one. The installed product itself is unchanged.
  install_session_standin "$build"
  start_check_display
  start_wine_session
  trap 'end_wine_session; stop_check_display' EXIT

  run_installer "silent install" "$installer" /S
  check_installed_files "silent install puts every packaged file into $installed_dir_windows" "$package"
  if await_service_state RUNNING; then
    pass "the installer registers QuorvaneService and starts it"
  else
    fail "the installer registers QuorvaneService and starts it ($out)"
  fi
  # Wine's sc has no "qc": the service's registry key says the same.
  run_exe reg query 'HKLM\System\CurrentControlSet\Services\QuorvaneService'
  if grep -Eq 'Start[[:space:]]+REG_DWORD[[:space:]]+0x2' <<<"$out" &&
    grep -Eq 'ObjectName[[:space:]]+REG_SZ[[:space:]]+LocalSystem' <<<"$out" &&
    grep -Eq 'Type[[:space:]]+REG_DWORD[[:space:]]+0x10' <<<"$out" &&
    grep -Fq "\"$installed_dir_windows\\service.exe\"" <<<"$out"; then
    pass "the service starts automatically as LocalSystem from the quoted installed path"
  else
    fail "the service starts automatically as LocalSystem from the quoted installed path ($out)"
  fi
  run_exe reg query "$uninstall_key" /v DisplayVersion
  if grep -q "$version" <<<"$out" && [[ -f "$(start_menu_dir)/Velmorante.lnk" && -f "$(desktop_link)" ]]; then
    pass "Add/Remove Programs entry, Start-menu and desktop shortcuts"
  else
    fail "Add/Remove Programs entry, Start-menu and desktop shortcuts ($out)"
  fi
  run_exe "$(installed_dir)/pipewright.exe" status
  if [[ $code == 0 && $out == '{"state":"idle"}' ]]; then
    pass "the installed pipewright.exe status is answered by the installed service"
  else
    fail "the installed pipewright.exe status is answered by the installed service (exit $code: $out $err)"
  fi

  check_installed_client "$picture"
  check_update_signature

  # Upgrade in place: a damaged file is replaced, the service is stopped and started again.
  local pid_before pid_after
  pid_before=$(service_pid)
  printf 'damaged' >"$(installed_dir)/pairsmith.exe"
  run_installer "upgrade over the installed copy" "$installer" /S
  check_installed_files "an upgrade replaces the installed files" "$package"
  await_service_state RUNNING || true
  pid_after=$(service_pid)
  if [[ -n $pid_before && -n $pid_after && $pid_before != "$pid_after" ]]; then
    pass "an upgrade stops the running service and starts the new one (pid $pid_before -> $pid_after)"
  else
    fail "an upgrade stops the running service and starts the new one (pid $pid_before -> $pid_after)"
  fi

  # Uninstall: the uninstaller hands over to a copy of itself in a temporary folder.
  run_installer "uninstall" "$(installed_dir)/uninstall.exe" /S
  local deadline=$(($(date +%s) + 60))
  while [[ -e "$(installed_dir)" ]] && (($(date +%s) < deadline)); do sleep 0.5; done
  # Wine's sc prints nothing for a service that does not exist; its registry key tells.
  run_exe reg query 'HKLM\System\CurrentControlSet\Services\QuorvaneService'
  local service_gone=0
  [[ $code != 0 ]] && service_gone=1
  run_exe reg query "$uninstall_key"
  local key_code=$code
  if [[ ! -e "$(installed_dir)" && ! -e "$(start_menu_dir)" && ! -e "$(desktop_link)" ]] &&
    ((service_gone)) && [[ $key_code != 0 ]]; then
    pass "the uninstaller leaves no service, file, shortcut or registry entry"
  else
    fail "the uninstaller leaves no service, file, shortcut or registry entry" \
      "(folder: $(ls "$(installed_dir)" 2>&1 | tr '\n' ' '), service gone: $service_gone, key: $key_code)"
  fi
  end_wine_session
  stop_check_display
  trap - EXIT
  unset WINEDLLOVERRIDES
  rm -rf "$WINEPREFIX"
  echo "build-windows: installer checks took $(($(date +%s) - started)) s"
}
