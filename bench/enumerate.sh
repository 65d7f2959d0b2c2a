#!/usr/bin/env bash
# Folder enumeration and folder size on the generated tree of 200,000 files in about
# 5,000 folders, whole process through the client and the daemon (and once through
# `--local call --json`), beside find and du.
source "$(dirname "$0")/lib.sh"
DATA=${DATA_FILE_INFO:-${TMPDIR:-/tmp}/tovrin-bench-file-info}
need_data tree
need_tool bc bc
start_tovrin
source "$DATA/facts.env"
tree=$DATA/tree
echo "Enumeration of $tree ($TREE_FILES files, $TREE_DIRS folders), $RUNS runs each, medians"
compare "recursive listing, every item" 1.2 \
  "'$TOVRIN' --lines enumerate-folder '$tree' --recursively true --including-invisibles true --listing-packages true --returning-posix true" \
  "find '$tree'"
echo "  tovrin listed $(wc -l <"$LAST_OURS_OUT") items, find $(($(wc -l <"$LAST_PEER_OUT") - 1)) (find adds the folder itself)"
# The same listing as a script asks for it: one call --json request, in-process, its JSON
# answer to a file.
req=$(mktemp)
printf '{"command": "TVREnumerateFolder", "direct": {"$file": "%s"}, "args": {"doRecursion": true, "withInvisibles": true, "listingPackages": true, "returnPosix": true}}\n' "$tree" >"$req"
compare "recursive listing, --local call --json" 1.0 \
  "'$TOVRIN' --local call --json <'$req'" \
  "find '$tree'"
rm -f "$req"
compare "recursive listing, name pattern" 1.2 \
  "'$TOVRIN' --lines enumerate-folder '$tree' --recursively true --including-invisibles true --listing-packages true --returning-posix true --match-pattern '^[a-c].*[0-9]\$'" \
  "find '$tree' -regextype posix-extended -iregex '.*/[a-c][^/]*[0-9](\\.[^./]*)?'"
echo "  tovrin kept $(wc -l <"$LAST_OURS_OUT") items, find $(wc -l <"$LAST_PEER_OUT")"
compare "folder total size" 1.2 \
  "'$TOVRIN' get-file-info '$tree' --including-only size" \
  "du -sb '$tree'"
echo "  tovrin: $(cat "$LAST_OURS_OUT")   du -sb: $(cut -f1 "$LAST_PEER_OUT") (du counts folders and hard links once; facts: files $TREE_FILE_BYTES)"
