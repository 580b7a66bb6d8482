#!/usr/bin/env bash
# GNU parallel splits a manifest across processes (on other hosts, with -S):
# each chunk is its own batch, so every line carries an id, and the results,
# matched by id, are those of one process.
# usage: parallel_test.sh EXAMPLES_DIR [EMULATOR...] CERTCHECK_REPORT
set -euo pipefail
examples=$1
shift
report=("$@")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for i in $(seq 1 2500); do
  host=www.example.test
  [ $((i % 7)) -eq 0 ] && host=other.example.test
  printf '{"id": "set-%d", "ca": "%s/ca.pem", "cert": "%s/bundle.pem", "key": "%s/server.key", "host": "%s"}\n' \
    "$i" "$examples" "$examples" "$examples" "$host"
done >"$work/manifest.jsonl"

outcomes() { python3 -c '
import json, sys
for line in sys.stdin:
    report = json.loads(line)
    print(report["id"], report["outcome"]["code"])
' | sort; }

status=0
"${report[@]}" --batch "$work/manifest.jsonl" --no-progress | outcomes >"$work/one" || status=$?
[ "$status" -eq 7 ] || { echo "one process: exit $status, want 7"; exit 1; }
parallel --will-cite --pipe -N 1000 "${report[@]}" --batch - --no-progress <"$work/manifest.jsonl" |
  outcomes >"$work/split" || true
[ "$(wc -l <"$work/one")" -eq 2500 ] || { echo "one process: $(wc -l <"$work/one") results"; exit 1; }
if ! cmp -s "$work/one" "$work/split"; then
  echo "split across processes, the results differ:"
  diff "$work/one" "$work/split" | head
  exit 1
fi
echo "2500 sets: the same outcomes split across processes as in one"
