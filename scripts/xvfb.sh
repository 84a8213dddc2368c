# Sourced by scripts/test and scripts/demo: starts a private Xvfb display
# unless one is already reachable, and stops it when the script exits.
start_xvfb() {
  if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
    return 0
  fi
  local n
  for n in $(seq 90 140); do
    [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || break
  done
  Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp >/tmp/qov-xvfb-$n.log 2>&1 &
  QOV_XVFB_PID=$!
  trap 'kill "$QOV_XVFB_PID" 2>/dev/null || true' EXIT
  export DISPLAY=":$n"
  local i
  for i in $(seq 1 100); do
    [ -e "/tmp/.X11-unix/X$n" ] && return 0
    sleep 0.1
  done
  echo "xvfb: the display :$n did not come up (see /tmp/qov-xvfb-$n.log)" >&2
  return 1
}
