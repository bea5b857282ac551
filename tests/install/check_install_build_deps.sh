#!/usr/bin/env bash
# shellcheck disable=SC2016  # stub bodies expand when the stubs run
# Runs packaging/install-build-deps.sh (first argument) with stand-ins for id, sudo and apt-get:
# as root where sudo is missing, as a user with sudo, as a user without it and as root while
# another apt-get holds the package lists for a while, and checks the commands it would have run.
set -euo pipefail
script="$1"
deps_file="$(dirname "$script")/debian-build-deps.txt"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# Only the tools the script needs, so that no sudo of the machine is found.
mkdir "$work/tools"
for tool in grep dirname env; do ln -s "$(command -v "$tool")" "$work/tools/$tool"; done

# stub CASE NAME BODY
stub() {
  mkdir -p "$work/$1"
  printf '#!/bin/sh\n%s\n' "$3" > "$work/$1/$2"
  chmod +x "$work/$1/$2"
}
for case in root user-sudo user; do
  stub "$case" apt-get 'echo "apt-get $* ($DEBIAN_FRONTEND)" >> "$LOG"'
done
stub root id 'echo 0'
# The lists stay locked for the first two updates; sleep only notes that the script waited.
stub locked apt-get 'echo "apt-get $* ($DEBIAN_FRONTEND)" >> "$LOG"
if [ "$3" = update ] && [ ! -e "$LOG.second" ]; then
  if [ -e "$LOG.first" ]; then : > "$LOG.second"; else : > "$LOG.first"; fi
  echo "E: Could not get lock /var/lib/apt/lists/lock. It is held by process 42 (apt-get)" >&2
  exit 100
fi'
stub locked id 'echo 0'
stub locked sleep 'echo "sleep $*" >> "$LOG"'
stub user-sudo id 'echo 1000'
stub user-sudo sudo 'echo sudo >> "$LOG"; exec "$@"'
stub user id 'echo 1000'

packages="$(xargs echo < "$deps_file")"
update="apt-get -o DPkg::Lock::Timeout=600 update -q (noninteractive)"
install="apt-get -o DPkg::Lock::Timeout=600 install -y -q --no-install-recommends $packages (noninteractive)"
failed=0

# check CASE EXPECTED_STATUS EXPECTED_LOG
check() {
  local status=0
  LOG="$work/$1.log" PATH="$work/$1:$work/tools" "$BASH" "$script" > /dev/null 2> "$work/$1.err" ||
    status=$?
  touch "$work/$1.log"
  if [ "$status" -ne "$2" ] || [ "$(cat "$work/$1.log")" != "$3" ]; then
    printf '%s: status %s, ran:\n%s\nstderr:\n%s\nexpected status %s, ran:\n%s\n' "$1" "$status" \
      "$(cat "$work/$1.log")" "$(cat "$work/$1.err")" "$2" "$3"
    failed=1
  fi
}
check root 0 "$update"$'\n'"$install"
check user-sudo 0 "sudo"$'\n'"$update"$'\n'"sudo"$'\n'"$install"
check user 1 ""
check locked 0 "$update"$'\n'"sleep 10"$'\n'"$update"$'\n'"sleep 10"$'\n'"$update"$'\n'"$install"
exit "$failed"
