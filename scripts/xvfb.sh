# Sourced by scripts/test, scripts/demo and scripts/bench: starts a private
# Xvfb display unless one is already reachable, and stops it when the script
# exits. The server picks a free display number itself (-displayfd), so two
# runs started at once never end up sharing one display.
start_xvfb() {
  if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
    return 0
  fi
  local numbers log
  numbers=$(mktemp "${TMPDIR:-/tmp}/qov-xvfb.XXXXXX")
  log="$numbers.log"
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$numbers" >"$log" 2>&1 &
  QOV_XVFB_PID=$!
  trap 'kill "$QOV_XVFB_PID" 2>/dev/null || true' EXIT
  local i n
  for i in $(seq 1 100); do
    # The number is written once the server accepts connections.
    n=$(head -n1 "$numbers" 2>/dev/null || true)
    if [ -n "$n" ]; then
      export DISPLAY=":$n"
      rm -f "$numbers"
      return 0
    fi
    kill -0 "$QOV_XVFB_PID" 2>/dev/null || break
    sleep 0.1
  done
  echo "xvfb: no display came up (see $log)" >&2
  return 1
}
