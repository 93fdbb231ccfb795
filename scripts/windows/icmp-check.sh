# shellcheck shell=bash
# shellcheck disable=SC2154 # build, package, code, out and err come from the sourcing script
# The client's node latency measurement on Windows: node_probe.exe is client/core's prober alone
# (IcmpNodeProber over IcmpSendEcho2, the very code client.exe measures its nodes with), built by
# the target node_probe. Run beside the packaged Qt and runtime DLLs, it must measure 127.0.0.1:
# three echoes sent, three answered, and a median round trip. Sourced by scripts/windows/wine-check
# (group "icmp"); needs run_exe and windows_path and the package folder ($package).

check_icmp_echo() {
  local probe_exe=$build/client/probe/node_probe.exe
  if [[ ! -f $probe_exe ]]; then
    fail "node_probe.exe measures 127.0.0.1 through IcmpSendEcho2 (not built: add node_probe to the targets)"
    return
  fi
  # The DLLs are found through Wine's PATH: the package folder, as client.exe finds them beside it.
  WINEPATH=$(windows_path "$package") run_exe "$probe_exe" 127.0.0.1
  if [[ $code == 0 && $out =~ ^127\.0\.0\.1\ sent=3\ received=3\ median_us=([0-9]+) ]]; then
    pass "node_probe.exe measures 127.0.0.1 through IcmpSendEcho2 (3 of 3 answered, median ${BASH_REMATCH[1]} us)"
  else
    fail "node_probe.exe measures 127.0.0.1 through IcmpSendEcho2 (exit $code, stdout: $out, stderr: $err)"
  fi
}
