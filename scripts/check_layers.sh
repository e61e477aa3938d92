#!/usr/bin/env bash
# The include graph keeps its layers: the platform contract and the backends (src/platform/)
# include nothing of the library (src/capture/, include/capture/) nor of the programs (src/app/),
# no backend includes another, and the library, the command line and util include no backend.
# A chooser folder (src/platform/linux/: Linux's run-time choice) may include the backends it
# chooses between, and nothing includes it.
# Prints each include that crosses a layer, and fails when there is one.
set -euo pipefail
cd "$(dirname "$0")/.."
status=0
report() {
    echo "$1: $2"
    status=1
}
backends=$(find src/platform -mindepth 1 -maxdepth 1 -type d -printf '%f\n' | sort)
# chooser: the backends it may include.
declare -A chooses=([linux]="pulse pipewire")
while IFS=: read -r file _ line; do
    target=$(sed -E 's/^[[:space:]]*#(include|import)[[:space:]]*"([^"]+)".*/\2/' <<<"$line")
    case "$file" in
        src/platform/*)
            case "$target" in
                capture/* | app/*) report "$file" "the platform layer includes $target" ;;
            esac
            here=$(cut -d/ -f3 <<<"$file")
            for other in $backends; do
                if [[ " ${chooses[$here]:-} " == *" $other "* ]]; then continue; fi
                if [ "$other" != "$here" ] && [[ $target == platform/$other/* ]]; then
                    report "$file" "backend $here includes backend $other: $target"
                fi
            done
            ;;
        src/capture/* | src/app/* | src/util/* | include/*)
            for backend in $backends; do
                if [[ $target == platform/$backend/* ]]; then
                    report "$file" "includes backend $backend: $target"
                fi
            done
            ;;
    esac
done < <(grep -rnE '^[[:space:]]*#(include|import)[[:space:]]*"' src include)
[ "$status" -eq 0 ] && echo "include layers: no include crosses a layer"
exit "$status"
