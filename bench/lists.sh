#!/bin/bash
# The list commands beside the tools a user would pick instead, on 1,000,000 items, each
# figure taken as the median of RUNS runs in turn (ours, peer, ours, peer, …):
#   modify list making unique       vs  awk '!seen[$0]++'
#   modify list subtracting         vs  awk (a set of the dropped items, then first occurrences)
#   sort list (localized, no case)  vs  LC_ALL=en_US.UTF-8 sort (also through the daemon)
#   sort list (natural)             vs  sort -V
#   filter list (n > 500 AND name BEGINSWITH[c] "a") on records  vs  jq select(…)
# Ours runs as a whole process: `tovrin --local call --json` reading one JSON request
# (the list inside it) and writing the JSON result to a file, as a script would; the
# daemon case ("sort-d") sends the same request to a private tovrind beside the client.
#
#   bench/lists.sh                       # uses build/tovrin, data in a scratch folder
#   TOVRIN=build-x/tovrin RUNS=5 DATA=/tmp/x bench/lists.sh
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
TOVRIN=${TOVRIN:-$here/../build/tovrin}
DATA=${DATA:-${TMPDIR:-/tmp}/tovrin-bench-lists}
GEN=${GEN:-/work/shared/bench/gen.sh}
RUNS=${RUNS:-3}
export LC_ALL=en_US.UTF-8 LANG=en_US.UTF-8

[ -x "$TOVRIN" ] || { echo "lists.sh: no tovrin at $TOVRIN (set TOVRIN)" >&2; exit 2; }
for tool in awk sort jq python3; do
  command -v $tool >/dev/null || { echo "lists.sh: needs $tool" >&2; exit 2; }
done
[ -f "$DATA/words.txt" ] || DATA="$DATA" "$GEN" --only words >&2
# shellcheck disable=SC1091
. "$DATA/facts.env"
W="$DATA/lists-work"
mkdir -p "$W"

# Requests and peer inputs, made once.
if [ ! -f "$W/filter.json" ] || [ ! -f "$W/drop.txt" ]; then
  python3 - "$DATA" "$W" <<'PY'
import json, sys
data, w = sys.argv[1], sys.argv[2]
words = open(f"{data}/words.txt", encoding="utf-8").read().split("\n")[:-1]
# Every tenth word is dropped by the subtraction (100,000 items, many of them repeated).
sub = words[::10]
with open(f"{w}/drop.txt", "w", encoding="utf-8") as f:
    f.write("".join(x + "\n" for x in sub))
def req(path, command, direct, args):
    with open(path, "w", encoding="utf-8") as f:
        json.dump({"command": command, "direct": direct, "args": args}, f, ensure_ascii=False)
        f.write("\n")
req(f"{w}/unique.json", "TVRModifyList", words, {"makingUnique": True})
req(f"{w}/subtract.json", "TVRModifyList", words, {"subtractingList": sub})
req(f"{w}/sort.json", "TVRMungeList", words, {"listMungeOption": {"$enum": "0x61E56534"}})
req(f"{w}/natural.json", "TVRMungeList", words, {"listMungeOption": {"$enum": "0x61E56535"}})
records = [{"name": n, "n": (i * 7919) % 1000} for i, n in enumerate(words)]
with open(f"{w}/records.json", "w", encoding="utf-8") as f:
    json.dump(records, f, ensure_ascii=False)
req(f"{w}/filter.json", "TVRFilterLists", records, {"predicateList": 'n > 500 AND name BEGINSWITH[c] "a"'})
PY
fi

seconds() {  # seconds taken by the command, its output already redirected by the caller
  local s e
  s=$(date +%s.%N)
  "$@"
  e=$(date +%s.%N)
  echo "$e - $s" | bc -l
}
median() { sort -g | awk '{v[NR]=$1} END {m=int((NR+1)/2); printf "%.3f", v[m]}'; }

ours_unique()   { "$TOVRIN" --local call --json < "$W/unique.json"   > "$W/ours.out"; }
peer_unique()   { awk '!seen[$0]++' "$DATA/words.txt" > "$W/peer.out"; }
ours_subtract() { "$TOVRIN" --local call --json < "$W/subtract.json" > "$W/ours.out"; }
peer_subtract() { awk 'NR == FNR { drop[$0]; next } !($0 in drop) && !seen[$0]++' "$W/drop.txt" "$DATA/words.txt" > "$W/peer.out"; }
ours_sort()     { "$TOVRIN" --local call --json < "$W/sort.json"     > "$W/ours.out"; }
peer_sort()     { sort "$DATA/words.txt" > "$W/peer.out"; }
ours_sort-d()   { "$TOVRIN" call --json < "$W/sort.json"             > "$W/ours.out"; }
peer_sort-d()   { peer_sort; }
ours_natural()  { "$TOVRIN" --local call --json < "$W/natural.json"  > "$W/ours.out"; }
peer_natural()  { sort -V "$DATA/words.txt" > "$W/peer.out"; }
ours_filter()   { "$TOVRIN" --local call --json < "$W/filter.json"   > "$W/ours.out"; }
peer_filter()   { jq -c '[.[] | select(.n > 500 and (.name | ascii_downcase | startswith("a")))]' "$W/records.json" > "$W/peer.out"; }

# Items in our last result and in the peer's (lines, or a JSON array).
count_ours() { python3 -c 'import json,sys; r=json.load(open(sys.argv[1])); print(len(r["result"]) if "result" in r else "error: %s" % r)' "$W/ours.out"; }
count_peer() { if [ "$1" = filter ]; then python3 -c 'import json,sys; print(len(json.load(open(sys.argv[1]))))' "$W/peer.out"; else wc -l < "$W/peer.out"; fi; }

# A daemon of this build's own for the daemon case, on a private socket.
TOVRIND=$(dirname "$TOVRIN")/tovrind
RUNTIME=$(mktemp -d)
export XDG_RUNTIME_DIR=$RUNTIME
trap '"$TOVRIN" --no-launch quit >/dev/null 2>&1 || true; rm -rf "$RUNTIME"' EXIT
"$TOVRIND" 2>"$RUNTIME/tovrind.log" &
for ((i = 0; i < 100; i++)); do [ -S "$RUNTIME/tovrin/socket" ] && break; sleep 0.05; done

printf '%-10s %10s %10s %8s   %s\n' case "ours (s)" "peer (s)" ratio "items ours / peer; target"
for c in unique subtract sort sort-d natural filter; do
  : > "$W/ours.times"; : > "$W/peer.times"
  for ((i = 0; i < RUNS; i++)); do
    seconds "ours_$c" >> "$W/ours.times"
    seconds "peer_$c" >> "$W/peer.times"
  done
  o=$(median < "$W/ours.times"); p=$(median < "$W/peer.times")
  case $c in
    unique|subtract) target="ratio ≤ 1" ;;
    sort|sort-d) target="ratio ≤ 0.7" ;;
    natural) target="ratio ≤ 1.5" ;;
    filter) target="ratio ≤ 0.5" ;;
  esac
  printf '%-10s %10s %10s %8.2f   %s / %s; %s\n' "$c" "$o" "$p" "$(echo "$o / $p" | bc -l)" \
    "$(count_ours)" "$(count_peer $c | tr -d ' ')" "$target"
done
echo "(facts: $WORDS_UNIQUE distinct words; the sorts differ from the peers' orders by their collation rules)"
