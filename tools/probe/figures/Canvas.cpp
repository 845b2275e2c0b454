/*
 * Rasterises figures into one row-major RGB byte buffer and encodes that buffer as PNG. Shapes and
 * glyph pixels reach the buffer through Set, which clips. Text goes from UTF-8 to code points,
 * then through a single glyph walk that serves both measuring and drawing, so the width used for
 * alignment matches what is drawn. A caller-supplied mapping turns text coordinates into pixels,
 * which lets horizontal and upright text share the same blending code.
 */
#include "tools/probe/figures/Canvas.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <stdexcept>
#include <utility>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#include <stb/stb_image_write.h>

#define STB_TRUETYPE_IMPLEMENTATION
#define STBTT_STATIC
#include <stb/stb_truetype.h>

#include "tools/probe/system/OutputFile.h"
#include "tools/probe/figures/EmbeddedFont.h"

namespace probe {

namespace {

// The font, opened once; its bytes are built into the tool and never change.
const stbtt_fontinfo& Font() {
    static const stbtt_fontinfo font = [] {
        // The font info keeps a pointer into these bytes instead of copying them, so they must
        // outlive it. If this throws, the static stays uninitialised and the next call tries
        // again.
        stbtt_fontinfo info;
        FontBytes bytes = EmbeddedFont();
        if (!stbtt_InitFont(&info, bytes.data, stbtt_GetFontOffsetForIndex(bytes.data, 0)))
            throw std::runtime_error("the font built into the tool cannot be read");
        return info;
    }();
    return font;
}

// Decode UTF-8 into code points; a malformed byte stands for itself.
std::vector<int> DecodeUtf8(const std::string& text) {
    std::vector<int> points;
    for (std::size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        // The lead byte gives the number of continuation bytes, and the mask on the next line
        // strips its length bits. For α, bytes CE B1: extra is 1, CE & 1F = 0E, then 0E << 6 | 31
        // = 3B1.
        int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
        int point = extra == 0 ? c : c & (0x3F >> extra);
        // A sequence cut off by the end of the string must not read past it, so its lead byte is
        // taken alone.
        if (extra > 0 && i + extra >= text.size()) extra = 0, point = c;
        for (int k = 1; k <= extra; ++k) point = point << 6 | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        points.push_back(point);
        i += 1 + extra;
    }
    return points;
}

// Visit each glyph's pen position along the baseline, kerning included.
template <typename Visit>
int WalkGlyphs(const std::vector<int>& points, float scale, Visit visit) {
    const stbtt_fontinfo& font = Font();
    float pen = 0;
    for (std::size_t i = 0; i < points.size(); ++i) {
        int advance, bearing;
        stbtt_GetCodepointHMetrics(&font, points[i], &advance, &bearing);
        visit(points[i], pen);
        pen += advance * scale;
        // Kerning belongs to a pair, so the last glyph adds its advance only.
        if (i + 1 < points.size()) pen += scale * stbtt_GetCodepointKernAdvance(&font, points[i], points[i + 1]);
    }
    return static_cast<int>(std::ceil(pen));
}

}  // namespace

// The cast comes first so that the product is computed in size_t and cannot overflow int.
Canvas::Canvas(int width, int height, Rgb background)
    : width_(width), height_(height), pixels_(static_cast<std::size_t>(width) * height * 3) {
    FillRect(0, 0, width, height, background);
}

// Unchecked, unlike Set: the caller must pass a pixel inside the canvas.
Rgb Canvas::At(int x, int y) const {
    const unsigned char* p = &pixels_[(static_cast<std::size_t>(y) * width_ + x) * 3];
    return {p[0], p[1], p[2]};
}

void Canvas::Set(int x, int y, Rgb colour) {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
    unsigned char* p = &pixels_[(static_cast<std::size_t>(y) * width_ + x) * 3];
    p[0] = colour.r, p[1] = colour.g, p[2] = colour.b;
}

void Canvas::FillRect(int x0, int y0, int x1, int y1, Rgb colour) {
    for (int y = std::max(y0, 0); y < std::min(y1, height_); ++y)
        for (int x = std::max(x0, 0); x < std::min(x1, width_); ++x) Set(x, y, colour);
}

// The top and bottom strips are two pixels longer than the rectangle and so carry the corners; the
// sides fill only the rows between.
void Canvas::FrameRect(int x0, int y0, int x1, int y1, Rgb colour) {
    FillRect(x0 - 1, y0 - 1, x1 + 1, y0, colour);
    FillRect(x0 - 1, y1, x1 + 1, y1 + 1, colour);
    FillRect(x0 - 1, y0, x0, y1, colour);
    FillRect(x1, y0, x1 + 1, y1, colour);
}

int Canvas::TextWidth(const std::string& text, double pixelHeight) {
    float scale = stbtt_ScaleForPixelHeight(&Font(), static_cast<float>(pixelHeight));
    return WalkGlyphs(DecodeUtf8(text), scale, [](int, float) {});
}

// Glyph index 0 is the font's missing-glyph entry.
bool Canvas::HasGlyph(int codePoint) { return stbtt_FindGlyphIndex(&Font(), codePoint) != 0; }

int Canvas::DrawText(const std::string& text, int x, int y, double pixelHeight, Rgb colour, Align align) {
    int width = TextWidth(text, pixelHeight);
    int left = align == Align::Left ? x : align == Align::Centre ? x - width / 2 : x - width;
    BlendText(text, pixelHeight, colour, [&](int u, int v) { return std::pair{left + u, y + v}; });
    return width;
}

int Canvas::DrawTextUp(const std::string& text, int x, int y, double pixelHeight, Rgb colour) {
    // Laid out as if horizontal and centred on (0, 0), then turned a quarter left
    int width = TextWidth(text, pixelHeight);
    // Growing u moves up the canvas from half the width below y, and growing v moves right.
    BlendText(text, pixelHeight, colour, [&](int u, int v) { return std::pair{x + v, y + width / 2 - u}; });
    return width;
}

template <typename Where>
void Canvas::BlendText(const std::string& text, double pixelHeight, Rgb colour, Where where) {
    const stbtt_fontinfo& font = Font();
    float scale = stbtt_ScaleForPixelHeight(&font, static_cast<float>(pixelHeight));
    // Along the text u from its left end, across it v from the middle of a capital
    int x0, y0, x1, y1;
    stbtt_GetCodepointBitmapBox(&font, 'H', scale, scale, &x0, &y0, &x1, &y1);
    // Box rows are relative to the baseline, negative above it. With y0 = -14 and y1 = 0 the
    // baseline falls at v = 7, so the capital spans -7 to 7.
    int baseline = -(y0 + y1) / 2;
    std::vector<unsigned char> coverage;
    WalkGlyphs(DecodeUtf8(text), scale, [&](int point, float pen) {
        int gx0, gy0, gx1, gy1;
        // The fraction of the pen position goes into rasterising and the whole part into
        // placement, so spacing isn't rounded glyph by glyph.
        float shift = pen - std::floor(pen);
        stbtt_GetCodepointBitmapBoxSubpixel(&font, point, scale, scale, shift, 0, &gx0, &gy0, &gx1, &gy1);
        int w = gx1 - gx0, h = gy1 - gy0;
        // A space has an empty box: nothing is drawn, but the walk still advances the pen.
        if (w <= 0 || h <= 0) return;
        coverage.assign(static_cast<std::size_t>(w) * h, 0);
        stbtt_MakeCodepointBitmapSubpixel(&font, coverage.data(), w, h, w, scale, scale, shift, 0, point);
        // Blend the glyph's coverage over what is already drawn
        int ou = static_cast<int>(std::floor(pen)) + gx0, ov = baseline + gy0;
        for (int j = 0; j < h; ++j)
            for (int i = 0; i < w; ++i) {
                auto [px, py] = where(ou + i, ov + j);
                double a = coverage[static_cast<std::size_t>(j) * w + i] / 255.0;
                // The bounds test must precede At, which doesn't check.
                if (a <= 0 || px < 0 || py < 0 || px >= width_ || py >= height_) continue;
                Rgb under = At(px, py);
                auto mix = [a](unsigned char u, unsigned char c) {
                    // For example, coverage 51 gives a = 0.2, so ink 30 over 255 becomes 210.
                    return static_cast<unsigned char>(std::lround(u + a * (c - u)));
                };
                Set(px, py, {mix(under.r, colour.r), mix(under.g, colour.g), mix(under.b, colour.b)});
            }
    });
}

std::string EncodePng(const Canvas& canvas) {
    std::string bytes;
    // The encoder hands its output to this callback, which gathers it in the string passed as
    // context.
    auto append = [](void* context, void* data, int size) {
        static_cast<std::string*>(context)->append(static_cast<const char*>(data), size);
    };
    if (!stbi_write_png_to_func(append, &bytes, canvas.Width(), canvas.Height(), 3, canvas.Pixels().data(),
                                canvas.Width() * 3))
        throw std::runtime_error("cannot encode a PNG picture");
    return bytes;
}

// Encoding finishes before the file is touched, so a failure there writes nothing.
void WritePng(const std::filesystem::path& path, const Canvas& canvas) { WriteFileWhole(path, EncodePng(canvas)); }

}  // namespace probe
