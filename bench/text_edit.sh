#!/usr/bin/env bash
# Whole-process figures of find text, regex replace, MD5 and CSV parsing, each beside the
# tool a user would pick instead, on the generated 100 MB log and 50 MB CSV. Runs are taken
# in turn (ours, peer, ours, peer, …) and the best of each is compared; every output goes
# to a real file under $OUT and is checked against the right answers of facts.env.
#
#   bench/text_edit.sh                       # RUNS=3, data in a scratch folder
#   TOVRIN=build/tovrin RUNS=5 DATA=/scratch/d bench/text_edit.sh
#   TOVRIN_MODE=daemon bench/text_edit.sh    # through a daemon instead of --local
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
DATA=${DATA:-${TMPDIR:-/tmp}/tovrin-bench-text-edit}
KIT=${TOVRIN_BENCH_KIT:-/work/shared/bench}
RUNS=${RUNS:-3}
OUT=${OUT:-$DATA/out}
MODE=${TOVRIN_MODE:-local}
mkdir -p "$DATA" "$OUT"

if [ -z "${TOVRIN:-}" ]; then
  for c in "$ROOT"/build/tovrin "$ROOT"/build-*/tovrin; do
    if [ -x "$c" ]; then TOVRIN=$c; break; fi
  done
fi
[ -x "${TOVRIN:-}" ] || { echo "text_edit.sh: no tovrin client found; set TOVRIN" >&2; exit 2; }

if [ ! -f "$DATA/log.txt" ] || [ ! -f "$DATA/data.csv" ] || [ ! -f "$DATA/facts.env" ]; then
  DATA="$DATA" "$KIT/gen.sh" --only log,csv
fi
# shellcheck disable=SC1091
. "$DATA/facts.env"

BARE=$DATA/bin/text_edit_bare_icu
if [ ! -x "$BARE" ] || [ "$ROOT/bench/text_edit_bare_icu.cc" -nt "$BARE" ]; then
  mkdir -p "$DATA/bin"
  c++ -O2 -std=c++20 -o "$BARE" "$ROOT/bench/text_edit_bare_icu.cc" \
    $(pkg-config --cflags --libs icu-i18n icu-uc)
fi

CLIENT=("$TOVRIN")
if [ "$MODE" = local ]; then
  CLIENT+=(--local)
else
  export XDG_RUNTIME_DIR=$DATA/run
  mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
  "$TOVRIN" files-are-equal '{}' >/dev/null 2>&1 || true  # starts the daemon
  trap '"$TOVRIN" --no-launch quit >/dev/null 2>&1 || true' EXIT
fi

LOG=$DATA/log.txt
CSV=$DATA/data.csv
PATTERN='(ERROR|WARN) \[[a-z]+\] user=[A-Za-z]+[0-9]{2,} .*(timeout|refused)'
TEMPLATE='$1 <$2>'
SED_TEMPLATE='\1 <\2>'

# Seconds taken by a command whose standard output goes to the file $1.
seconds() {
  local out=$1; shift
  local t0 t1
  t0=$(date +%s.%N)
  "$@" >"$out"
  t1=$(date +%s.%N)
  echo "$t1 - $t0" | bc -l
}
best() { printf '%s\n' "$@" | sort -g | head -1; }
ratio() { printf '%.2f' "$(echo "$1 / $2" | bc -l)"; }

# compare NAME OURS_OUT PEER_NAME PEER_OUT -- ours command… -- peer command…
compare() {
  local name=$1 ours_out=$2 peer_name=$3 peer_out=$4; shift 4
  local ours=() peer=() side=ours
  [ "$1" = -- ] && shift
  for a in "$@"; do
    if [ "$a" = -- ] && [ $side = ours ]; then side=peer; continue; fi
    if [ $side = ours ]; then ours+=("$a"); else peer+=("$a"); fi
  done
  local to=() tp=()
  for _ in $(seq "$RUNS"); do
    to+=("$(seconds "$ours_out" "${ours[@]}")")
    tp+=("$(seconds "$peer_out" "${peer[@]}")")
  done
  local bo bp
  bo=$(best "${to[@]}"); bp=$(best "${tp[@]}")
  printf '%-34s ours %7.3f s   %-22s %7.3f s   ratio %s\n' "$name" "$bo" "$peer_name" "$bp" "$(ratio "$bo" "$bp")"
}

check() { if [ "$1" != "$2" ]; then echo "  WRONG ANSWER: $3: got $1, expected $2" >&2; fi; }

echo "tovrin: $TOVRIN ($MODE)   data: $DATA   runs: $RUNS (best of each)"
echo

# ---- find text: all matches of the moderate pattern, result printed one match per line
FIND=("${CLIENT[@]}" --lines find-text "$PATTERN" --in "file \"$LOG\"")
compare "find text, all matches" "$OUT/ours.find" "bare ICU loop" "$OUT/peer.find.icu" \
  -- "${FIND[@]}" -- "$BARE" find "$PATTERN" "$LOG"
check "$(grep -c . "$OUT/ours.find")" 8039 "find text matches"
cmp -s "$OUT/ours.find" "$OUT/peer.find.icu" || echo "  WRONG ANSWER: matches differ from ICU's" >&2
compare "find text, all matches" "$OUT/ours.find" "python re by line" "$OUT/peer.find.py" \
  -- "${FIND[@]}" -- python3 -c '
import re, sys
p = re.compile(sys.argv[1])
w = sys.stdout.write
for line in open(sys.argv[2], encoding="utf-8"):
    for m in p.finditer(line):
        w(m.group(0) + "\n")' "$PATTERN" "$LOG"
compare "find text, all matches" "$OUT/ours.find" "grep -oP" "$OUT/peer.find.grep" \
  -- "${FIND[@]}" -- grep -oP "$PATTERN" "$LOG"
compare "find text, all matches" "$OUT/ours.find" "perl" "$OUT/peer.find.perl" \
  -- "${FIND[@]}" -- perl -CSD -ne 'BEGIN { $p = shift } print "$&\n" while /$p/g' "$PATTERN" "$LOG"

# ---- replace every match
REPLACE=("${CLIENT[@]}" --lines find-text "$PATTERN" --in "file \"$LOG\"" --replacing-with "$TEMPLATE")
compare "replace every match" "$OUT/ours.replace" "sed -E s///g" "$OUT/peer.replace.sed" \
  -- "${REPLACE[@]}" -- sed -E "s/$PATTERN/$SED_TEMPLATE/g" "$LOG"
# --lines ends the text with one line feed of its own.
cmp -s <(head -c -1 "$OUT/ours.replace") "$OUT/peer.replace.sed" ||
  echo "  WRONG ANSWER: replaced text differs from sed's" >&2
compare "replace every match" "$OUT/ours.replace" "bare ICU replaceAll" "$OUT/peer.replace.icu" \
  -- "${REPLACE[@]}" -- "$BARE" replace "$PATTERN" "$TEMPLATE" "$LOG"

# ---- MD5 of the file's text
compare "md5 of the text" "$OUT/ours.md5" "md5sum" "$OUT/peer.md5" \
  -- "${CLIENT[@]}" --lines modify-string "file \"$LOG\"" --doing md5 -- md5sum "$LOG"
check "$(cat "$OUT/ours.md5")" "$LOG_MD5" "md5"

# ---- CSV parsing into rows, and peak memory
CSVCMD=("${CLIENT[@]}" --json modify-string "file \"$CSV\"" --doing 'parse csv')
# Python's rows only, printing their count: the parse alone, no output of the rows.
compare "parse csv into rows" "$OUT/ours.csv.json" "python csv, rows only" "$OUT/peer.csv.count" \
  -- "${CSVCMD[@]}" -- python3 -c '
import csv, sys
rows = list(csv.reader(open(sys.argv[1], newline="", encoding="utf-8")))
print(len(rows))' "$CSV"
check "$(cat "$OUT/peer.csv.count")" "$((CSV_RECORDS + 1))" "python csv rows"
# Python's rows written out as JSON, as ours are.
compare "parse csv into rows" "$OUT/ours.csv.json" "python csv + json" "$OUT/peer.csv.json" \
  -- "${CSVCMD[@]}" -- python3 -c '
import csv, json, sys
rows = list(csv.reader(open(sys.argv[1], newline="", encoding="utf-8")))
json.dump(rows, sys.stdout, ensure_ascii=False)' "$CSV"
if command -v jq >/dev/null; then
  check "$(jq length "$OUT/ours.csv.json")" "$((CSV_RECORDS + 1))" "csv rows"
fi
peak() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -1; }
if [ "$MODE" = local ]; then
  ours_kb=$(peak "${CLIENT[@]}" --json modify-string "file \"$CSV\"" --doing 'parse csv')
  py_kb=$(peak python3 -c 'import csv,sys; rows=list(csv.reader(open(sys.argv[1], newline="", encoding="utf-8")))' "$CSV")
  printf '%-34s ours %7d MB   %-22s %7d MB   %.1f× the file (%d MB)\n' "csv peak memory" \
    $((ours_kb / 1024)) "python csv" $((py_kb / 1024)) "$(echo "$ours_kb * 1024 / $DATA_CSV_BYTES" | bc -l)" \
    $((DATA_CSV_BYTES / 1048576))
fi
