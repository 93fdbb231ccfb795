# shellcheck shell=bash
# shellcheck disable=SC2154 # smoke comes from the sourcing script
# client.exe verifies the release document before it offers an update: against the development
# back end announcing a newer release, the prompt "发现新版本" (found by its window title) appears
# for the signed document and never for the same document changed after signing, and the
# installer is never asked for. Sourced by scripts/build-windows; runs inside installer_check's
# Wine session and display, against the installed client.exe (start_client_run).

# Runs client.exe against a release served with signature $1 and watches for the prompt for up to
# $2 seconds. Sets offered, checked (the release was asked for) and download (the installer was).
run_client_against_release() {
  local signature=$1 limit=$2 work=$smoke/update-$1
  start_client_run "$work" --release-version 0.9.0 --release-signature "$signature"
  # The main window first, so that a missing prompt is not a client that never started.
  timeout 90 xdotool search --sync --onlyvisible --name '^Velmorante' >/dev/null 2>&1 || true
  offered=0
  for _ in $(seq "$((limit * 5))"); do
    xdotool search --onlyvisible --name '^发现新版本$' >/dev/null 2>&1 && offered=1 && break
    sleep 0.2
  done
  checked=0
  grep -q '^GET /api/v1/client/releases/latest 200' "$work/requests.log" 2>/dev/null && checked=1
  download=0
  grep -q '^GET /downloads/' "$work/requests.log" 2>/dev/null && download=1
  end_client_run
}

check_update_signature() {
  run_client_against_release signed 60
  if ((offered && checked && !download)); then
    pass "client.exe offers a signed newer release (\"发现新版本\")"
  else
    fail "client.exe offers a signed newer release (offered=$offered checked=$checked download=$download)"
  fi
  # Long enough for the check to be answered and a prompt to have been drawn.
  run_client_against_release tampered 15
  if ((!offered && checked && !download)); then
    pass "client.exe stays silent on a release document changed after signing"
  else
    fail "client.exe stays silent on a release document changed after signing (offered=$offered checked=$checked download=$download)"
  fi
}
