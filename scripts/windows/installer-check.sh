# shellcheck shell=bash
# shellcheck disable=SC2154 # root, build, wine and the run_exe results come from the sourcing script
# What a Windows user does with the installer, proven in a fresh Wine prefix with two versions
# built in the same run (the product's, and the next one, $next_installer): a silent install, the
# service registered, described and given its failure actions, the installed pipewright.exe and
# client.exe at work; an install that meets a file held open fails and leaves the previous version
# whole; an upgrade while the client runs replaces every file and the client has quit by itself;
# a downgrade is refused unless asked for; an uninstall while the client runs leaves nothing; a
# folder of the user's choice is protected, or refused when it holds other files or cannot be.
# Sourced by scripts/windows/wine-check, which provides pass/fail, run_exe, windows_path,
# await_service_state and the Wine session helpers.

installed_dir_windows='C:\Program Files\Velmorante'
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Velmorante'
service_key='HKLM\System\CurrentControlSet\Services\QuorvaneService'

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

# Wine's icacls changes no rights and its sc keeps no failure actions: in this prefix both are the
# recording stand-in (service/windows/tests/command_recorder.c), which runs Wine's copy after
# noting what it was asked. What the rights and actions do is a check on Windows
# (docs/windows-checks.md).
install_command_recorders() {
  local system32=$WINEPREFIX/drive_c/windows/system32 command
  for command in icacls sc; do
    [[ -f $system32/$command-wine.exe ]] || cp "$system32/$command.exe" "$system32/$command-wine.exe"
    cp "$build/service/windows/tests/smoke_command_recorder.exe" "$system32/$command.exe"
  done
  export WINEDLLOVERRIDES="$WINEDLLOVERRIDES;icacls.exe,sc.exe=n"
}
recorded_commands() { tr -d '\r' <"$WINEPREFIX/drive_c/recorded-commands.log" 2>/dev/null || true; }
reset_recorded_commands() { rm -f "$WINEPREFIX/drive_c/recorded-commands.log"; }

# Runs an installer (or uninstaller) and checks its exit code.
run_installer() {
  local label=$1 want=$2
  shift 2
  run_exe "$@"
  if [[ $code == "$want" ]]; then
    pass "$label (exit $code)"
  else
    fail "$label (exit $code, want $want: $err)"
  fi
}

# Every file of package $2 lies in the install folder $3 (default the standard one) as it is in
# the package, beside uninstall.exe, and no staging or kept folder is left.
check_installed_files() {
  local label=$1 package=$2 dir=${3:-$(installed_dir)} wrong=0 file
  while IFS= read -r file; do
    cmp -s "$package/$file" "$dir/$file" || {
      wrong=1
      echo "  differs or missing: $file"
    }
  done < <(cd "$package" && find . -type f -printf '%P\n')
  [[ -f $dir/uninstall.exe ]] || { wrong=1 && echo "  missing: uninstall.exe"; }
  [[ ! -e $dir/.installing && ! -e $dir/.replaced ]] || { wrong=1 && echo "  staging left behind"; }
  if ((wrong == 0)); then pass "$label"; else fail "$label"; fi
}

installed_version() {
  run_exe reg query 'HKLM\Software\Velmorante' /v Version
  sed -nE 's/^ *Version +REG_SZ +([0-9.]+)$/\1/p' <<<"$out"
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

await_client_window() {
  timeout 90 xdotool search --sync --onlyvisible --name '^Velmorante' 2>/dev/null | head -n 1 || true
}

# How the client run ended, at most 60 s after now: its exit code, or "running".
client_run_end() {
  local status=0
  if timeout 60 tail --pid="$client_pid" -f /dev/null; then
    wait "$client_pid" || status=$?
    echo "$status"
  else
    echo running
  fi
}

# client.exe against the development back end: its main window appears (found by title) and it
# asks for the game list. Leaves a picture of the window in $1.
check_installed_client() {
  local picture=$1 work=$smoke/client-run window=""
  start_client_run "$work"
  window=$(await_client_window)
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

# The service as the installer registered it: automatic, LocalSystem, the quoted path in $1, the
# description in Chinese (read from its registry key: Wine's sc has no qc or qdescription), and
# the failure actions it was given (Wine's service manager keeps none: recorded).
check_service_registration() {
  local dir=$1
  run_exe reg query "$service_key"
  if grep -Eq 'Start[[:space:]]+REG_DWORD[[:space:]]+0x2' <<<"$out" &&
    grep -Eq 'ObjectName[[:space:]]+REG_SZ[[:space:]]+LocalSystem' <<<"$out" &&
    grep -Eq 'Type[[:space:]]+REG_DWORD[[:space:]]+0x10' <<<"$out" &&
    grep -Fq "\"$dir\\service.exe\"" <<<"$out"; then
    pass "the service starts automatically as LocalSystem from the quoted path in $dir"
  else
    fail "the service starts automatically as LocalSystem from the quoted path in $dir ($out)"
  fi
  run_exe reg export "$service_key" "$(windows_path "$smoke/service.reg")" /y
  local description
  description=$(iconv -f UTF-16 -t UTF-8 "$smoke/service.reg" 2>/dev/null | tr -d '\r' |
    sed -nE 's/^"Description"="(.*)"$/\1/p')
  if [[ $description == 'Velmorante 游戏加速器的隧道服务：建立加速连接，设置路由和游戏分流。停止后将无法加速。' ]]; then
    pass "the service's description, in Chinese: $description"
  else
    fail "the service's description, in Chinese (got: $description)"
  fi
  if grep -qx 'sc  *failure QuorvaneService reset= 86400 actions= restart/5000/restart/30000/restart/60000' \
    <<<"$(recorded_commands)"; then
    pass "failure actions: restart after 5, 30 and 60 s, counted anew after a day"
  else
    fail "failure actions: restart after 5, 30 and 60 s (recorded: $(recorded_commands | grep failure))"
  fi
}

# The folder's rights, as the installer asked for them: owned by the administrators, not
# inherited, SYSTEM and administrators full, users read and run.
check_folder_rights() {
  local dir=$1 want
  want=$(printf '%s\n' \
    "icacls \"$dir\" /setowner *S-1-5-32-544 /T /C /Q" \
    "icacls \"$dir\" /inheritance:r /grant:r *S-1-5-18:(OI)(CI)F *S-1-5-32-544:(OI)(CI)F *S-1-5-32-545:(OI)(CI)RX /Q")
  if [[ $(recorded_commands | grep '^icacls ') == "$want" ]]; then
    pass "the rights of $dir: owned by Administrators, SYSTEM and Administrators full, Users read and run, nothing inherited"
  else
    fail "the rights of $dir (recorded: $(recorded_commands | grep '^icacls ' | paste -sd '|'))"
  fi
}

# $1/$2/$3: the product's installer, package and version; $4/$5/$6: the next version's. $7: where
# the picture of client.exe goes.
installer_check() {
  local installer=$1 package=$2 version=$3 next_installer=$4 next_package=$5 next_version=$6
  local picture=$7 started
  started=$(date +%s)
  export WINEPREFIX=$build/wine-install-prefix
  "$wineserver" -k 2>/dev/null || true
  rm -rf "$WINEPREFIX"
  WINEDLLOVERRIDES="mscoree,mshtml=" "$wine" wineboot --init >"$smoke/install-wineboot.log" 2>&1
  "$wineserver" -w
  # Wine cannot tell a caller's logon session: the prefix's system wtsapi32.dll is replaced by
  # the stand-in that reports an active one. The installed product itself is unchanged.
  install_session_standin "$build"
  install_command_recorders
  start_check_display
  start_wine_session
  trap 'end_wine_session; stop_check_display' EXIT

  run_installer "silent install of $version" 0 "$installer" /S
  check_installed_files "silent install puts every packaged file into $installed_dir_windows" "$package"
  if await_service_state RUNNING; then
    pass "the installer registers QuorvaneService and starts it"
  else
    fail "the installer registers QuorvaneService and starts it ($out)"
  fi
  check_service_registration "$installed_dir_windows"
  check_folder_rights "$installed_dir_windows"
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

  check_locked_file_upgrade "$next_installer" "$package" "$version"
  check_upgrade_while_client_runs "$next_installer" "$next_package" "$next_version"
  check_downgrade "$installer" "$package" "$version" "$next_package"
  check_uninstall_while_client_runs
  check_chosen_folders "$next_installer" "$next_package"

  end_wine_session
  stop_check_display
  trap - EXIT
  unset WINEDLLOVERRIDES
  rm -rf "$WINEPREFIX"
  echo "build-windows: installer checks took $(($(date +%s) - started)) s"
}
