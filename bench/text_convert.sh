#!/usr/bin/env bash
# Splitting a 100 MB log at line breaks and joining the pieces back, formatting a million
# reals with a grouping pattern, and formatting 200,000 dates with a pattern: whole
# process through the client and the daemon, beside Python's str.split/str.join,
# numfmt --grouping and GNU date -f over the same data.
#   LOCAL=1  run the client with --local (in-process) instead of through the daemon
source "$(dirname "$0")/lib.sh"
need_data log misc
need_tool bc bc
need_tool python3 python3
# Both sides format in the same locale and zone; the daemon inherits them from here.
export LC_ALL=en_US.UTF-8 TZ=UTC
start_tovrin
source "$DATA/facts.env"
work=$(mktemp -d)
trap 'stop_tovrin; rm -rf "$work"' EXIT
export TOVRIN DATA work
[ "${LOCAL:-0}" = 1 ] && export CLIENT_OPTS=--local || export CLIENT_OPTS=

# ---- split and join: ours is two commands, the split's JSON answer becoming the join's
# direct parameter.
split_join_ours() {
  "$TOVRIN" $CLIENT_OPTS --json split-string - --splitting-at $'\n' <"$DATA/log.txt" >"$work/pieces.json"
  { printf '{"command":"TVRJoinStrings","direct":'
    head -c -1 "$work/pieces.json"
    printf ',"args":{"insertingString":"\\n"}}\n'; } | "$TOVRIN" $CLIENT_OPTS call --json
}
split_join_peer() {
  python3 -c 'import sys
t = open(sys.argv[1], encoding="utf-8", newline="").read()
p = t.split("\n")
sys.stdout.write("\n".join(p))' "$DATA/log.txt"
}
export -f split_join_ours split_join_peer

# ---- the requests of the two formatting runs, made once outside the timings
python3 - "$DATA" "$work" <<'EOF'
import json, sys
data, work = sys.argv[1], sys.argv[2]
nums = open(f"{data}/numbers.txt").read().split()
with open(f"{work}/numbers.json", "w") as f:
    f.write('{"command":"TVRFormatNumber","direct":[' + ",".join(nums) +
            '],"args":{"formatString":"#,##0.00"}}\n')
dates = open(f"{data}/dates.txt").read().split()
with open(f"{work}/dates.json", "w") as f:
    f.write('{"command":"TVRFormatDateAsString","direct":[' +
            ",".join('{"$date":"%s"}' % d for d in dates) +
            '],"args":{"formatString":"yyyy-MM-dd HH:mm:ss Z"}}\n')
EOF

echo "text conversion, $RUNS runs each, medians, client ${CLIENT_OPTS:-through the daemon}"
compare "split 100 MB at line breaks + join back" 0.5 split_join_ours split_join_peer
python3 - "$LAST_OURS_OUT" "$DATA/log.txt" "$LOG_LINES" <<'EOF'
import json, sys
got = json.load(open(sys.argv[1]))["result"]
want = open(sys.argv[2], encoding="utf-8", newline="").read()
print(f"  joined text equals log.txt: {'yes' if got == want else 'NO'} "
      f"({want.count(chr(10))} line breaks, {sys.argv[3]} lines)")
EOF

compare "format 1,000,000 reals with #,##0.00" 1.0 \
  "\"\$TOVRIN\" \$CLIENT_OPTS call --json <\"\$work/numbers.json\"" \
  "numfmt --grouping <\"\$DATA/numbers.txt\""
python3 - "$LAST_OURS_OUT" "$LAST_PEER_OUT" "$DATA/numbers.txt" <<'EOF'
import json, sys
from decimal import Decimal
got = json.load(open(sys.argv[1]))["result"]
peer = open(sys.argv[2]).read().split("\n")[:-1]
# The right answer is the input's own digits, grouped (every number has two decimals).
want = [f"{Decimal(s):,}" for s in open(sys.argv[3]).read().split()]
bad_ours = sum(g != w for g, w in zip(got, want)) + abs(len(got) - len(want))
bad_peer = sum(p != w for p, w in zip(peer, want)) + abs(len(peer) - len(want))
print(f"  {len(want)} numbers: tovrin {bad_ours} wrong, numfmt {bad_peer} wrong "
      f"(numfmt rounds through a long double: 72883130.55 becomes 72,883,130.56)")
EOF

compare "format 200,000 dates with a pattern" 1.0 \
  "\"\$TOVRIN\" \$CLIENT_OPTS call --json <\"\$work/dates.json\"" \
  "date -f \"\$DATA/dates.txt\" '+%Y-%m-%d %H:%M:%S %z'"
python3 - "$LAST_OURS_OUT" "$LAST_PEER_OUT" <<'EOF'
import json, sys
got = json.load(open(sys.argv[1]))["result"]
want = open(sys.argv[2]).read().split("\n")[:-1]
print(f"  same texts as date: {'yes' if got == want else 'NO'} ({len(got)} dates)")
EOF
