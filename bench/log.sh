#!/usr/bin/env bash
# 10,000 log lines from 8 concurrent clients, through the daemon, in lines per second,
# beside 8 concurrent shell loops appending the same lines with date(1) and >>.
source "$(dirname "$0")/lib.sh"
need_tool bc bc
start_tovrin
LINES_TOTAL=${LINES_TOTAL:-10000}
CLIENTS=8
per=$((LINES_TOTAL / CLIENTS))
tmp=$(mktemp -d)
for c in $(seq 1 $CLIENTS); do
  for i in $(seq 1 $per); do
    printf '{"command":"TVRWriteToLogFile","direct":["client %d","line %d"],"args":{"usingFile":{"$file":"%s/ours.log"},"logStyle":{"logParagraphSeparator":"\\n"}}}\n' \
      "$c" "$i" "$tmp"
  done >"$tmp/requests.$c"
done
ours() {
  rm -f "$tmp/ours.log"
  for c in $(seq 1 $CLIENTS); do "$TOVRIN" call --json <"$tmp/requests.$c" >"$tmp/ours.out.$c" & done
  wait
}
peer() {
  rm -f "$tmp/peer.log"
  for c in $(seq 1 $CLIENTS); do
    (for i in $(seq 1 $per); do echo "$(date '+%Y-%m-%d %H:%M:%S') client $c line $i" >>"$tmp/peer.log"; done) &
  done
  wait
}
export -f ours peer
export tmp TOVRIN CLIENTS per
best_ours=0 best_peer=0
for ((r = 0; r < RUNS; r++)); do
  t0=$(now_s); ours; t1=$(now_s); peer; t2=$(now_s)
  lo=$(echo "$LINES_TOTAL / ($t1 - $t0)" | bc -l); lp=$(echo "$LINES_TOTAL / ($t2 - $t1)" | bc -l)
  (( $(echo "$lo > $best_ours" | bc -l) )) && best_ours=$lo
  (( $(echo "$lp > $best_peer" | bc -l) )) && best_peer=$lp
done
whole=$(grep -c -E '^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9:]{8} client [0-9]+ line [0-9]+$' "$tmp/ours.log" || true)
printf '%-44s tovrin %9.0f lines/s   shell loops %9.0f lines/s   ratio %6.2f×\n' \
  "log: $LINES_TOTAL lines, $CLIENTS clients" "$best_ours" "$best_peer" "$(echo "$best_ours / $best_peer" | bc -l)"
echo "  whole lines in the log: $whole of $LINES_TOTAL"
rm -rf "$tmp"
