#!/usr/bin/env bash
# What a FLAC track of 16 kHz speech weighs, as a share of the s16 WAV: for several kinds of
# speech track (the paragraph bench/formats.sh used first, sentences with the pauses of a talk,
# the same over a microphone's noise floor, one side of a conversation) and several libFLAC
# settings (level 8 with its 4096-sample frames, the recorder's, finer windows, shorter frames,
# and the searches beyond level 8). The flac tool is libFLAC's own front end, so its sizes are
# the recorder's.
#   bench/flac_size.sh          (needs espeak-ng, sox and flac; about 20 s)
set -euo pipefail
work="$(mktemp -d /tmp/flac-size.XXXXXX)"
trap 'rm -rf "$work"' EXIT
cd "$work"

sentences=("The meeting starts with a short review of last week's numbers."
    "Sales rose a little in the north, while the south stayed flat."
    "We agreed to move the launch by two weeks, to give the team time to test."
    "Questions came from the support side about the new billing screens."
    "Please send your notes before Friday, so that we can plan the next steps.")
gaps=(0.6 0.9 0.5 1.0 0.7)

espeak-ng -w para.wav -s 150 "${sentences[*]}"
sox para.wav -r 16000 -c 1 -e float -b 32 paragraph.wav pad 0 1.5
parts=()
for i in "${!sentences[@]}"; do
    espeak-ng -w "s$i.wav" -s 150 "${sentences[$i]}"
    sox "s$i.wav" -r 16000 -c 1 -e float -b 32 "p$i.wav" pad 0 "${gaps[$i]}"
    parts+=("p$i.wav")
done
sox "${parts[@]}" sentences.wav
length=$(soxi -D sentences.wav)
# White noise at `dB` dBFS RMS (sox's whitenoise at unit volume has an RMS of 1/sqrt(3)).
noise() {
    sox -n -r 16000 -c 1 -e float -b 32 "$2" synth "$3" whitenoise \
        vol "$(awk -v db="$1" 'BEGIN { printf "%.8f", 10 ^ (db / 20) * sqrt(3) }')"
}
for db in -80 -70 -60; do
    noise "$db" "n$db.wav" "$length"
    sox -m -v 1 sentences.wav -v 1 "n$db.wav" "floor$db.wav"
done
# One side of a conversation: its speaker's sentences, then as long listening to the other side,
# the room's noise floor (-70 dBFS) throughout.
noise -70 listening.wav "$length"
sox "floor-70.wav" listening.wav side.wav

signals=("paragraph:paragraph, 1.5 s pause each 24 s (digital silence)"
    "sentences:sentences, 0.5-1 s pauses (digital silence)"
    "dithered:the same rounded to 16 bits with dither"
    "floor-80:the sentences over a -80 dBFS noise floor"
    "floor-70:the sentences over a -70 dBFS noise floor"
    "floor-60:the sentences over a -60 dBFS noise floor"
    "side:one side of a call: sentences, as long listening (-70 dB)")
# Level 8 as libFLAC has it; the recorder's (1152-sample frames, two window subdivisions); level 8
# at 1152; four subdivisions, at 1152 and 576; and the searches beyond it (exhaustive model and
# precision search; LPC order 32, outside the subset every decoder must take).
settings=("-8" "-8 -b 1152 -A subdivide_tukey(2)" "-8 -b 1152" "-8 -b 1152 -A subdivide_tukey(4)"
    "-8 -b 576 -A subdivide_tukey(4)" "-8 -b 1152 -e -p" "--lax -8 -b 1152 -l 32")
printf '%-60s' "speech track (s16, 16 kHz)"
for s in "${settings[@]}"; do printf ' | %s' "$s"; done
echo
for entry in "${signals[@]}"; do
    name=${entry%%:*}
    # Rounded to 16 bits without dither, as the recorder's s16 path does; sox's default
    # (triangular dither) for comparison.
    if [ "$name" = dithered ]; then
        sox sentences.wav -b 16 -e signed "$name-16.wav"
    else
        sox "$name.wav" -b 16 -e signed -D "$name-16.wav"
    fi
    printf '%-60s' "${entry#*:}"
    for s in "${settings[@]}"; do
        # shellcheck disable=SC2086
        # No PADDING or SEEKTABLE block, which the recorder's files do not have either (8 KB
        # of padding alone would be a point of a half-minute track).
        flac -s -f --no-padding --no-seektable $s -o out.flac "$name-16.wav"
        awk -v f="$(stat -c %s out.flac)" -v w="$(stat -c %s "$name-16.wav")" \
            'BEGIN { printf " | %5.1f%%", 100 * f / w }'
    done
    echo
done
