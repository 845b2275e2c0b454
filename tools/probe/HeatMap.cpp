#include "HeatMap.h"

#include "Report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <vector>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#include <stb/stb_image_write.h>

namespace probe {

// Pixels per panel side, whatever the number of cells.
constexpr int Panel = 256;
constexpr int Margin = 12;

// A dark-to-bright colour ramp (black, purple, orange, yellow-white).
static void Colour(double t, unsigned char* rgb) {
    static const double stops[][3] = {{0, 0, 4}, {87, 16, 110}, {188, 55, 84}, {249, 142, 9}, {252, 255, 164}};
    t = std::clamp(t, 0.0, 1.0) * 4.0;
    int i = std::min(static_cast<int>(t), 3);
    double f = t - i;
    for (int c = 0; c < 3; ++c) rgb[c] = static_cast<unsigned char>(stops[i][c] + f * (stops[i + 1][c] - stops[i][c]));
}

void WriteHeatMap(const std::string& path, const OffsetHistogram& sampled, const OffsetHistogram& expected) {
    const int width = 3 * Margin + 2 * Panel, height = 2 * Margin + Panel;
    std::vector<unsigned char> image(width * height * 3, 255);
    const OffsetHistogram* panels[2] = {&sampled, &expected};
    for (int p = 0; p < 2; ++p) {
        const OffsetHistogram& h = *panels[p];
        double peak = h.values.empty() ? 0.0 : *std::max_element(h.values.begin(), h.values.end());
        // The pixel column and row of alpha = 0 and beta = 0, or -1 outside the panel
        int zeroX = h.alphaMin < 0 && h.alphaMax > 0 ? int(-h.alphaMin / (h.alphaMax - h.alphaMin) * Panel) : -1;
        int zeroY = h.betaMin < 0 && h.betaMax > 0 ? int(h.betaMax / (h.betaMax - h.betaMin) * Panel) : -1;
        int left = Margin + p * (Panel + Margin);
        for (int py = 0; py < Panel; ++py)
            for (int px = 0; px < Panel; ++px) {
                // Beta rises upwards: the top row of pixels is the highest beta cell
                int a = px * h.alphaCells / Panel, b = h.betaCells - 1 - py * h.betaCells / Panel;
                double v = peak > 0 ? h.at(a, b) / peak : 0.0;
                unsigned char* rgb = &image[((Margin + py) * width + left + px) * 3];
                Colour(std::sqrt(v), rgb);
                if (px == zeroX || py == zeroY) rgb[0] = rgb[1] = rgb[2] = 128;
            }
    }
    // Write under a temporary name, so that no half-written picture is left
    std::string partial = path + ".partial";
    if (!stbi_write_png(partial.c_str(), width, height, 3, image.data(), width * 3)) {
        std::remove(partial.c_str());
        throw std::runtime_error("cannot write " + path);
    }
    MoveIntoPlace(partial, path);
}

}  // namespace probe
