#!/usr/bin/env bash
# The progress window beside zenity --progress, on a private Xvfb: 10,000 progCurrent sets
# through one `tovrin call --json` against zenity consuming 10,000 percentage lines; the
# time each set took to reach the screen (the helper's own timestamps: daemon send to
# paint); the daemon's idle memory before the helper starts, and the helper's.
source "$(dirname "$0")/lib.sh"
need_tool bc bc
need_tool Xvfb xvfb
need_tool zenity zenity
N=${N:-10000}
tmp=$(mktemp -d)
exec 9>"$tmp/displayfd"
Xvfb -displayfd 9 -screen 0 1280x800x24 -noreset >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 50); do [ -s "$tmp/displayfd" ] && break; sleep 0.1; done
export DISPLAY=:$(head -1 "$tmp/displayfd")
export TOVRIN_UI_LATENCY_LOG=$tmp/latency.log
cleanup() { stop_tovrin; kill "$xvfb_pid" 2>/dev/null || true; rm -rf "$tmp"; }
start_tovrin
trap cleanup EXIT

# The daemon is the process whose environment holds this benchmark's runtime folder.
daemon_pid() {
  local p
  for p in /proc/[0-9]*; do
    [ "$(readlink "$p/exe" 2>/dev/null)" = "$(readlink -f "$TOVRIN_BUILD/tovrind")" ] || continue
    tr '\0' '\n' <"$p/environ" 2>/dev/null | grep -qx "XDG_RUNTIME_DIR=$BENCH_RUNTIME" && { basename "$p"; return; }
  done
}
rss_kib() { awk '/^VmRSS/ {print $2}' "/proc/$1/status"; }
dpid=$(daemon_pid)
sleep 1
idle_rss=$(rss_kib "$dpid")

"$TOVRIN" show-window
for i in $(seq 1 "$N"); do printf '{"set":"progWin.progCurrent","to":%d.0}\n' $((i * 100 / N)); done >"$tmp/sets"
for i in $(seq 1 "$N"); do echo $((i * 100 / N)); done >"$tmp/lines"
best_ours=999 best_peer=999
for ((r = 0; r < RUNS; r++)); do
  : >"$TOVRIN_UI_LATENCY_LOG"
  t0=$(now_s); "$TOVRIN" call --json <"$tmp/sets" >"$tmp/out"; t1=$(now_s)
  zenity --progress --auto-close --no-cancel --text=bench <"$tmp/lines" 2>/dev/null; t2=$(now_s)
  o=$(echo "$t1 - $t0" | bc -l); p=$(echo "$t2 - $t1" | bc -l)
  (( $(echo "$o < $best_ours" | bc -l) )) && best_ours=$o
  (( $(echo "$p < $best_peer" | bc -l) )) && best_peer=$p
done
sleep 0.3  # the last paint
answers=$(grep -c '^{}$' "$tmp/out" || true)
ratio=$(echo "$best_ours / $best_peer" | bc -l)
verdict="NOT met"; (( $(echo "$ratio <= 1" | bc -l) )) && verdict=met
printf '%-44s tovrin %8.3f s   zenity %8.3f s   ratio %6.2f×   target ≤ 1×: %s\n' \
  "progress: $N progCurrent sets" "$best_ours" "$best_peer" "$ratio" "$verdict"
echo "  answers {}: $answers of $N"
sort -n "$TOVRIN_UI_LATENCY_LOG" | awk -v n="$N" '
  {v[NR]=$1} END {
    if (NR == 0) { print "  no paint recorded"; exit }
    p99 = int(NR * 0.99); if (p99 < 1) p99 = 1
    verdict = "NOT met"; if (v[NR] <= 50000) verdict = "met"
    printf "  set → screen (helper timestamps, %d paints for %d sets): median %.1f ms, p99 %.1f ms, max %.1f ms   target ≤ 50 ms: %s\n",
      NR, n, v[int((NR+1)/2)]/1000, v[p99]/1000, v[NR]/1000, verdict
  }'
hpid=$(cat "/proc/$dpid/task/"*/children 2>/dev/null | tr ' ' '\n' | grep . | head -1)
printf '  daemon idle RSS before the helper started: %.1f MiB (target ≤ 15 MiB: %s)\n' \
  "$(echo "$idle_rss / 1024" | bc -l)" "$( [ "$idle_rss" -le $((15 * 1024)) ] && echo met || echo 'NOT met')"
[ -n "$hpid" ] && printf '  tovrin-ui RSS with the window shown: %.1f MiB\n' "$(echo "$(rss_kib "$hpid") / 1024" | bc -l)"
