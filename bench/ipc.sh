#!/usr/bin/env bash
# IPC benchmarks of tovrind, each figure printed beside its peer from the same run:
#   - round trip of a validation-only command on one connection (p50, p99)
#     against redis-benchmark PING -c 1 over a Unix socket;
#   - 8-connection throughput against redis-benchmark -c 8;
#   - a one-shot `tovrin call --json` process against a one-shot `redis-cli ping`;
#   - the daemon's resident memory once idle;
#   - faults under load, each against its limit: the work the daemon still does for
#     clients killed mid-request, a quick command's p99 while recursive listings run for
#     another client, and resident memory a second after many large replies.
# The two sides run in turn, ROUNDS times; each figure is the median of its rounds.
#
#   bench/ipc.sh                 # uses build/ (TOVRIN_BUILD_DIR to change), builds what is missing
#   ROUNDS=5 N=100000 bench/ipc.sh
#
# The script starts its own tovrind and redis-server on sockets in a temporary folder and
# stops both when it ends, however it ends.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${TOVRIN_BUILD_DIR:-$ROOT/build}
ROUNDS=${ROUNDS:-3}
N=${N:-50000}            # round trips per latency run
TN=${TN:-200000}         # requests per throughput run
ONESHOT=${ONESHOT:-200}  # processes per one-shot run

log() { printf '%s\n' "$*" >&2; }

# ---- what the runs need
if [ ! -x "$BUILD/tovrind" ]; then
  log "building tovrind in $BUILD"
  cmake -S "$ROOT" -B "$BUILD" -G Ninja >/dev/null
  ninja -C "$BUILD" tovrind >/dev/null
fi
if [ ! -x "$BUILD/tovrin" ]; then
  ninja -C "$BUILD" tovrin_cli >/dev/null 2>&1 || true
fi
# The daemon and client of test-bin/ in a test build: the echo row needs a test-only command.
BIN=$BUILD
[ -x "$BUILD/test-bin/tovrind" ] && [ -x "$BUILD/test-bin/tovrin" ] && BIN=$BUILD/test-bin
if ! command -v redis-server >/dev/null || ! command -v redis-benchmark >/dev/null; then
  if [ "$(id -u)" = 0 ]; then
    log "installing redis-server and redis-tools"
    apt-get install -y redis-server redis-tools >/dev/null 2>&1 ||
      { apt-get update >/dev/null && apt-get install -y redis-server redis-tools >/dev/null; }
  else
    log "redis-server is missing: run as root or apt-get install redis-server redis-tools"
    exit 1
  fi
fi

TMP=$(mktemp -d /tmp/tovrin-bench.XXXXXX)
TOVRIND_PID=""
REDIS_PID=""
cleanup() {
  [ -n "$TOVRIND_PID" ] && kill "$TOVRIND_PID" 2>/dev/null && wait "$TOVRIND_PID" 2>/dev/null
  [ -n "$REDIS_PID" ] && kill "$REDIS_PID" 2>/dev/null && wait "$REDIS_PID" 2>/dev/null
  rm -rf "$TMP"
}
trap cleanup EXIT INT TERM

c++ -O2 -std=c++20 -pthread -o "$TMP/ipc_client" "$ROOT/bench/ipc_client.cpp"

mkdir -m 700 "$TMP/run"
TSOCK="$TMP/run/tovrin/socket"
RSOCK="$TMP/redis.sock"
XDG_RUNTIME_DIR="$TMP/run" "$BIN/tovrind" 2>"$TMP/tovrind.log" &
TOVRIND_PID=$!
redis-server --port 0 --unixsocket "$RSOCK" --unixsocketperm 700 --save '' --appendonly no \
  --dir "$TMP" --daemonize no >"$TMP/redis.log" 2>&1 &
REDIS_PID=$!
for _ in $(seq 200); do
  [ -S "$TSOCK" ] && [ -S "$RSOCK" ] && break
  sleep 0.05
done
[ -S "$TSOCK" ] || { log "tovrind did not start:"; cat "$TMP/tovrind.log" >&2; exit 1; }
[ -S "$RSOCK" ] || { log "redis-server did not start:"; cat "$TMP/redis.log" >&2; exit 1; }

# ---- helpers
kv() { sed -n "s/.*$1=\([0-9.]*\).*/\1/p"; }                    # value of key=… in a line
# A column of redis-benchmark's CSV for the PING_MBULK row: 2 rps, 5 p50 ms, 7 p99 ms.
redis_col() { grep '"PING_MBULK"' | tr -d '"' | cut -d, -f"$1"; }
median() { sort -g | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }
now_ns() { date +%s%N; }

echo '{"command": "TVRTestForEquality", "direct": [{"$file": "/etc/hostname"}]}' >"$TMP/req.json"
HAVE_CLIENT=1
if [ ! -x "$BIN/tovrin" ]; then
  HAVE_CLIENT=0
elif ! XDG_RUNTIME_DIR="$TMP/run" "$BIN/tovrin" --no-launch call --json <"$TMP/req.json" | grep -q 1221; then
  log "build/tovrin did not answer as expected; skipping the one-shot row"
  HAVE_CLIENT=0
fi

oneshot_tovrin() {
  local t0 t1
  t0=$(now_ns)
  for _ in $(seq "$ONESHOT"); do
    XDG_RUNTIME_DIR="$TMP/run" "$BIN/tovrin" --no-launch call --json <"$TMP/req.json" >/dev/null
  done
  t1=$(now_ns)
  awk -v d=$((t1 - t0)) -v n="$ONESHOT" 'BEGIN {printf "%.3f\n", d / n / 1e6}'
}
oneshot_redis() {
  local t0 t1
  t0=$(now_ns)
  for _ in $(seq "$ONESHOT"); do
    redis-cli -s "$RSOCK" ping >/dev/null
  done
  t1=$(now_ns)
  awk -v d=$((t1 - t0)) -v n="$ONESHOT" 'BEGIN {printf "%.3f\n", d / n / 1e6}'
}

# Warm both servers up.
"$TMP/ipc_client" latency "$TSOCK" 2000 >/dev/null
redis-benchmark -s "$RSOCK" -t ping -c 1 -n 2000 --csv >/dev/null
sleep 0.5
RSS_FEW_KIB=$(awk '/^VmRSS:/ {print $2}' "/proc/$TOVRIND_PID/status")

: >"$TMP/t_p50"; : >"$TMP/t_p99"; : >"$TMP/r_p50"; : >"$TMP/r_p99"
: >"$TMP/t_tp"; : >"$TMP/r_tp"; : >"$TMP/r_tp8"; : >"$TMP/t_os"; : >"$TMP/r_os"
: >"$TMP/t_echo"
for round in $(seq "$ROUNDS"); do
  log "round $round of $ROUNDS"
  line=$("$TMP/ipc_client" latency "$TSOCK" "$N")
  echo "$line" | kv p50_us >>"$TMP/t_p50"
  echo "$line" | kv p99_us >>"$TMP/t_p99"
  csv=$(redis-benchmark -s "$RSOCK" -t ping -c 1 -n "$N" --csv)
  echo "$csv" | redis_col 5 | awk '{print $1 * 1000}' >>"$TMP/r_p50"
  echo "$csv" | redis_col 7 | awk '{print $1 * 1000}' >>"$TMP/r_p99"

  "$TMP/ipc_client" throughput "$TSOCK" 8 "$TN" | kv rps >>"$TMP/t_tp"
  redis-benchmark -s "$RSOCK" -t ping -c 8 -n "$TN" --csv | redis_col 2 >>"$TMP/r_tp"
  redis-benchmark -s "$RSOCK" -t ping -c 8 -n "$TN" --threads 8 --csv | redis_col 2 >>"$TMP/r_tp8"

  if line=$("$TMP/ipc_client" echo-latency "$TSOCK" "$N" 2>/dev/null); then
    echo "$line" | kv p50_us >>"$TMP/t_echo"
  fi

  if [ "$HAVE_CLIENT" = 1 ]; then
    oneshot_tovrin >>"$TMP/t_os"
    oneshot_redis >>"$TMP/r_os"
  fi
done

# Idle resident memory: the daemon after all the commands above, given a moment to
# settle (worker threads end after 20 idle seconds; their stacks are not resident).
sleep 1
RSS_KIB=$(awk '/^VmRSS:/ {print $2}' "/proc/$TOVRIND_PID/status")
COMMANDS=$(( ROUNDS * (2 * N + TN + ONESHOT) ))

# ---- faults under load (need build/tovrin)
# Clients killed mid-request: KILLED clients each start a recursive listing of BIG_TREE
# and are killed while it runs; what the daemon still spends on them afterwards (CPU
# seconds until it is idle) is work for nobody. A quick command's p99 while LISTINGS
# recursive listings run for another client. Resident memory a second after the last of
# LARGE large replies (recursive listings of MID_TREE).
KILLED=${KILLED:-40}
LISTINGS=${LISTINGS:-200}
LARGE=${LARGE:-200}
BIG_TREE=${BIG_TREE:-/usr}
MID_TREE=${MID_TREE:-/usr/include}
cpu_ticks() { awk '{print $14 + $15}' "/proc/$TOVRIND_PID/stat"; }
threads() { awk '/^Threads:/ {print $2}' "/proc/$TOVRIND_PID/status"; }
listing() {  # folder → one call --json request line
  printf '{"command": "TVREnumerateFolder", "direct": {"$file": "%s"}, "args": {"doRecursion": true, "returnPosix": true}}\n' "$1"
}
# CPU seconds the daemon spends from now until it has been idle for half a second (at
# most 120 s).
work_until_idle() {
  local start last now still=0 hz
  hz=$(getconf CLK_TCK)
  start=$(cpu_ticks); last=$start
  for _ in $(seq 1200); do
    sleep 0.1
    now=$(cpu_ticks)
    if [ "$now" = "$last" ]; then still=$((still + 1)); else still=0; fi
    last=$now
    [ "$still" -ge 5 ] && break
  done
  awk -v t=$((last - start)) -v hz="$hz" 'BEGIN {printf "%.2f\n", t / hz}'
}
FAULTS=0
if [ "$HAVE_CLIENT" = 1 ]; then
  FAULTS=1
  log "faults under load: $KILLED clients killed mid-request"
  pids=()
  for _ in $(seq "$KILLED"); do
    listing "$BIG_TREE" | XDG_RUNTIME_DIR="$TMP/run" "$BIN/tovrin" --no-launch call --json >/dev/null 2>&1 &
    pids+=($!)
  done
  sleep 0.5
  kill -9 "${pids[@]}" 2>/dev/null || true
  wait "${pids[@]}" 2>/dev/null || true
  PEAK_THREADS=$(threads)
  KILLED_WORK=$(work_until_idle)
  KILLED_THREADS=$(threads)

  log "faults under load: a quick command's p99 during $LISTINGS recursive listings"
  for _ in $(seq "$LISTINGS"); do listing "$BIG_TREE"; done >"$TMP/listings.json"
  XDG_RUNTIME_DIR="$TMP/run" "$BIN/tovrin" --no-launch call --json <"$TMP/listings.json" >/dev/null 2>&1 &
  LIST_PID=$!
  sleep 0.3
  line=$("$TMP/ipc_client" latency "$TSOCK" 2000)
  BUSY_P99_MS=$(echo "$line" | kv p99_us | awk '{printf "%.2f", $1 / 1000}')
  kill -9 "$LIST_PID" 2>/dev/null || true
  wait "$LIST_PID" 2>/dev/null || true
  work_until_idle >/dev/null

  log "faults under load: memory after $LARGE large replies"
  for _ in $(seq "$LARGE"); do listing "$MID_TREE"; done >"$TMP/large.json"
  REPLY_BYTES=$(XDG_RUNTIME_DIR="$TMP/run" "$BIN/tovrin" --no-launch call --json <"$TMP/large.json" | wc -c)
  t0=$(now_ns)
  rss_at() {  # resident KiB once $1 ms have passed since the last reply
    while [ $(( ($(now_ns) - t0) / 1000000 )) -lt "$1" ]; do sleep 0.01; done
    awk '/^VmRSS:/ {print $2}' "/proc/$TOVRIND_PID/status"
  }
  RSS_LARGE_HALF_KIB=$(rss_at 500)
  RSS_AFTER_LARGE_KIB=$(rss_at 1000)
  RSS_LARGE_TWO_KIB=$(rss_at 2000)
fi

T_P50=$(median <"$TMP/t_p50"); R_P50=$(median <"$TMP/r_p50")
T_P99=$(median <"$TMP/t_p99"); R_P99=$(median <"$TMP/r_p99")
T_TP=$(median <"$TMP/t_tp"); R_TP=$(median <"$TMP/r_tp"); R_TP8=$(median <"$TMP/r_tp8")

row() {  # figure, tovrin, peer, ratio-direction (le/ge/info), target
  awk -v f="$1" -v t="$2" -v p="$3" -v dir="$4" -v tgt="$5" 'BEGIN {
    r = (p > 0) ? t / p : 0
    met = (dir == "le") ? (r <= tgt ? "yes" : "NO") : (dir == "ge") ? (r >= tgt ? "yes" : "NO") : "-"
    want = (dir == "le") ? "<= " tgt : (dir == "ge") ? ">= " tgt : "info"
    printf "%-44s %12s %12s %8.2f  %-8s %s\n", f, t, p, r, want, met
  }'
}

echo
echo "IPC benchmarks, median of $ROUNDS rounds taken in turn ($(nproc) cores, $(uname -r))"
printf "%-44s %12s %12s %8s  %-8s %s\n" "figure" "tovrin" "redis" "ratio" "target" "met"
row "round trip p50, 1 connection (us)" "$T_P50" "$R_P50" le 2
row "round trip p99, 1 connection (us)" "$T_P99" "$R_P99" info 0
row "throughput, 8 connections (req/s)" "$T_TP" "$R_TP" ge 0.5
row "  peer: redis-benchmark --threads 8 (req/s)" "$T_TP" "$R_TP8" info 0
if [ -s "$TMP/t_echo" ]; then
  row "round trip p50 via a worker thread (us)" "$(median <"$TMP/t_echo")" "$R_P50" info 0
fi
if [ "$HAVE_CLIENT" = 1 ]; then
  row "one-shot client process (ms)" "$(median <"$TMP/t_os")" "$(median <"$TMP/r_os")" le 1.5
else
  echo "one-shot client process: skipped ($BUILD/tovrin is missing)"
fi
rss_row() {
  awk -v k="$1" -v c="$2" 'BEGIN {
    m = k / 1024
    printf "%-44s %12.1f %12s %8s  %-8s %s\n", "idle resident memory (MiB), after " c " cmds", m, "15 (limit)", "-", "<= 15", (m <= 15 ? "yes" : "NO")
  }'
}
rss_row "$RSS_FEW_KIB" 2000
rss_row "$RSS_KIB" "~$COMMANDS"
limit_row() {  # figure, value, limit: the limit stands in the peer's column
  awk -v f="$1" -v v="$2" -v l="$3" 'BEGIN {
    printf "%-44s %12s %12s %8s  %-8s %s\n", f, v, l " (limit)", "-", "<= " l, (v + 0 <= l + 0 ? "yes" : "NO")
  }'
}
if [ "$FAULTS" = 1 ]; then
  limit_row "work after $KILLED clients killed mid-request (s)" "$KILLED_WORK" 1
  printf "%-44s %12s %12s\n" "  threads at the kill, and once idle" "$PEAK_THREADS" "$KILLED_THREADS"
  limit_row "quick p99 during $LISTINGS listings (ms)" "$BUSY_P99_MS" 50
  limit_row "memory 1 s after $LARGE large replies (MiB)" \
    "$(awk -v k="$RSS_AFTER_LARGE_KIB" 'BEGIN {printf "%.1f", k / 1024}')" 16.5
  awk -v a="$RSS_LARGE_HALF_KIB" -v b="$RSS_LARGE_TWO_KIB" 'BEGIN {
    printf "%-44s %12.1f %12.1f\n", "  the same at 0.5 s and at 2 s (MiB)", a / 1024, b / 1024 }'
  printf "%-44s %12s\n" "  bytes of those replies" "$REPLY_BYTES"
else
  echo "faults under load: skipped ($BUILD/tovrin is missing)"
fi
echo
echo "tovrin side: bench/ipc_client.cpp sends TVRTestForEquality with one file (error 1221,"
echo "answered by its check on the main thread); redis side: PING_MBULK of redis-benchmark."
