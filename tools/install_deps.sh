#!/usr/bin/env bash
# Installs the Debian packages that 'make run' (run) or 'make test' (test) needs and this machine
# lacks. As root it runs apt-get; otherwise through sudo when there is one, else it names the
# command to run and fails.
set -euo pipefail

run_packages=(cmake make g++)
test_packages=("${run_packages[@]}" clang libgtest-dev libgmock-dev libbenchmark-dev
               libvterm-dev python3 python3-pyte tmux socat picocom inetutils-telnetd)

case "${1:-}" in
  run) wanted=("${run_packages[@]}") ;;
  test) wanted=("${test_packages[@]}") ;;
  *) echo "usage: $0 run|test" >&2; exit 2 ;;
esac

missing=()
for p in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  as_root=()
elif command -v sudo >/dev/null; then
  as_root=(sudo)
else
  echo "missing packages: apt-get install -y ${missing[*]}" >&2
  exit 1
fi
echo "installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -qq
"${as_root[@]}" apt-get install -y -qq "${missing[@]}"
