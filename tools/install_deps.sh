#!/usr/bin/env bash
# Installs the Debian packages that 'make run' (run), 'make test' (test), 'make demo' (demo) or
# 'make deb' (deb) needs and this machine lacks. As root it runs apt-get; otherwise through sudo
# when there is one, else it names the command to run as root and fails.
set -euo pipefail

run_packages=(cmake make g++)
test_packages=("${run_packages[@]}" clang clang-format libgtest-dev libbenchmark-dev
               libvterm-dev python3 python3-pyte socat busybox-static iproute2 nftables
               debhelper lintian groff-base dosbox nasm picocom)
demo_packages=("${run_packages[@]}" tmux)
deb_packages=(build-essential cmake debhelper lintian)

case "${1:-}" in
  run) wanted=("${run_packages[@]}") ;;
  test) wanted=("${test_packages[@]}") ;;
  demo) wanted=("${demo_packages[@]}") ;;
  deb) wanted=("${deb_packages[@]}") ;;
  *) echo "usage: $0 run|test|demo|deb" >&2; exit 2 ;;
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
  {
    echo "vtxlink needs Debian packages that this machine lacks; only root can install them:"
    echo "    apt-get install -y ${missing[*]}"
    echo "Run that as root (for example after 'su -'), then 'make $1' again. make stops here."
  } >&2
  exit 1
fi
echo "installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -qq
"${as_root[@]}" apt-get install -y -qq "${missing[@]}"
