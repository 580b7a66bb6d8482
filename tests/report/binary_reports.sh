#!/usr/bin/env bash
# Writes the reports the built certcheck-report gives on the example
# material, in every mode and on failures of each kind, into the file OUT,
# one a line, for the schema check. Usage: binary_reports.sh BINARY EXAMPLES OUT
set -uo pipefail
bin=$1 ex=$2 out=$3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
printf 'example\n' >"$scratch/pass"
printf 'not a certificate\n' >"$scratch/garbage.pem"
: >"$out"
report() {
    "$bin" "$@" >>"$out"
    [ $? -le 6 ] || { echo "binary_reports: $* ended abnormally" >&2; exit 1; }
}
host=www.example.test
report --ca "$ex/ca.pem" --cert "$ex/bundle.pem" --key "$ex/server.key" --host $host
report --ca "$ex/ca.pem" --cert "$ex/bundle.pem" --key "$ex/server-encrypted.key" --pass-file "$scratch/pass" --host $host
report --ca "$ex/ca.pem" --cert "$ex/bundle.pem" --key "$ex/server-encrypted.key" --host $host
report --ca "$ex/ca.pem" --cert "$ex/bundle.pem" --host $host
report --cert "$ex/bundle.pem" --key "$ex/server.key" --host example.test
report --ca "$ex/ca.pem" --cert "$ex/bundle.pem" --key "$ex/server.key" --host wrong.example.test
report --ca "$ex/ca.pem" --cert "$ex/bundle.pem" --key "$ex/server.key" --host $host --margin-days 100000
report --ca "$ex/bundle.pem" --cert "$ex/bundle.pem" --host $host
report --ca "$ex/ca.pem" --cert "$ex/ca.pem" --key "$ex/server.key" --host $host
report --ca "$scratch/garbage.pem" --cert "$ex/bundle.pem" --host $host
report --ca "$ex/ca.pem" --cert "$scratch/missing.pem" --host $host
report --cert "$ex/bundle.pem"
exit 0
