// How the pixels of a grabbed screen frame are laid out. Screens are recorded in the format they have;
// the writer converts to what the encoder takes.
#pragma once

#include <cstdint>

namespace zorva::recorder {

enum class PixelFormat {
    Bgrx32,  // 4 bytes: blue, green, red, unused (24- and 32-bit screens, GDI bitmaps, PipeWire BGRx)
    Rgb565,  // 2 bytes, little-endian: 5 bits red, 6 green, 5 blue (16-bit screens)
    X2Rgb10, // 4 bytes, little-endian: 2 unused bits, 10 bits each of red, green, blue (30-bit screens)
};

constexpr int32_t BytesPerPixel(PixelFormat format)
{
    return format == PixelFormat::Rgb565 ? 2 : 4;
}

constexpr const char *PixelFormatName(PixelFormat format)
{
    switch (format) {
    case PixelFormat::Bgrx32:
        return "BGRx 32-bit";
    case PixelFormat::Rgb565:
        return "RGB 5-6-5";
    case PixelFormat::X2Rgb10:
        return "RGB 10-bit";
    }
    return "?";
}

} // namespace zorva::recorder
