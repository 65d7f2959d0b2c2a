#!/usr/bin/env bash
# The codec figures beside Python's json, in one run:
#   - wire codec: encode + decode of a 1,000,000-item list of short texts (codec_bench)
#   - JSON codec of call --json on the same list, in-process (codec_bench)
#   - whole `tovrin call --json` processes echoing the list, through the daemon and --local
#   - python3: json.dumps + json.loads of the same list
# Targets: the wire codec at least 10x faster than Python's json; call --json at least as
# fast as Python's json.
#   bench/codec.sh [BUILD_DIR]   (default build-bench, configured with TOVRIN_BENCH=ON)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build-bench}
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOVRIN_BENCH=ON -DTOVRIN_TESTS=ON >/dev/null
ninja -C "$build" codec_bench tovrin_cli_test tovrind_test >/dev/null
# The test programs: the echo command is test-only.
bin=$build/test-bin

work=$(mktemp -d)
runtime=$work/run
mkdir -m 700 "$runtime"
cleanup() {
  XDG_RUNTIME_DIR=$runtime "$bin/tovrin" quit >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

ms() { python3 -c "import sys; print(f'{float(sys.argv[1])*1000:.1f}')" "$1"; }

echo "== codec_bench (Google Benchmark)"
"$build/codec_bench" --benchmark_format=json --benchmark_repetitions=3 \
  --benchmark_report_aggregates_only=true --benchmark_out="$work/bench.json" >/dev/null
python3 - "$work/bench.json" > "$work/ours.txt" <<'PY'
import json, sys
d = json.load(open(sys.argv[1]))
for b in d["benchmarks"]:
    if b.get("aggregate_name") == "median":
        t = b["real_time"] / (1000.0 if b["time_unit"] == "us" else 1.0) if b["time_unit"] != "ns" else b["real_time"] / 1e6
        if b["time_unit"] == "ms": t = b["real_time"]
        print(b["run_name"], f"{t:.3f}")
PY
cat "$work/ours.txt"

echo "== python3 json.dumps + json.loads of the same list"
py=$(python3 - <<'PY'
import json, time
items = ["item%d" % i for i in range(1000000)]
best = None
for _ in range(3):
    t = time.perf_counter()
    json.loads(json.dumps(items))
    e = time.perf_counter() - t
    best = e if best is None or e < best else best
print(f"{best*1000:.1f}")
PY
)
echo "python json: $py ms"

python3 -c "
import json
print(json.dumps({'command': 'TVREchoForTests', 'direct': ['item%d' % i for i in range(1000000)]}))" > "$work/req.json"
best_of() {  # best wall time in ms of three runs of "$@"
  local best=
  for _ in 1 2 3; do
    local t0 t1
    t0=$(date +%s.%N)
    "$@" < "$work/req.json" > /dev/null
    t1=$(date +%s.%N)
    local e; e=$(python3 -c "print(f'{($t1-$t0)*1000:.1f}')")
    if [ -z "$best" ] || python3 -c "import sys; sys.exit(0 if $e < $best else 1)"; then best=$e; fi
  done
  echo "$best"
}
XDG_RUNTIME_DIR=$runtime "$bin/tovrin" echo-for-tests 1 >/dev/null  # start the daemon
daemon=$(XDG_RUNTIME_DIR=$runtime best_of "$bin/tovrin" call --json)
local_run=$(XDG_RUNTIME_DIR=$runtime best_of "$bin/tovrin" --local call --json)

wire=$(awk '$1=="BM_WireEncodeDecode1M"{print $2}' "$work/ours.txt")
jsonc=$(awk '$1=="BM_JsonParseAndFormat1M"{print $2}' "$work/ours.txt")
echo
echo "== 1,000,000 short texts: ours beside python3 json (dumps + loads = $py ms)"
printf '%-44s %10s %10s %8s\n' "path" "ours (ms)" "python" "speed-up"
row() { printf '%-44s %10s %10s %7.2fx\n' "$1" "$2" "$py" "$(python3 -c "print($py/$2)")"; }
row "wire codec encode+decode (target >= 10x)" "$wire"
row "JSON codec parse+format, in-process" "$jsonc"
row "tovrin call --json via the daemon (>= 1x)" "$daemon"
row "tovrin --local call --json" "$local_run"
