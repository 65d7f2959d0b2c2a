#!/usr/bin/env bash
# The daemon's resident memory after large replies: idle before, then after a command
# answers with a 1,000,000-item list (splitting the 1,000,000 names of words.txt at line
# breaks), sampled from the
# client's exit until 1.5 s later. Printed beside the target of 15 MiB + 10 %.
#   bench/memory.sh            ROUNDS=20 (large replies in a row before the last sample)
source "$(dirname "$0")/lib.sh"
need_data words
ROUNDS=${ROUNDS:-20}
start_tovrin
work=$(mktemp -d)
trap 'stop_tovrin; rm -rf "$work"' EXIT
python3 -c 'import json, sys
words = open(sys.argv[1], encoding="utf-8").read().rstrip("\n")
print(json.dumps({"command": "TVRSplitString", "direct": words, "args": {"splittingString": "\n"}}))' \
  "$DATA/words.txt" >"$work/req.json"
# The daemon of this run: the one whose environment names this run's runtime folder.
pid=
for p in $(pgrep -x tovrind); do
  { tr '\0' '\n' <"/proc/$p/environ"; } 2>/dev/null | grep -qx "XDG_RUNTIME_DIR=$BENCH_RUNTIME" && pid=$p
done
[ -n "$pid" ] || { echo "memory.sh: the daemon of this run was not found" >&2; exit 1; }
rss_kib() { awk '/^VmRSS/ {print $2}' "/proc/$pid/status"; }
mib() { echo "scale=1; $1 / 1024" | bc -l; }
target_kib=$((15 * 1024 * 11 / 10))

sleep 1
idle=$(rss_kib)
echo "daemon pid $pid, idle before: $(mib "$idle") MiB (target after large replies: <= $(mib $target_kib) MiB)"

# one_round: one large reply, then RSS samples at 0, 0.25, 0.5, 1.0 and 1.5 s.
one_round() {
  "$TOVRIN" call --json <"$work/req.json" >"$work/out.json"
  local t0 s=() at
  t0=$(now_s)
  local peak; peak=$(awk '/^VmHWM/ {print $2}' "/proc/$pid/status")
  for at in 0 0.25 0.5 1.0 1.5; do
    while (( $(echo "$(now_s) - $t0 < $at" | bc -l) )); do sleep 0.02; done
    s+=("$(mib "$(rss_kib)")")
  done
  echo "${s[*]} $(mib "$peak")"
}
verdict() { if (( $(echo "$1 * 1024 <= $target_kib" | bc -l) )); then echo met; else echo "NOT met"; fi; }

items=$(python3 -c 'import json,sys; print(len(json.load(open(sys.argv[1]))["result"]))' "$work/out.json" 2>/dev/null ||
  "$TOVRIN" call --json <"$work/req.json" | python3 -c 'import json,sys; print(len(json.load(sys.stdin)["result"]))')
read -r a0 a1 a2 a3 a4 peak <<<"$(one_round)"
echo "after 1 reply of $items items: RSS MiB at +0 s $a0, +0.25 s $a1, +0.5 s $a2, +1 s $a3, +1.5 s $a4 (peak $peak); target at +1 s: $(verdict "$a3")"
for ((i = 1; i < ROUNDS - 1; i++)); do "$TOVRIN" call --json <"$work/req.json" >/dev/null; done
read -r a0 a1 a2 a3 a4 peak <<<"$(one_round)"
echo "after $ROUNDS replies in a row:       RSS MiB at +0 s $a0, +0.25 s $a1, +0.5 s $a2, +1 s $a3, +1.5 s $a4 (peak $peak); target at +1 s: $(verdict "$a3")"
