#!/usr/bin/env bash
# Writes the reports the built certcheck-report gives on the example
# material, in every mode and on failures of each kind, into the file OUT,
# one a line, for the schema check.
# Usage: binary_reports.sh EXAMPLES OUT COMMAND...
# COMMAND is the binary, after the emulator that runs it in a cross build.
set -uo pipefail
ex=$1 out=$2
shift 2
bin=("$@")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
printf 'example\n' >"$scratch/pass"
printf 'not a certificate\n' >"$scratch/garbage.pem"
: >"$out"
report() {
    "${bin[@]}" "$@" >>"$out"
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
report --ca "$ex/ca.pem" --cert "$ex/bundle.pem" --key "$ex/server.key" --host $host --profile web
report --ca "$ex/ca.pem" --cert "$ex/bundle.pem" --host wrong.example.test --profile web
report --cert "$ex/bundle.pem" --key "$ex/server.key" --host $host --profile web
mkdir "$scratch/store"
cp "$ex/ca.pem" "$scratch/store/root.pem"
cp "$scratch/garbage.pem" "$scratch/store/notes.pem"
ln -s "$scratch/store/gone.pem" "$scratch/store/dangling.0"
report --ca-store "$scratch/store" --cert "$ex/bundle.pem" --key "$ex/server.key" --host $host
report --ca-store "$scratch/store" --cert "$ex/bundle.pem" --host $host --profile web
report --ca-store "$scratch/garbage.pem" --cert "$ex/bundle.pem" --host $host
exit 0
