// Canvas.h - an RGB picture to draw figures on, with text, and its PNG.
//
// Pixel (x, y) counts from the top-left corner. Text is drawn in the font
// built into the tool (EmbeddedFont.h), anti-aliased, from UTF-8 strings, so
// that α, β, ° and − appear as themselves. A PNG is written whole or not at
// all: under a temporary name in the same folder, renamed once complete.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace probe {

struct Rgb {
    unsigned char r = 0, g = 0, b = 0;
    bool operator==(const Rgb&) const = default;
};

constexpr Rgb White{255, 255, 255};
constexpr Rgb Black{0, 0, 0};

// Where a text's anchor point lies on the text: its left, centre or right
// end, on the baseline's height at the middle of a capital letter.
enum class Align { Left, Centre, Right };

class Canvas {
public:
    Canvas(int width, int height, Rgb background = White);

    int Width() const { return width_; }
    int Height() const { return height_; }
    Rgb At(int x, int y) const;
    void Set(int x, int y, Rgb colour);

    // Fill the pixels x0 <= x < x1, y0 <= y < y1 (clipped to the canvas).
    void FillRect(int x0, int y0, int x1, int y1, Rgb colour);
    // A one-pixel outline around the same rectangle, just outside it.
    void FrameRect(int x0, int y0, int x1, int y1, Rgb colour);

    // Draw `text` with its anchor at (x, y); returns its width in pixels.
    int DrawText(const std::string& text, int x, int y, double pixelHeight, Rgb colour, Align align = Align::Left);
    // The same, running upwards (turned a quarter left) and centred on (x, y)
    // both along it and across it; returns its length in pixels.
    int DrawTextUp(const std::string& text, int x, int y, double pixelHeight, Rgb colour);
    // The width `text` would take.
    static int TextWidth(const std::string& text, double pixelHeight);
    // Whether the built-in font draws this code point (else it would show a box).
    static bool HasGlyph(int codePoint);

    const std::vector<unsigned char>& Pixels() const { return pixels_; }

private:
    // Blend the glyphs of `text` in; where(u, v) places the point u pixels along
    // the text from its start and v across it from the middle of a capital.
    template <typename Where>
    void BlendText(const std::string& text, double pixelHeight, Rgb colour, Where where);

    int width_, height_;
    std::vector<unsigned char> pixels_;  // rows of width_ RGB triples
};

// The canvas as PNG file bytes.
std::string EncodePng(const Canvas& canvas);

// Write the canvas as a PNG file, whole or not at all.
void WritePng(const std::filesystem::path& path, const Canvas& canvas);

}  // namespace probe
