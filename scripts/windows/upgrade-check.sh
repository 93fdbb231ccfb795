# shellcheck shell=bash
# shellcheck disable=SC2154 # smoke, build, wine and the run_exe results come from the sourcing script
# The installer over an installed copy, in installer_check's Wine session: a file held open fails
# the upgrade and leaves the previous version whole; an upgrade while the client runs; a refused
# and an allowed downgrade; an uninstall while the client runs; a folder of the user's choice.
# Sourced by scripts/windows/wine-check; uses installer-check.sh's helpers.

# Program $1 (an installer) meets a file the install must replace held open by another program:
# it fails with exit 2, and every file, the version and the running service are the previous
# ones ($2 its package, $3 its version).
check_locked_file_upgrade() {
  local installer=$1 package=$2 version=$3 locked=$smoke/locker
  mkdir -p "$locked"
  "$wine" "$build/service/windows/tests/smoke_file_locker.exe" \
    "$installed_dir_windows\\pairsmith.exe" 120 </dev/null >"$locked/out" 2>&1 &
  local locker_pid=$!
  e2e_wait_for_line "$locked/out" locked || fail "the locker holds pairsmith.exe ($(cat "$locked/out"))"
  run_installer "an upgrade that meets a file held open fails" 2 "$installer" /S
  check_installed_files "... and every file is still the previous version's" "$package"
  if [[ $(installed_version) == "$version" ]] && await_service_state RUNNING; then
    pass "... the registry still says $version and the previous service runs again"
  else
    fail "... the registry still says $version and the previous service runs again ($(installed_version), $out)"
  fi
  kill "$locker_pid" 2>/dev/null || true
  wait "$locker_pid" 2>/dev/null || true
}

# An upgrade to $1 ($2 its package, $3 its version) while the client runs: exit 0, every file the
# new one, the old client quit by itself (exit 0, not ended by taskkill), the service restarted.
check_upgrade_while_client_runs() {
  local installer=$1 package=$2 version=$3 pid_before pid_after
  start_client_run "$smoke/upgrade-client"
  [[ -n $(await_client_window) ]] || fail "the client to upgrade under shows its window"
  pid_before=$(service_pid)
  run_installer "an upgrade to $version while client.exe runs" 0 "$installer" /S
  local ended
  ended=$(client_run_end)
  check_installed_files "... replaces every installed file with $version's" "$package"
  if [[ $ended == 0 ]]; then
    pass "... and the running client quit by itself when the installer asked (exit 0)"
  else
    fail "... and the running client quit by itself when the installer asked (its end: $ended)"
  fi
  end_client_run
  await_service_state RUNNING || true
  pid_after=$(service_pid)
  if [[ $(installed_version) == "$version" && -n $pid_before && -n $pid_after &&
    $pid_before != "$pid_after" ]]; then
    pass "... the registry says $version, and the service was stopped and started anew (pid $pid_before -> $pid_after)"
  else
    fail "... the registry says $version and the service restarted ($(installed_version), pid $pid_before -> $pid_after)"
  fi
}

# The older installer $1 ($2 its package, $3 its version) over the newer copy of package $4.
check_downgrade() {
  local installer=$1 package=$2 version=$3 newer_package=$4
  run_installer "a downgrade to $version is refused" 3 "$installer" /S
  check_installed_files "... and leaves the newer version installed" "$newer_package"
  run_installer "a downgrade asked for with /ALLOWDOWNGRADE" 0 "$installer" /S /ALLOWDOWNGRADE
  check_installed_files "... installs $version" "$package"
}

# The uninstaller while the client runs: the client quits, and no service, file, folder,
# shortcut or registry entry is left. (The uninstaller hands over to a copy of itself in a
# temporary folder and returns at once, so its end is watched on the folder.)
check_uninstall_while_client_runs() {
  start_client_run "$smoke/uninstall-client"
  [[ -n $(await_client_window) ]] || fail "the client to uninstall under shows its window"
  run_installer "uninstall while client.exe runs" 0 "$(installed_dir)/uninstall.exe" /S
  local deadline=$(($(date +%s) + 60))
  while [[ -e "$(installed_dir)" ]] && (($(date +%s) < deadline)); do sleep 0.5; done
  local ended
  ended=$(client_run_end)
  end_client_run
  run_exe reg query "$service_key"
  local service_gone=0
  [[ $code != 0 ]] && service_gone=1  # Wine's sc prints nothing for a missing service
  run_exe reg query "$uninstall_key"
  local key_code=$code
  if [[ ! -e "$(installed_dir)" && ! -e "$(start_menu_dir)" && ! -e "$(desktop_link)" ]] &&
    ((service_gone)) && [[ $key_code != 0 && $ended == 0 ]]; then
    pass "the uninstaller ends the client and leaves no service, file, folder, shortcut or registry entry"
  else
    fail "the uninstaller leaves nothing (folder: $(ls "$(installed_dir)" 2>&1 | tr '\n' ' ')," \
      "service gone: $service_gone, key: $key_code, client: $ended)"
  fi
}

# /D= folders: one holding another program's files is refused (exit 4) and untouched; one whose
# rights cannot be set is refused and removed again; a new one is installed into and protected.
check_chosen_folders() {
  local installer=$1 package=$2 games=$WINEPREFIX/drive_c/Games
  mkdir -p "$games"
  echo saved >"$games/save.dat"
  run_installer "a folder that holds other files is refused" 4 "$installer" /S '/D=C:\Games'
  run_exe reg query "$service_key"
  local registered=$code
  if [[ $(ls "$games") == save.dat && $(cat "$games/save.dat") == saved && $registered != 0 ]]; then
    pass "... and is left as it was, with nothing installed"
  else
    fail "... and is left as it was ($(ls "$games" | paste -sd ' '), service key: $registered)"
  fi

  export QUORVANE_RECORDED_EXIT_ICACLS=5  # icacls fails as on a folder it may not change
  run_installer "a folder whose rights cannot be set is refused" 4 "$installer" /S '/D=C:\Velmorante'
  unset QUORVANE_RECORDED_EXIT_ICACLS
  if [[ ! -e $WINEPREFIX/drive_c/Velmorante ]]; then
    pass "... and the folder it made is gone again"
  else
    fail "... and the folder it made is gone again ($(ls "$WINEPREFIX/drive_c/Velmorante" | paste -sd ' '))"
  fi

  reset_recorded_commands
  run_installer "an install into /D=C:\\Velmorante" 0 "$installer" /S '/D=C:\Velmorante'
  check_installed_files "... puts every packaged file there" "$package" "$WINEPREFIX/drive_c/Velmorante"
  check_folder_rights 'C:\Velmorante'
  check_service_registration 'C:\Velmorante'
}
