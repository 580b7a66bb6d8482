#!/usr/bin/env bash
# The bash completion offers option names, files after -ca/-cert/-key and
# nothing after -pass/-host. Usage: completion_test.sh COMPLETION_SCRIPT
set -uo pipefail
# shellcheck source=/dev/null
source "$1" || { echo "FAIL: cannot source $1"; exit 1; }

failures=0
# Completes the command line given as words, the last one being the word
# under the cursor, and prints the offers sorted, one a line.
offers() {
    COMP_WORDS=(certcheck "$@")
    COMP_CWORD=$#
    _certcheck
    printf '%s\n' "${COMPREPLY[@]}" | sort
}
expect() {
    local name=$1 want=$2 got
    shift 2
    got=$(offers "$@")
    if [[ $got != "$want" ]]; then
        printf 'FAIL: %s\n  want: %s\n  got:  %s\n' "$name" "${want//$'\n'/ }" "${got//$'\n'/ }"
        failures=$((failures + 1))
    fi
}

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
touch "$dir/ca.pem" "$dir/bundle.crt" "$dir/notes.txt"
mkdir "$dir/keys"
cd "$dir" || exit 1

expect "option prefix" $'-ca\n-cert' -c
expect "two dashes" $'--ca\n--cert' --c
expect "pem files and directories first" $'bundle.crt\nca.pem\nkeys' -host www.example.test -ca ''
expect "any file once no pem file matches" 'notes.txt' -cert n
expect "value after =" 'ca.pem' --key = ca
expect "nothing after -pass" '' -pass ''
expect "nothing after -host" '' -ca ca.pem -host w

if [[ $failures -ne 0 ]]; then
    echo "$failures completion case(s) failed"
    exit 1
fi
echo "completion: all cases passed"
