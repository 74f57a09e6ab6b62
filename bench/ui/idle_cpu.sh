#!/bin/sh
# The program's processor time while it shows a remote desktop that does not
# change: Kova Remote in a window (on a private Xvfb) connected to a private
# Xvnc whose screen stays still, measured from /proc/PID/stat (user + system
# time of every thread) over SECONDS (default 10) after the picture settled.
#
#   bench/ui/idle_cpu.sh [PROGRAM] [SECONDS]
#
# PROGRAM defaults to build/release/src/app/kova-remote. Needs Xvfb and Xvnc
# (scripts/deps installs both); a missing one fails.
set -eu
here=$(cd "$(dirname "$0")/../.." && pwd)
program=${1:-$here/build/release/src/app/kova-remote}
seconds=${2:-10}
for need in Xvfb Xvnc; do
  command -v "$need" >/dev/null || { echo "idle_cpu: $need not found (scripts/deps)" >&2; exit 1; }
done
[ -x "$program" ] || { echo "idle_cpu: $program is not built" >&2; exit 1; }

work=$(mktemp -d)
pids=""
cleanup() {
  for p in $pids; do kill "$p" 2>/dev/null || true; done
  for p in $pids; do wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT INT TERM
mkdir -m 700 "$work/home" "$work/run"
export HOME="$work/home" XDG_STATE_HOME="$work/home/state" XDG_RUNTIME_DIR="$work/run"
unset XDG_CONFIG_HOME XDG_DATA_HOME

# A display number no other X server holds.
free_display() {
  n=$1
  while [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ]; do n=$((n + 1)); done
  echo "$n"
}
vnc_display=$(free_display 170)
vnc_port=$((5900 + vnc_display))
Xvnc ":$vnc_display" -geometry 1920x1080 -depth 24 -rfbport "$vnc_port" \
  -SecurityTypes None -localhost -nolisten tcp >"$work/xvnc.log" 2>&1 &
pids="$pids $!"
window_display=$(free_display $((vnc_display + 1)))
Xvfb ":$window_display" -screen 0 1920x1200x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids="$pids $!"
for _ in $(seq 100); do
  [ -e "/tmp/.X11-unix/X$vnc_display" ] && [ -e "/tmp/.X11-unix/X$window_display" ] && break
  sleep 0.1
done

id=$(cat /proc/sys/kernel/random/uuid)
"$program" doc apply "{\"UpsertConnection\":{\"id\":\"$id\",\"name\":\"Still desk\",\"host\":\"127.0.0.1\",\"port\":$vnc_port,\"user\":\"\",\"kind\":\"Vnc\",\"auth\":\"Password\",\"group\":\"\"}}" >/dev/null
REMOTE_LIVE_SESSIONS=1 DISPLAY=":$window_display" "$program" >"$work/program.log" 2>&1 &
app=$!
pids="$app $pids"
for _ in $(seq 100); do
  "$program" ctl resources >/dev/null 2>&1 && break
  sleep 0.1
done
"$program" ctl invoke "remote.connection:$id" connect >/dev/null
if ! "$program" ctl tree | grep -q Disconnect; then
  echo "idle_cpu: the session did not connect; the program said:" >&2
  cat "$work/program.log" >&2
  exit 1
fi
# The first picture arrives and is drawn; after that nothing changes.
sleep 2

ticks() { awk '{print $14 + $15}' "/proc/$app/stat"; }
hz=$(getconf CLK_TCK)
before=$(ticks)
start=$(date +%s.%N)
sleep "$seconds"
after=$(ticks)
end=$(date +%s.%N)
echo "$before $after $start $end $hz" | awk '{
  cpu = ($2 - $1) / $5; wall = $4 - $3;
  printf "idle_cpu: %.2f s of processor time in %.1f s (%.2f %% of one core) with an unchanged remote screen\n", cpu, wall, 100 * cpu / wall }'
