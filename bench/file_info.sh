#!/usr/bin/env bash
# File info of 10,000 files of the generated tree (all fields), whole process through the
# client and the daemon, beside stat run over the same files.
source "$(dirname "$0")/lib.sh"
DATA=${DATA_FILE_INFO:-${TMPDIR:-/tmp}/tovrin-bench-file-info}
need_data tree
need_tool bc bc
start_tovrin
tree=$DATA/tree
list=$(mktemp)
find "$tree" -type f | awk 'NR <= 10000' >"$list"
# The same files as one JSON request (too long for one command-line argument).
req_all=$(mktemp)
req_some=$(mktemp)
files_json=$(awk 'NR > 1 {printf ","} {gsub(/\\/, "\\\\"); gsub(/"/, "\\\""); printf "{\"$file\":\"%s\"}", $0}' "$list")
printf '{"command":"TVRGetFileInfo","direct":[%s]}\n' "$files_json" >"$req_all"
printf '{"command":"TVRGetFileInfo","direct":[%s],"args":{"includingOnly":["size","modification date","creation date"]}}\n' "$files_json" >"$req_some"
echo "File info of $(wc -l <"$list") files, $RUNS runs each, medians"
compare "file info, all fields" - \
  "'$TOVRIN' call --json <'$req_all'" \
  "xargs -d '\\n' stat <'$list'"
compare "file info, size and dates only" - \
  "'$TOVRIN' call --json <'$req_some'" \
  "xargs -d '\\n' stat -c '%s %y %w' <'$list'"
echo "  last answer: $(head -c 300 "$LAST_OURS_OUT")…"
rm -f "$list" "$req_all" "$req_some"
