# Shared by the script tests here (sourced, not run): a throw-away folder $work, removed on exit, and
# check, which runs a command and prints PASS or FAIL with what it checked, counting the failures.
# finish_checks NAME prints the count and returns non-zero when any check failed.

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0

check() {
    local what="$1"
    shift
    if "$@"; then
        echo "PASS $what"
    else
        echo "FAIL $what"
        failures=$((failures + 1))
    fi
}

finish_checks() {
    echo "$1: $failures failed"
    [ "$failures" -eq 0 ]
}
