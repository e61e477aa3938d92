#!/bin/sh
# check_sources.sh CLANG CXX_OPTIONS_FILE OBJCXX_OPTIONS_FILE SOURCE_LIST
# Compiles each source of the list (one path a line) with clang and the options file of its
# language (.mm: Objective-C++), several at once; prints each failure's diagnostics and the
# count, and fails when any source does.
set -u
clang="$1" cxx="$2" objcxx="$3" list="$4"
jobs=$(getconf _NPROCESSORS_ONLN 2>/dev/null || echo 2)
log_dir=$(mktemp -d "${TMPDIR:-/tmp}/macos-check.XXXXXX")
trap 'rm -rf "$log_dir"' EXIT
export clang cxx objcxx log_dir
# shellcheck disable=SC2016 # expanded by the inner shell
tr '\n' '\0' <"$list" | xargs -0 -n 1 -P "$jobs" sh -c '
    source="$1"
    options="$cxx"
    case "$source" in *.mm) options="$objcxx" ;; esac
    log="$log_dir/$(echo "$source" | tr / _).log"
    if ! "$clang" "@$options" "$source" >"$log" 2>&1; then
        echo "$source" >"$log.failed"
    fi
' check
count=$(grep -c . "$list")
failed=0
for marker in "$log_dir"/*.failed; do
    [ -e "$marker" ] || continue
    failed=$((failed + 1))
    echo "---- $(cat "$marker")"
    cat "${marker%.failed}"
done
echo "macOS check: $failed of $count sources failed"
[ "$failed" -eq 0 ]
