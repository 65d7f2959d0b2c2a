#!/usr/bin/env bash
# Clicks and modifier reads on a private Xvfb: a one-shot `tovrin click-on-button` beside
# one `xdotool click 1`; 1,000 clicks through one `tovrin call --json` beside 1,000 xdotool
# processes, every button event recorded by a window (xev) and checked for order; modKeys
# reads per second through one `tovrin call --json`.
source "$(dirname "$0")/lib.sh"
need_tool bc bc
need_tool Xvfb xvfb
need_tool xdotool xdotool
need_tool xev x11-utils
N=${N:-1000}
READS=${READS:-10000}
tmp=$(mktemp -d)
exec 9>"$tmp/displayfd"
Xvfb -displayfd 9 -screen 0 1280x800x24 -noreset >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 50); do [ -s "$tmp/displayfd" ] && break; sleep 0.1; done
export DISPLAY=:$(head -1 "$tmp/displayfd")
cleanup() { stop_tovrin; kill "$xvfb_pid" "${xev_pid:-}" 2>/dev/null || true; rm -rf "$tmp"; }
start_tovrin
trap cleanup EXIT
xev -geometry 600x400+0+0 -event button >"$tmp/xev.log" 2>/dev/null &
xev_pid=$!
sleep 0.5
"$TOVRIN" click-on-button '«constant abcd»' --at '{100, 100}'  # the helper is up

median() { sort -g | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }
one_ours=() one_peer=()
for ((r = 0; r < RUNS; r++)); do
  t0=$(now_s); "$TOVRIN" click-on-button single-click; t1=$(now_s); xdotool click 1; t2=$(now_s)
  one_ours+=("$(echo "$t1 - $t0" | bc -l)"); one_peer+=("$(echo "$t2 - $t1" | bc -l)")
done
mo=$(printf '%s\n' "${one_ours[@]}" | median); mp=$(printf '%s\n' "${one_peer[@]}" | median)
r1=$(echo "$mo / $mp" | bc -l)
printf '%-44s tovrin %8.4f s   xdotool %8.4f s   ratio %6.2f×   target ≤ 1×: %s\n' "clicks: one click, one process" \
  "$mo" "$mp" "$r1" "$( (( $(echo "$r1 <= 1" | bc -l) )) && echo met || echo 'NOT met')"

for i in $(seq 1 "$N"); do
  printf '{"command":"TVRClickOnButton","direct":{"$enum":"0x66E56531"},"args":{"atParam":[%d,%d]}}\n' $((50 + i % 500)) $((50 + i % 300))
done >"$tmp/clicks"
before=$(grep -c '^Button' "$tmp/xev.log" || true)
t0=$(now_s); "$TOVRIN" call --json <"$tmp/clicks" >"$tmp/out"; t1=$(now_s)
for i in $(seq 1 "$N"); do xdotool click 1; done; t2=$(now_s)
sleep 0.5
ours=$(echo "$t1 - $t0" | bc -l); peer=$(echo "$t2 - $t1" | bc -l); speed=$(echo "$peer / $ours" | bc -l)
printf '%-44s tovrin %8.3f s   xdotool %8.3f s   %6.1f× faster   target ≥ 50×: %s\n' "clicks: $N clicks" \
  "$ours" "$peer" "$speed" "$( (( $(echo "$speed >= 50" | bc -l) )) && echo met || echo 'NOT met')"
# Our clicks' events are the ones after `before`, ahead of xdotool's: press, release, in turn.
grep '^Button' "$tmp/xev.log" | tail -n +$((before + 1)) | head -n $((2 * N)) | awk -v n="$N" '
  { want = (NR % 2 == 1) ? "ButtonPress" : "ButtonRelease"; if ($1 != want) bad++ }
  END { printf "  button events of our %d clicks: %d recorded, %d out of order\n", n, NR, bad + 0 }'

for i in $(seq 1 "$READS"); do echo '{"get":"modKeys.shiftKeyDown"}'; done >"$tmp/reads"
t0=$(now_s); "$TOVRIN" call --json <"$tmp/reads" >"$tmp/rout"; t1=$(now_s)
rate=$(echo "$READS / ($t1 - $t0)" | bc -l)
printf '%-44s tovrin %9.0f reads/s   target ≥ 10,000/s: %s   (answers false: %s)\n' "modKeys: $READS reads" "$rate" \
  "$( (( $(echo "$rate >= 10000" | bc -l) )) && echo met || echo 'NOT met')" "$(grep -c '"result":false' "$tmp/rout" || true)"
