#!/usr/bin/env bash
# Builds, then runs the speed benchmark under Wine. Arguments go to
# quor_bench: --quick, --repeat N, and the names of the benchmarks to run.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=$(bash "$here/setup.sh" | tail -n 1)
exec bash "$here/wine-run" "$build/bin/quor_bench.exe" "$@"
