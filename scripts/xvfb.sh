# Sourced by scripts/test, scripts/demo and scripts/bench: makes a display the
# programs can rely on for the whole run, and cleans up when the script exits.
#  - A display that is already reachable is reused; a private Xvfb is started
#    otherwise, on a number the server picks itself (-displayfd), so two runs
#    started at once never share one display.
#  - An X server resets itself whenever its last client leaves, and refuses
#    connections meanwhile: test programs that come and go one after another
#    then fail to open the display now and then. The private server is told
#    not to (-noreset); on a reused display one idle client stays connected
#    for the run.
start_xvfb() {
  QOV_XVFB_PIDS=()
  trap 'kill "${QOV_XVFB_PIDS[@]}" 2>/dev/null || true' EXIT
  if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
    hold_display
    return 0
  fi
  local numbers log
  numbers=$(mktemp "${TMPDIR:-/tmp}/qov-xvfb.XXXXXX")
  log="$numbers.log"
  Xvfb -displayfd 3 -noreset -screen 0 1280x1024x24 -dpi 96 -nolisten tcp 3>"$numbers" >"$log" 2>&1 &
  QOV_XVFB_PIDS+=($!)
  local i n
  for i in $(seq 1 100); do
    # The number is written once the server accepts connections.
    n=$(head -n1 "$numbers" 2>/dev/null || true)
    if [ -n "$n" ]; then
      export DISPLAY=":$n"
      rm -f "$numbers" "$log"
      return 0
    fi
    kill -0 "${QOV_XVFB_PIDS[0]}" 2>/dev/null || break
    sleep 0.1
  done
  echo "xvfb: no display came up (see $log)" >&2
  return 1
}

# One client that stays connected to $DISPLAY until the script exits.
hold_display() {
  local python=python3
  [ -x /usr/bin/python3 ] && python=/usr/bin/python3
  "$python" -c '
import ctypes, signal, sys
x = ctypes.CDLL("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
if not x.XOpenDisplay(None):
    sys.exit(1)
signal.pause()
' &
  QOV_XVFB_PIDS+=($!)
}
