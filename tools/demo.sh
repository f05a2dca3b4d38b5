#!/usr/bin/env bash
# Two vtxlink calling each other through their built-in modems, side by side in tmux: the left one
# waits for the call, the right one dials it, and the stand-in game runs on both ends of the line.
# Each runs in a temporary directory of its own with its own vtxlink.ports; all of it is removed
# at the end. Without a terminal to show it in, the demo runs unseen and prints the last screens.
# Usage: tools/demo.sh path/to/vtxlink path/to/vtx_game
set -euo pipefail

vtxlink=$(realpath "$1")
game=$(realpath "$2")
root=$(mktemp -d /tmp/vtxdemo.XXXXXX)
socket="vtxdemo-$$"
verdict="$root/verdict"
driver=

tm() { tmux -L "$socket" "$@"; }

cleanup() {
  [ -n "$driver" ] && kill "$driver" 2>/dev/null || true
  tm kill-server 2>/dev/null || true
  rm -rf "$root"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# A TCP port that nothing on this computer listens on.
free_port() {
  local port hex
  while :; do
    port=$((20000 + RANDOM % 20000))
    hex=$(printf ':%04X ' "$port")
    grep -q "$hex" /proc/net/tcp /proc/net/tcp6 2>/dev/null || break
  done
  echo "$port"
}

waiting_port=$(free_port)
calling_port=$(free_port)
while [ "$calling_port" = "$waiting_port" ]; do calling_port=$(free_port); done

# The waiting side takes calls on its own port; the caller has a COM1.listen of its own too (both
# would take 2323 by default) and a phone book entry that leads to the waiting side.
mkdir -p "$root/waiting" "$root/calling"
printf 'COM1=modem\nCOM1.listen=127.0.0.1:%s\n' "$waiting_port" > "$root/waiting/vtxlink.ports"
printf 'COM1=modem\nCOM1.listen=127.0.0.1:%s\ndial.5550001=127.0.0.1:%s\n' \
  "$calling_port" "$waiting_port" > "$root/calling/vtxlink.ports"
printf 'phone_name_1=The waiting side\r\nphone_number_1=5550001\r\nphone_number=5550001\r\n' \
  > "$root/calling/vtxlink.cfg"
for side in waiting calling; do
  cp "$game" "$root/$side/vtx.com"
  chmod 755 "$root/$side/vtx.com"
done

pane_command() {
  printf 'cd %q && env VTX_GAME_LINE=%q VTX_GAME_LINGER=3 %q' "$root/$1" "hello from the $1 side" \
    "$vtxlink"
}

# Side by side needs two panes of at least 60 columns; a narrower terminal gets them one above
# the other.
if [ -t 0 ] && [ -t 1 ]; then
  read -r rows columns < <(stty size)
  shown=1
else
  rows=26 columns=161 shown=0
fi
if [ "$columns" -ge 121 ] && [ "$rows" -ge 11 ]; then
  split=-h
elif [ "$rows" -ge 21 ] && [ "$columns" -ge 60 ]; then
  split=-v
else
  echo "make demo needs a terminal of at least 121 x 11 (or 60 x 21), not $columns x $rows" >&2
  exit 1
fi

tm -f /dev/null new-session -d -s demo -x "$columns" -y "$rows" "$(pane_command waiting)"
tm set-option -t demo remain-on-exit on >/dev/null
tm set-option -t demo status-style "bg=colour22,fg=white" >/dev/null
tm set-option -t demo status-left-length 160 >/dev/null
tm set-option -t demo status-right "" >/dev/null
tm set-option -t demo window-status-format "" >/dev/null
tm set-option -t demo window-status-current-format "" >/dev/null
left=$(tm display-message -p -t demo '#{pane_id}')
right=$(tm split-window "$split" -t "$left" -P -F '#{pane_id}' "$(pane_command calling)")

say() { tm set-option -t demo status-left " $* " >/dev/null; }
shows() { tm capture-pane -p -t "$1" | grep -qF -- "$2"; }
wait_for() { # pane text seconds
  local i
  for ((i = 0; i < $3 * 10; i++)); do
    shows "$1" "$2" && return 0
    sleep 0.1
  done
  echo "timed out waiting for '$2'" > "$verdict"
  return 1
}
keys() { tm send-keys -t "$@"; sleep 0.4; }

drive() {
  say "vtxlink demo: two computers, one desk. Left waits for the call, right dials it."
  wait_for "$left" "Modem initialization command" 20
  wait_for "$right" "Modem initialization command" 20
  sleep 2
  say "Left: F10, then 'Wait for a call' (auto-answer). The waiting side starts first."
  keys "$left" F10
  wait_for "$left" "Session Options" 10
  sleep 1
  keys "$left" Down
  keys "$left" Enter
  wait_for "$left" "Waiting for modem to connect..." 20
  sleep 2
  say "Right: the number 5550001 is on the form; F10, then 'Initiate a call'."
  keys "$right" F10
  wait_for "$right" "Session Options" 10
  sleep 1
  keys "$right" Enter
  say "Right dials, left's modem rings and answers: CONNECT, and the game starts on both."
  wait_for "$left" "Zarvonthelix test game: ok" 40
  wait_for "$right" "Zarvonthelix test game: ok" 40
  say "Both games swapped a line over the modems' call. Back to the form after the hang-up."
  wait_for "$left" "Modem initialization command" 30
  wait_for "$right" "Modem initialization command" 30
  sleep 2
  say "Esc on each side quits. The demo cleans up in a few seconds."
  keys "$left" Escape
  keys "$right" Escape
  sleep 4
  echo ok > "$verdict"
}

drive_then_close() {
  drive || true
  tm kill-session -t demo 2>/dev/null || true
}

if [ "$shown" = 1 ]; then
  drive_then_close &
  driver=$!
  TMUX= tm attach -t demo || true
  wait "$driver" 2>/dev/null || true
  driver=
else
  drive || true
  for pane in "$left" "$right"; do
    echo "---- $( [ "$pane" = "$left" ] && echo waiting || echo calling) side"
    tm capture-pane -p -t "$pane" -S -40
  done
fi

result=$(cat "$verdict" 2>/dev/null || echo "the demo was left before it ended")
if [ "$result" = ok ]; then
  echo "make demo: both sides connected and both games ran."
else
  echo "make demo: $result" >&2
  exit 1
fi
