#!/usr/bin/env bash
# Runs every fuzz target of a QV_FUZZ build for a bounded time, `jobs` at a time, each from its
# seed corpus in tests/fuzz/corpus/<target> (new inputs go to a scratch corpus in the build tree).
# Fails when any target reports a crash, a hang (an input running over 10 s), a leak, a sanitizer
# report or an out-of-memory; the target's log and the failing input are left in <build>/fuzz-run.
#   run_fuzzers.sh <build dir> <seconds per target> <jobs>
set -euo pipefail
build=$(realpath "$1")
seconds=$2
jobs=$3
corpora=$(realpath "$(dirname "$0")/corpus")
export build seconds corpora

# A figure of libFuzzer's final statistics in a target's log.
final_stat() {
    grep -o "stat::$1: *[0-9]*" "$2" | grep -o '[0-9]*$'
}
export -f final_stat

run_one() {
    local target=$1 name work
    name=$(basename "$target")
    work=$build/fuzz-run/$name
    rm -rf "$work"
    mkdir -p "$work/corpus"
    # The working folder is the target's own: some exports write files to the current folder.
    if (cd "$work" &&
        ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 \
        UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
        "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=3072 -max_len=4096 \
                  -artifact_prefix="$work/" -print_final_stats=1 corpus "$corpora/$name" >log 2>&1); then
        echo "fuzz: $name passed ($(final_stat number_of_executed_units "$work/log") runs," \
             "$(final_stat average_exec_per_sec "$work/log") inputs/s)"
    else
        echo "fuzz: $name FAILED; log and input in $work" >&2
        tail -n 60 "$work/log" >&2
        return 1
    fi
}
export -f run_one

find "$build/tests/fuzz" -maxdepth 1 -type f -name 'fuzz_*' -perm -u+x | sort |
    xargs -P "$jobs" -I{} bash -c 'run_one "$@"' _ {}
