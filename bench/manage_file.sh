#!/usr/bin/env bash
# manage_file.sh - whole-process timings of `manage file` beside the tool a user would
# pick instead, in the same run, taken in turn (ours, peer, ours, peer, …):
#
#   duplicate a 1 GB file          tovrin manage-file F --copying-as …   vs  cp F …
#   duplicate 20,000 small files   tovrin manage-file T --copying-as …   vs  cp -a T …
#   zip a folder of ~200 MB        tovrin manage-file Z --creating-zip-at …  vs  zip -r -q -y (level 6 both)
#
# Environment: TOVRIN (default: build/tovrin beside this script's repository), DATA
# (scratch folder, default /tmp/tovrin-bench-manage-file; the tree set is generated there
# when missing), RUNS (default 3), ONLY (comma list of: bigfile,tree,zip).
# Prints one line per task: our median, the peer's median, and ours/peer.
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
REPO=$(dirname "$HERE")
TOVRIN=${TOVRIN:-$REPO/build/tovrin}
DATA=${DATA:-/tmp/tovrin-bench-manage-file}
RUNS=${RUNS:-3}
ONLY=${ONLY:-bigfile,tree,zip}
[ -x "$TOVRIN" ] || { echo "manage_file.sh: no client at $TOVRIN (set TOVRIN)" >&2; exit 2; }
command -v zip >/dev/null || { echo "manage_file.sh: zip is missing (apt-get install zip)" >&2; exit 2; }

mkdir -p "$DATA"
if [ ! -d "$DATA/tree/src" ]; then
  DATA="$DATA" "$REPO/../shared/bench/gen.sh" --only tree >&2 ||
    DATA="$DATA" /work/shared/bench/gen.sh --only tree >&2
fi
WORK="$DATA/manage-file"
OUT="$WORK/out"
mkdir -p "$WORK" "$OUT"

# Inputs built once from the tree set, by hard links (no extra space): about 20,000 files
# from two top folders, and about 200 MB from ten.
if [ ! -d "$WORK/tree20k" ]; then
  mkdir -p "$WORK/tree20k"
  for t in src docs; do cp -al "$DATA/tree/$t" "$WORK/tree20k/$t"; done
fi
if [ ! -d "$WORK/zip200" ]; then
  mkdir -p "$WORK/zip200"
  for t in src docs Fotos data backup projects archive reports mail build; do
    cp -al "$DATA/tree/$t" "$WORK/zip200/$t"
  done
fi
if [ ! -f "$WORK/big.bin" ]; then
  head -c 1073741824 /dev/urandom >"$WORK/big.bin.part" && mv "$WORK/big.bin.part" "$WORK/big.bin"
fi

now() { date +%s%N; }
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

# run_pair NAME OURS-COMMAND PEER-COMMAND CLEANUP-COMMAND
run_pair() {
  local name=$1 ours=$2 peer=$3 clean=$4 o=() p=() t0 t1 i
  eval "$clean"
  # one untimed warm-up of each, so both read a warm page cache
  eval "$ours" >"$OUT/ours.log" 2>&1; eval "$clean"
  eval "$peer" >"$OUT/peer.log" 2>&1; eval "$clean"
  for ((i = 0; i < RUNS; i++)); do
    sync
    t0=$(now); eval "$ours" >"$OUT/ours.log" 2>&1; t1=$(now); o+=($(((t1 - t0) / 1000000)))
    eval "$clean"; sync
    t0=$(now); eval "$peer" >"$OUT/peer.log" 2>&1; t1=$(now); p+=($(((t1 - t0) / 1000000)))
    eval "$clean"
  done
  local mo mp
  mo=$(printf '%s\n' "${o[@]}" | median)
  mp=$(printf '%s\n' "${p[@]}" | median)
  awk -v n="$name" -v o="$mo" -v p="$mp" \
    'BEGIN {printf "%-28s ours %7d ms   peer %7d ms   ratio %.2f\n", n, o, p, (p > 0 ? o / p : 0)}'
}

IFS=, read -ra tasks <<<"$ONLY"
for t in "${tasks[@]}"; do
  case $t in
    bigfile)
      run_pair "duplicate 1 GB file (cp)" \
        "'$TOVRIN' --local manage-file '$WORK/big.bin' --copying-as '$OUT/ours.bin'" \
        "cp '$WORK/big.bin' '$OUT/peer.bin'" \
        "rm -f '$OUT/ours.bin' '$OUT/peer.bin'" ;;
    tree)
      run_pair "duplicate 20k files (cp -a)" \
        "'$TOVRIN' --local manage-file '$WORK/tree20k' --copying-as '$OUT/ours-tree'" \
        "cp -a '$WORK/tree20k' '$OUT/peer-tree'" \
        "rm -rf '$OUT/ours-tree' '$OUT/peer-tree'" ;;
    zip)
      run_pair "zip 200 MB folder (zip -r)" \
        "'$TOVRIN' --local manage-file '$WORK/zip200' --creating-zip-at '$OUT/ours.zip'" \
        "(cd '$WORK' && zip -r -q -y -6 '$OUT/peer.zip' zip200)" \
        "rm -f '$OUT/ours.zip' '$OUT/peer.zip'"
      # the two archives should be about the same size at the same level
      "$TOVRIN" --local manage-file "$WORK/zip200" --creating-zip-at "$OUT/ours.zip" >"$OUT/ours.log"
      (cd "$WORK" && zip -r -q -y -6 "$OUT/peer.zip" zip200)
      echo "  archive sizes: ours $(stat -c %s "$OUT/ours.zip") bytes, zip $(stat -c %s "$OUT/peer.zip") bytes"
      rm -f "$OUT/ours.zip" "$OUT/peer.zip" ;;
    *) echo "manage_file.sh: unknown task $t" >&2; exit 2 ;;
  esac
done
