#!/usr/bin/env bash
# The bash completion of certcheck-report offers its long options, files
# after --ca/--cert/--key/--pass-file, the choices of --format, --color and
# --profile, and nothing after --host, --pass-fd, --margin-days, --warn-days or
# --renew-at.
# Usage: completion_test.sh COMPLETION_SCRIPT
set -uo pipefail
# shellcheck source=/dev/null
source "$1" || { echo "FAIL: cannot source $1"; exit 1; }

failures=0
# Completes the command line given as words, the last one being the word
# under the cursor, and prints the offers sorted, one a line.
offers() {
    COMP_WORDS=(certcheck-report "$@")
    COMP_CWORD=$#
    _certcheck_report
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

expect "option prefix" $'--ca\n--ca-store\n--cert\n--color\n--crl\n--ct-log-list' --c
expect "pass options" $'--pass-fd\n--pass-file' --pass
expect "batch options" $'--batch' --ba
expect "progress options" $'--progress' --prog
expect "verbose option" $'--verbose' --verb
expect "scan option" $'--scan' --sc
expect "log list option" $'--ct-log-list' --ct
expect "any file is a log list" 'notes.txt' --ct-log-list n
expect "directories to scan" 'keys' --scan ''
expect "haproxy option" $'--haproxy' --hap
expect "a haproxy configuration is any file" 'notes.txt' --haproxy n
expect "server configuration options" $'--apache\n--apache-envvars' --apa
expect "an nginx configuration is any file" 'notes.txt' --nginx n
expect "an envvars file is any file" 'notes.txt' --apache-envvars n
expect "kubernetes option" $'--kubernetes' --ku
expect "any file holds a dump" 'notes.txt' --kubernetes n

expect "pem files and directories first" $'bundle.crt\nca.pem\nkeys' --host www.example.test --ca ''
expect "any file once no pem file matches" 'notes.txt' --cert n
expect "any file holds a pass phrase" 'notes.txt' --pass-file n
expect "value after =" 'ca.pem' --key = ca
expect "formats" $'html\njson\njunit\nnagios\nprometheus\ntext' --format ''
expect "any file takes a report" 'notes.txt' --output n
expect "colours after =" $'always\nauto' --color = a
expect "profiles" $'default\nweb' --profile ''
expect "nothing after --host" '' --ca ca.pem --host w
expect "nothing after --margin-days" '' --margin-days ''
expect "nothing after --warn-days" '' --warn-days ''
expect "nothing after --renew-at" '' --renew-at ''
expect "nothing after --" '' --host h -- -
expect "no single-dash options" '' -c
expect "revocation options" $'--crl' --cr
expect "any file holds a CRL" 'notes.txt' --crl n
expect "any file holds an OCSP response" 'notes.txt' --ocsp n

if [[ $failures -ne 0 ]]; then
    echo "$failures completion case(s) failed"
    exit 1
fi
echo "completion: all cases passed"
