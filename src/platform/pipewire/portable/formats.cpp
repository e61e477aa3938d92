#include "platform/pipewire/portable/formats.hpp"

#include <array>

namespace capture::platform::pipewire {

namespace {

struct Kind {
    std::string_view stem;  // the name without its byte order or planar suffix
    SampleFormat format;
    std::string_view request_stem;  // what the stream asks for
    bool has_byte_order;
};

// SPA's linear formats. 24 bits in 32 are asked for as 32 bits, so the samples' values are
// what a 32-bit sample means (PipeWire shifts them); packed 24-bit stays 24-bit.
constexpr std::array kKinds{
    Kind{"S8", SampleFormat::I8, "S8", false},   Kind{"U8", SampleFormat::U8, "U8", false},
    Kind{"S16", SampleFormat::I16, "S16", true}, Kind{"U16", SampleFormat::U16, "U16", true},
    Kind{"S24", SampleFormat::I24, "S24", true}, Kind{"S24_32", SampleFormat::I32, "S32", true},
    Kind{"S32", SampleFormat::I32, "S32", true}, Kind{"U32", SampleFormat::U32, "U32", true},
    Kind{"F32", SampleFormat::F32, "F32", true}, Kind{"F64", SampleFormat::F64, "F64", true},
};

}  // namespace

std::optional<StreamFormatChoice> stream_format_for(std::string_view spa_name, bool little_endian) {
    std::string_view stem = spa_name;
    bool planar = false;
    bool byte_order = false;
    if (stem.ends_with("LE") || stem.ends_with("BE")) {
        stem.remove_suffix(2);
        byte_order = true;
    } else if (stem.size() > 1 && stem.ends_with("P")) {
        stem.remove_suffix(1);
        planar = true;
    }
    for (const Kind& kind : kKinds) {
        if (kind.stem != stem) continue;
        // A name with a byte order where the kind has none (S8LE), or an 8-bit one written
        // without, is no SPA name.
        if (byte_order && !kind.has_byte_order) return std::nullopt;
        if (!byte_order && !planar && kind.has_byte_order) return std::nullopt;
        std::string request(kind.request_stem);
        if (kind.has_byte_order) request += little_endian ? "LE" : "BE";
        return StreamFormatChoice{kind.format, std::move(request)};
    }
    return std::nullopt;
}

}  // namespace capture::platform::pipewire
