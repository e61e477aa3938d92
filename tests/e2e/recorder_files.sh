#!/usr/bin/env bash
# The `capture` recorder's files against one private server: a symbolic link where a file goes is
# never written through, a prefix in use is refused and the first run's file stays intact, a
# file-size limit ends the files (status 1, valid files and JSON) and not the process, and a JSON
# summary that cannot be written is status 1. Short recordings.
source "$(dirname "$0")/e2e_lib.sh"
e2e_begin recorder_files

start_server_with_tones

# run_recorder NAME ARGS...: runs capture in $OUT; status in $STATUS, stderr in $WORK/NAME.err,
# stdout in $WORK/NAME.out.
run_recorder() {
    local name="$1"
    shift
    (cd "$OUT" && exec "$CAPTURE" "$@") >"$WORK/$name.out" 2>"$WORK/$name.err"
    STATUS=$?
}
stderr_has() { grep -qF -- "$2" "$WORK/$1.err" || { echo "  $1.err:"; cat "$WORK/$1.err"; false; }; }
exit_was() { [ "$STATUS" -eq "$1" ] || { echo "  status $STATUS"; false; }; }

# --- A symbolic link in a file's place, with and without -f, to a file and dangling: status 2, the
# link and what it points to untouched.
while IFS='|' read -r name force target; do
    echo "keep" >"$OUT/$name-target.txt"
    [ "$target" = dangling ] && rm "$OUT/$name-target.txt"
    ln -s "$name-target.txt" "$OUT/$name-mic.wav"
    # shellcheck disable=SC2086
    run_recorder "$name" $force -o "$name" --mic-only -d 1 -q
    check "$name: exit 2" exit_was 2
    check "$name: still a link" test -L "$OUT/$name-mic.wav"
    if [ "$target" = dangling ]; then
        check "$name: the link's target never created" test ! -e "$OUT/$name-target.txt"
    else
        check "$name: the link's target keeps its bytes" test "$(cat "$OUT/$name-target.txt")" = keep
    fi
done <<'CASES'
link_forced|-f|file
dangling_forced|-f|dangling
link|  |file
dangling|  |dangling
CASES
check "link_forced: says it is a link" stderr_has link_forced "is a symbolic link"

# --- Two runs with one prefix at once: the second is refused, the first records on.
(cd "$OUT" && exec "$CAPTURE" -o twice --mic-only -d 3 -q) 2>"$WORK/first.err" &
CAPTURE_PID=$!
for _ in $(seq 1 200); do [ -e "$OUT/twice-mic.wav" ] && break; sleep 0.05; done
run_recorder second -o twice --mic-only -d 1 -q
wait_capture
check "second: exit 2" exit_was 2
check "first: exit 0" status_is 0
check "first: its file holds its 3 s" wavcheck "$OUT/twice-mic.wav" --freq "$MIC_HZ" --seconds 3 \
    --tolerance 0.1

# --- A file-size limit: the files end, the recorder does not (status 1, no SIGXFSZ), valid
# files and JSON naming the error.
(ulimit -f 64 && cd "$OUT" && exec "$CAPTURE" -o limited -d 3 --json -q) \
    >"$WORK/limited.out" 2>"$WORK/limited.err"
STATUS=$?
check "limited: exit 1" exit_was 1
for track in mic sys; do
    check "limited: valid $track file" wavcheck "$OUT/limited-$track.wav" --min-seconds 0.5 \
        --max-seconds 1.1
done
# json_names_the_error NAME ERROR WARNING: every track of NAME's JSON ended incomplete with ERROR,
# a warning starting with WARNING, and the end reason still the length.
json_names_the_error() {
    python3 - "$WORK/$1.out" "$2" "$3" <<'PY'
import json, sys
doc = json.loads(open(sys.argv[1]).read())
assert doc["end_reason"] == "duration", doc
for t in doc["tracks"]:
    assert t["complete"] is False and t["error"] == sys.argv[2], t
    assert any(w["text"].startswith(sys.argv[3]) and w["kind"] == "write_failed"
               for w in t["warnings"]), t
PY
}
check "limited: the JSON names the error" json_names_the_error limited "File too large" \
    "file size limit reached"

# --- A full disk: the same, with the disk's own reason, where a small filesystem can be mounted.
mkdir -p "$OUT/small"
if mount_tmpfs "$OUT/small" "size=96k"; then
    (cd "$OUT/small" && exec "$CAPTURE" -o full-disk -d 3 --json -q) \
        >"$WORK/disk.out" 2>"$WORK/disk.err"
    STATUS=$?
    check "disk full: exit 1" exit_was 1
    check "disk full: the JSON names the error, a warning says so" json_names_the_error disk \
        "No space left on device" "disk full:"
else
    echo "note: no small filesystem can be mounted here; the full disk is left out"
fi

# --- The JSON summary cannot be written: status 1.
(cd "$OUT" && exec "$CAPTURE" -o full --json -q -d 1 >/dev/full) 2>"$WORK/full.err"
STATUS=$?
check "json to /dev/full: exit 1" exit_was 1
e2e_end
