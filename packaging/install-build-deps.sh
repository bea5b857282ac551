#!/usr/bin/env bash
# Installs the Debian packages listed in debian-build-deps.txt, which building and testing both
# libraries need. Root runs apt-get itself (containers, CI); any other user runs it through sudo.
set -euo pipefail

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

"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
  apt-get install -y -q --no-install-recommends "${packages[@]}"
