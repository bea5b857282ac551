#!/usr/bin/env bash
# Installs the Debian packages listed in debian-build-deps.txt, which building and testing both
# libraries need. Root runs apt-get itself (containers, CI); any other user runs it through sudo.
# Another apt-get (a freshly booted machine's daily update, say) may hold the package manager's
# locks: the script waits for them up to lock_wait seconds.
set -euo pipefail

lock_wait=600
deps_file="$(dirname "${BASH_SOURCE[0]}")/debian-build-deps.txt"
mapfile -t packages < <(grep -v -e '^[[:space:]]*$' -e '^[[:space:]]*#' "$deps_file")

as_root=()
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo > /dev/null; then
    echo "install-build-deps.sh: installing packages needs root; run it as root or install sudo" >&2
    exit 1
  fi
  as_root=(sudo)
fi

# apt-get waits for dpkg's lock by itself, saying so.
apt_get() {
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
    apt-get -o DPkg::Lock::Timeout="$lock_wait" "$@"
}

# The package lists' lock it does not wait for: try again while another instance holds it.
waited=0
until output="$(apt_get update -q 2>&1)"; do
  if ! grep -q 'lists/lock' <<< "$output" || [ "$waited" -ge "$lock_wait" ]; then
    printf '%s\n' "$output" >&2
    exit 1
  fi
  echo "install-build-deps.sh: another package manager holds the package lists; waiting" \
    "(${waited} of ${lock_wait} s)" >&2
  sleep 10
  waited=$((waited + 10))
done
printf '%s\n' "$output"
apt_get install -y -q --no-install-recommends "${packages[@]}"
