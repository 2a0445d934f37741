# Sourced by the tests written in shell: check runs a command and says
# "ok: <what>" or "FAILED: <what>"; failures counts the failed ones.
failures=0
fail() {
    echo "FAILED: $*" >&2
    failures=$((failures + 1))
}
check() {
    local what=$1; shift
    if "$@"; then echo "ok: $what"; else fail "$what"; fi
}
