"""What the click scenarios read from the recorder's 16 kHz f32 files: the samples, and where
each click of a click train sits."""

import array

RATE = 16000


def samples(path):
    """A mono f32 WAV file's samples (whatever chunks come before "data")."""
    raw = open(path, "rb").read()
    data = raw[raw.index(b"data", 12) + 8:]
    return array.array("f", data[: len(data) // 4 * 4])


def clicks(x, loud=None, rate=RATE):
    """Each click's position, to a fraction of a sample: the centre of its energy around the
    peak (a 1 ms pulse spans about 16 samples; the nearest sample alone would leave half a
    sample of doubt). A click is a peak above half of `loud` (the loudest sample of x when not
    given); clicks are at least 0.1 s apart."""
    if loud is None:
        loud = max((abs(v) for v in x), default=0.0)
    found, i = [], 0
    while i < len(x):
        if abs(x[i]) > loud / 2:
            window = range(i, min(len(x), i + 80))
            peak = max(window, key=lambda k: abs(x[k]))
            around = range(max(0, peak - 12), min(len(x), peak + 13))
            energy = sum(x[k] * x[k] for k in around)
            found.append(sum(k * x[k] * x[k] for k in around) / energy)
            i += rate // 10
        else:
            i += 1
    return found
