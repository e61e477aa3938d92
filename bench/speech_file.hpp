#pragma once

// A raw file of 32-bit floats in the machine's byte order: the speech the encoder and echo
// benchmarks code, as bench/formats.sh and bench/echo_scenario.sh write it, or a recorded track
// converted with sox. Empty when the file cannot be read or holds no sample.

#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

inline std::vector<float> read_raw_floats(const char* path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> raw((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
    std::vector<float> samples(raw.size() / sizeof(float));
    std::memcpy(samples.data(), raw.data(), samples.size() * sizeof(float));
    return samples;
}
