#!/usr/bin/env bash
# records_plist.sh — writing and reading a ~20 MB property list (100,000 records of mixed
# values) in XML and in binary, through the tovrin client, beside Python's plistlib doing
# the same job in the same run, runs taken in turn (ours, peer, ours, peer …). libplist's
# plistutil converting the same files is printed beside as a third figure.
#
# Both sides start and end with the same bytes on disk: writing reads the values as JSON
# (tovrin call --json; json.load) and writes the property list; reading reads the property
# list and writes the value as JSON (tovrin --json; json.dump).
#
#   bench/records_plist.sh [RUNS]        (BIN=folder with tovrin, DATA=scratch folder)
set -euo pipefail
RUNS=${1:-3}
HERE=$(cd "$(dirname "$0")" && pwd)
BIN=${BIN:-$HERE/../build-records}
TOVRIN=$BIN/tovrin
DATA=${DATA:-/tmp/tovrin-bench-records}
OUT=$DATA/out
mkdir -p "$DATA" "$OUT"
[ -x "$TOVRIN" ] || { echo "no client at $TOVRIN (set BIN)"; exit 2; }
command -v python3 >/dev/null || { echo "python3 is needed"; exit 2; }

# ---- data: deterministic, generated once
if [ ! -s "$DATA/records.json" ]; then
  python3 - "$DATA" <<'PY'
import json, random, sys
random.seed(20240305)
words = ["alpha", "Bravo", "charlie", "délta", "écho", "fox trot", "golf & co", "<hotel>",
         "日本語", "naïve", "emoji 😀", "zulu"]
recs = []
for i in range(100000):
    recs.append({
        "id": i,
        "name": random.choice(words) + " " + str(random.randint(0, 10**6)),
        "neg": -random.randint(1, 2**40),
        "score": random.random() * 1000,
        "ok": random.random() < 0.5,
        "when": {"$date": "20%02d-%02d-%02dT%02d:%02d:%02d.000Z" % (
            random.randint(0, 30), random.randint(1, 12), random.randint(1, 28),
            random.randint(0, 23), random.randint(0, 59), random.randint(0, 59))},
        "blob": {"$data": "%016x" % random.getrandbits(64)},
        "tags": [random.choice(words) for _ in range(random.randint(0, 4))],
        "where": {"city": random.choice(words), "zip": random.randint(10000, 99999)},
    })
json.dump(recs, open(sys.argv[1] + "/records.json", "w"), ensure_ascii=False)
PY
fi
python3 - "$DATA" <<'PY'
import json, sys
d = sys.argv[1]
recs = json.load(open(d + "/records.json"))
for name, binary in (("xml", False), ("bin", True)):
    req = {"command": "TVRWritePlistFile", "direct": {"$file": d + "/out/ours." + name},
           "args": {"listOrRecord": recs, "binaryFormat": binary}}
    with open(d + "/write_" + name + ".jsonl", "w") as f:
        json.dump(req, f, ensure_ascii=False)
        f.write("\n")
PY

# The peer: plistlib with the JSON conventions of the client ($date, $data).
cat > "$DATA/peer.py" <<'PY'
import base64, datetime, json, plistlib, sys
def from_json(o):
    if isinstance(o, dict):
        if len(o) == 1 and "$date" in o:
            return datetime.datetime.strptime(o["$date"], "%Y-%m-%dT%H:%M:%S.%fZ")
        if len(o) == 1 and "$data" in o:
            return bytes.fromhex(o["$data"])
        return {k: from_json(v) for k, v in o.items()}
    if isinstance(o, list):
        return [from_json(v) for v in o]
    return o
def to_json(o):
    if isinstance(o, datetime.datetime):
        return {"$date": o.strftime("%Y-%m-%dT%H:%M:%S.") + "%03dZ" % (o.microsecond // 1000)}
    if isinstance(o, bytes):
        return {"$data": o.hex()}
    raise TypeError(type(o))
mode, src, dst = sys.argv[1:4]
if mode.startswith("write"):
    value = from_json(json.load(open(src))["args"]["listOrRecord"])
    with open(dst, "wb") as f:
        plistlib.dump(value, f, fmt=plistlib.FMT_BINARY if mode == "write-bin" else plistlib.FMT_XML)
else:
    with open(src, "rb") as f:
        value = plistlib.load(f)
    with open(dst, "w") as f:
        json.dump(value, f, default=to_json, ensure_ascii=False)
PY

ms() { local s e; s=$(date +%s%N); "$@" >/dev/null; e=$(date +%s%N); echo $(( (e - s) / 1000000 )); }
ours_write() { "$TOVRIN" --local call --json < "$DATA/write_$1.jsonl" > "$OUT/ours_write_$1.reply"; }
peer_write() { python3 "$DATA/peer.py" "write-$1" "$DATA/write_$1.jsonl" "$OUT/peer.$1"; }
ours_read() { "$TOVRIN" --local --json read-plist-file "$DATA/input.$1" > "$OUT/ours_read_$1.json"; }
peer_read() { python3 "$DATA/peer.py" read "$DATA/input.$1" "$OUT/peer_read_$1.json"; }
plistutil_conv() {
  if [ "$1" = xml ]; then plistutil -i "$DATA/input.xml" -o "$OUT/plistutil.bin" -f bin
  else plistutil -i "$DATA/input.bin" -o "$OUT/plistutil.xml" -f xml; fi
}

# Inputs for reading: the files plistlib writes (so both readers read the same bytes).
peer_write xml >/dev/null; cp "$OUT/peer.xml" "$DATA/input.xml"
peer_write bin >/dev/null; cp "$OUT/peer.bin" "$DATA/input.bin"
ours_write xml; grep -q '^{}$' "$OUT/ours_write_xml.reply" || { cat "$OUT/ours_write_xml.reply"; exit 1; }

best() { sort -n | head -1; }
printf "%-26s %10s %12s %8s %14s\n" "case (best of $RUNS)" "tovrin ms" "plistlib ms" "ratio" "plistutil ms"
for job in write:xml write:bin read:xml read:bin; do
  op=${job%%:*}; fmt=${job##*:}
  o=(); p=(); u=()
  for _ in $(seq "$RUNS"); do
    o+=("$(ms "ours_$op" "$fmt")")
    p+=("$(ms "peer_$op" "$fmt")")
  done
  # plistutil once per format (libplist's XML reader takes minutes on this file); it
  # converts, so its figure stands under the read rows.
  if [ "$op" = read ] && command -v plistutil >/dev/null; then u+=("$(ms plistutil_conv "$fmt")"); fi
  ob=$(printf "%s\n" "${o[@]}" | best); pb=$(printf "%s\n" "${p[@]}" | best)
  ub=n/a; [ ${#u[@]} -gt 0 ] && ub=$(printf "%s\n" "${u[@]}" | best)
  size=$(stat -c %s "$DATA/input.$fmt")
  printf "%-26s %10s %12s %7.2fx %14s\n" "$op $fmt ($((size / 1048576)) MB)" "$ob" "$pb" \
    "$(echo "$pb / $ob" | bc -l)" "$ub"
done
echo "ratio = plistlib time / tovrin time (above 1: tovrin is faster). plistutil (libplist)"
echo "converts the same file to the other format once (read + write, no JSON), for scale."
# The two readers must agree on what they read.
python3 - "$OUT" <<'PY'
import json, sys
o = sys.argv[1]
for fmt in ("xml", "bin"):
    ours = json.load(open(f"{o}/ours_read_{fmt}.json"))
    peer = json.load(open(f"{o}/peer_read_{fmt}.json"))
    def norm(v):
        if isinstance(v, float) and v == int(v) and abs(v) < 2**53: return int(v)
        if isinstance(v, list): return [norm(x) for x in v]
        if isinstance(v, dict): return {k: norm(x) for k, x in v.items()}
        return v
    print(f"check {fmt}: {'same values' if norm(ours) == norm(peer) else 'VALUES DIFFER'}")
PY
