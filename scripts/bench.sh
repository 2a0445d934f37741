#!/usr/bin/env bash
# Builds, then runs the speed benchmark under Wine. Arguments go to
# quor_bench: --quick, --repeat N, and the names of the benchmarks to run.
# "hotline" instead measures the real server with Hotline clients over
# 127.0.0.1 (bench/hotline/hotline-bench.sh: [--count-calls] [--transfers]
# [clients lines logins idle]).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=$(bash "$here/setup.sh" | tail -n 1)
if [ "${1:-}" = hotline ]; then
    shift
    exec bash "$here/../bench/hotline/hotline-bench.sh" "$build" "$@"
fi
exec bash "$here/wine-run" "$build/bin/quor_bench.exe" "$@"
