// glimmerpane-receive's pictures for the monitor window (see ReceiveComposite.hh).

#include "tools/glimmerpane-receive/ReceiveComposite.hh"

#include <png.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <vector>

namespace nox::receive {

namespace {

// Chooses what a frame is laid over, does the laying over, and moves pictures to and from PNG
// files. A `--background` value is matched against the fixed words first, then as a hex colour,
// and only then as a file, which is decoded at once so that compositing never touches the disk.
// The compositing works on whole RgbaFrames and keeps no state between calls. Failures come back
// as a reason in words, which parseBackground wraps with the value the user typed.
struct NamedColor {
    const char *name;
    std::array<uint8_t, 3> rgb;
};

constexpr NamedColor namedColors[] = {
    {"black", {0, 0, 0}},    {"white", {255, 255, 255}}, {"grey", {128, 128, 128}}, {"gray", {128, 128, 128}},
    {"red", {255, 0, 0}},    {"green", {0, 255, 0}},     {"blue", {0, 0, 255}},     {"yellow", {255, 255, 0}},
    {"cyan", {0, 255, 255}}, {"magenta", {255, 0, 255}},
};

std::string lowered(const std::string &text) {
    std::string result = text;
    // The cast matters: std::tolower is undefined for a negative char, which a byte of a UTF-8
    // file name can be.
    for (char &c : result) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return result;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

/// "#RGB" or "#RRGGBB".
std::optional<std::array<uint8_t, 3>> parseHex(const std::string &text) {
    if (text.size() != 4 && text.size() != 7) return std::nullopt;
    const size_t digits = text.size() == 4 ? 1 : 2;
    std::array<uint8_t, 3> rgb{};
    for (size_t channel = 0; channel < 3; ++channel) {
        int value = 0;
        for (size_t i = 0; i < digits; ++i) {
            // Skips the '#', then reads one or two digits for each channel: in "#204060" channel 1
            // reads text[3] and text[4], "40", which gives 4 * 16 + 0 = 64.
            const int digit = hexDigit(text[1 + channel * digits + i]);
            if (digit < 0) return std::nullopt;
            value = value * 16 + digit;
        }
        // A single digit stands for itself doubled, and 17 is 0x11: 'c' is 12, and 12 * 17 = 204 =
        // 0xCC. So "#fff" reaches a full 255.
        rgb[channel] = static_cast<uint8_t>(digits == 1 ? value * 17 : value);
    }
    return rgb;
}

/// Whether `text` names a file rather than a colour: it has a slash or a ".png" ending, or a file of that
/// name exists.
bool looksLikeFile(const std::string &text) {
    // The first two tests don't need the file to exist, so a mistyped path gets the "can't read"
    // message with the system's reason instead of "unknown colour".
    if (text.find('/') != std::string::npos) return true;
    const std::string lower = lowered(text);
    if (lower.size() > 4 && lower.compare(lower.size() - 4, 4, ".png") == 0) return true;
    struct stat status {};
    return stat(text.c_str(), &status) == 0;
}

uint8_t blend(uint8_t over, uint8_t under, unsigned alpha) {
    // Adding 127 before the division rounds to nearest: 200 over 100 at alpha 64 is (12800 + 19100
    // + 127) / 255 = 125. Alpha 255 gives exactly `over` and alpha 0 exactly `under`.
    return static_cast<uint8_t>((over * alpha + under * (255 - alpha) + 127) / 255);
}

}  // namespace

Background Background::checkerboard() {
    Background background;
    background.label = "checkerboard";
    return background;
}

Background Background::solid(std::array<uint8_t, 3> color, std::string label) {
    Background background;
    background.kind = Kind::Color;
    background.color = color;
    background.label = std::move(label);
    return background;
}

std::optional<Background> parseBackground(const std::string &text, std::string &error) {
    if (text.empty()) {
        error = "it can't be empty";
        return std::nullopt;
    }
    const std::string lower = lowered(text);
    if (lower == "checkerboard") return Background::checkerboard();
    // Names win over files, so a picture called "red" in the working folder has to be given as
    // "./red".
    for (const NamedColor &named : namedColors)
        if (lower == named.name) return Background::solid(named.rgb, lower);
    // A leading '#' is taken as a colour and never tried as a file; "./#1.png" still names one.
    if (text[0] == '#') {
        if (std::optional<std::array<uint8_t, 3>> rgb = parseHex(text)) return Background::solid(*rgb, text);
        error = "unknown colour '" + text + "' (#RGB or #RRGGBB)";
        return std::nullopt;
    }
    if (!looksLikeFile(text)) {
        error = "unknown colour '" + text + "' (a colour name, #RRGGBB, checkerboard or a PNG file)";
        return std::nullopt;
    }
    Background background;
    background.kind = Background::Kind::Picture;
    background.label = text;
    std::string reason;
    // Read whole here, so a bad file is reported while the options are parsed and not when the
    // first frame is shown.
    if (!readPngFile(text, background.picture, reason)) {
        error = "can't read '" + text + "': " + reason;
        return std::nullopt;
    }
    return background;
}

void composite(const RgbaFrame &frame, const Background &background, RgbaFrame &out) {
    const int width = frame.width, height = frame.height;
    out.width = width;
    out.height = height;
    out.pixels.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
    // A picture is stretched over the frame: the picture's column and row for each of the frame's.
    std::vector<int> columns, rows;
    const RgbaFrame &picture = background.picture;
    // A Picture background without pixels falls through to the checkerboard below, which also
    // keeps the index arithmetic away from an empty buffer.
    const bool usePicture =
        background.kind == Background::Kind::Picture && picture.width > 0 && picture.height > 0;
    if (usePicture) {
        columns.resize(static_cast<size_t>(width));
        rows.resize(static_cast<size_t>(height));
        // Nearest lower column: a picture 100 wide under a frame 400 wide gives x = 7 column 1 and
        // x = 399 column 99. As x is below width, the result stays below picture.width. The 64-bit
        // product can't overflow, and the tables save a division for each pixel.
        for (int x = 0; x < width; ++x)
            columns[static_cast<size_t>(x)] = static_cast<int>(int64_t{x} * picture.width / width);
        for (int y = 0; y < height; ++y)
            rows[static_cast<size_t>(y)] = static_cast<int>(int64_t{y} * picture.height / height);
    }
    for (int y = 0; y < height; ++y) {
        const uint8_t *from = &frame.pixels[static_cast<size_t>(y) * static_cast<size_t>(width) * 4];
        uint8_t *to = &out.pixels[static_cast<size_t>(y) * static_cast<size_t>(width) * 4];
        for (int x = 0; x < width; ++x, from += 4, to += 4) {
            uint8_t under[3];
            if (usePicture) {
                const uint8_t *p = &picture.pixels[(static_cast<size_t>(rows[static_cast<size_t>(y)]) *
                                                        static_cast<size_t>(picture.width) +
                                                    static_cast<size_t>(columns[static_cast<size_t>(x)])) *
                                                   4];
                std::copy(p, p + 3, under);
            } else if (background.kind == Background::Kind::Color) {
                std::copy(background.color.begin(), background.color.end(), under);
            } else {
                under[0] = under[1] = under[2] = checkerAt(x, y);
            }
            for (int c = 0; c < 3; ++c) to[c] = blend(from[c], under[c], from[3]);
            to[3] = 255;
        }
    }
}

void alphaAsGrey(const RgbaFrame &frame, RgbaFrame &out) {
    out.width = frame.width;
    out.height = frame.height;
    out.pixels.resize(frame.pixels.size());
    // The test on i + 3 keeps the loop inside the buffer, even when it is empty or its length
    // isn't a multiple of 4.
    for (size_t i = 0; i + 3 < frame.pixels.size(); i += 4) {
        out.pixels[i] = out.pixels[i + 1] = out.pixels[i + 2] = frame.pixels[i + 3];
        out.pixels[i + 3] = 255;
    }
}

bool readPngFile(const std::string &path, RgbaFrame &out, std::string &error) {
    FILE *file = fopen(path.c_str(), "rb");
    if (!file) {
        error = strerror(errno);
        return false;
    }
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    // libpng only borrows the FILE, so every way out from here has to close it.
    if (!png_image_begin_read_from_stdio(&image, file)) {
        error = std::string("not a PNG picture it can read (") + image.message + ")";
        fclose(file);
        return false;
    }
    // A picture larger than this is refused rather than read into gigabytes.
    constexpr png_uint_32 largestSide = 16384;
    // Checked from the header alone, before any pixel memory is allocated. At the limit the RGBA
    // buffer is 16384 * 16384 * 4 bytes, which is 1 GiB.
    if (image.width == 0 || image.height == 0 || image.width > largestSide || image.height > largestSide) {
        error = "a picture of " + std::to_string(image.width) + "x" + std::to_string(image.height) +
                " pixels is too large";
        png_image_free(&image);
        fclose(file);
        return false;
    }
    // Set between the two read calls: it tells libpng what to convert to, and PNG_IMAGE_SIZE
    // depends on it.
    image.format = PNG_FORMAT_RGBA;
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
    // The row stride of 0 means packed rows, as RgbaFrame has them.
    const bool ok = png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr);
    if (!ok) error = std::string("not a PNG picture it can read (") + image.message + ")";
    png_image_free(&image);
    fclose(file);
    if (!ok) return false;
    out.width = static_cast<int>(image.width);
    out.height = static_cast<int>(image.height);
    // `out` is touched only once the whole picture has been decoded, so a failed read leaves it as
    // it was.
    out.pixels = std::move(pixels);
    return true;
}

bool writePngFile(const std::string &path, const RgbaFrame &frame, std::string &error) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(frame.width);
    image.height = static_cast<png_uint_32>(frame.height);
    image.format = PNG_FORMAT_RGBA;
    // Cleared first so that a failure without a system error shows libpng's own message and not a
    // stale errno.
    errno = 0;
    if (!png_image_write_to_file(&image, path.c_str(), 0, frame.pixels.data(), 0, nullptr)) {
        error = errno ? strerror(errno) : image.message;
        png_image_free(&image);
        return false;
    }
    return true;
}

}  // namespace nox::receive
