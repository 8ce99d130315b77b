#!/usr/bin/env bash
# Runs the reader's fuzzer for a number of seconds.
#   run.sh FUZZER SECONDS
# It starts from the seed corpus beside this script (valid and damaged files
# and the inputs of every fault found so far) and keeps what it learns in a
# corpus folder beside the fuzzer. A fault stops it with a non-zero status and
# leaves the input as crash-* (or leak-*, timeout-*) beside the fuzzer: after
# the fix, copy it into the seed corpus as a regression input.
set -euo pipefail

fuzzer="$1"
seconds="${2:-300}"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
out="$(cd "$(dirname "$fuzzer")" && pwd)"

mkdir -p "$out/corpus"
exec "$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=8192 \
    -print_final_stats=1 -artifact_prefix="$out/" "$out/corpus" "$here/corpus"
