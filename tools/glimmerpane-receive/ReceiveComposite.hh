#pragma once

// glimmerpane-receive's pictures for the monitor window: what a frame is laid over (a checkerboard, a
// colour or a picture), the compositing itself as pure functions, and PNG files read and written whole.
// Frames carry straight (not premultiplied) alpha, as NDI sends it.

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "tools/glimmerpane-receive/GlimmerpaneReceivePixels.hh"

namespace nox::receive {

/// The checkerboard's squares: their side in frame pixels and their two greys.
constexpr int checkerSquare = 16;
constexpr uint8_t checkerLight = 0x99;
constexpr uint8_t checkerDark = 0x66;

/// What a frame is laid over. A picture is stretched over the whole frame.
/// Thread-safety: immutable once made; may be read from any thread.
struct Background {
    enum class Kind { Checkerboard, Color, Picture };
    Kind kind = Kind::Checkerboard;
    /// Kind::Color: the opaque colour, RGB.
    std::array<uint8_t, 3> color{};
    /// Kind::Picture: its pixels, RGBA rows top first (alpha is ignored: the picture is taken as opaque).
    RgbaFrame picture;
    /// How the user named it ("checkerboard", "black", "#204060", the file name), for messages.
    std::string label;

    static Background checkerboard();
    static Background solid(std::array<uint8_t, 3> color, std::string label);
};

/// Reads a `--background` value: "checkerboard", a colour name (black, white, grey or gray, red, green,
/// blue, yellow, cyan, magenta), "#RGB" or "#RRGGBB", or else the path of a PNG file. Nothing, with the
/// reason in `error` ("unknown colour 'x'", "can't read 'f.png': No such file or directory", …), when it is
/// none of those.
std::optional<Background> parseBackground(const std::string &text, std::string &error);

/// The opaque colour the checkerboard has at (x, y), counted from the top left.
inline uint8_t checkerAt(int x, int y) {
    return ((x / checkerSquare) + (y / checkerSquare)) % 2 ? checkerDark : checkerLight;
}

/// `frame` laid over `background` into `out` (the frame's size, every alpha 255): each channel is
/// frame · α + background · (1 − α), rounded to nearest.
void composite(const RgbaFrame &frame, const Background &background, RgbaFrame &out);

/// The frame's alpha as an opaque grey picture (transparent black, opaque white) into `out`.
void alphaAsGrey(const RgbaFrame &frame, RgbaFrame &out);

/// Reads a PNG file of any colour type and depth as 8-bit RGBA; false with the reason in `error`.
bool readPngFile(const std::string &path, RgbaFrame &out, std::string &error);

/// Writes `frame` as an 8-bit RGBA PNG file; false with the reason in `error`.
bool writePngFile(const std::string &path, const RgbaFrame &frame, std::string &error);

}  // namespace nox::receive
