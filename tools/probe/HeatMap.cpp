#include "HeatMap.h"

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

constexpr int Zoom = 4;
constexpr int Panel = Cells * Zoom;
constexpr int Margin = 12;

// A dark-to-bright colour ramp (black, purple, orange, yellow-white).
static void Colour(double t, unsigned char* rgb) {
    static const double stops[][3] = {{0, 0, 4}, {87, 16, 110}, {188, 55, 84}, {249, 142, 9}, {252, 255, 164}};
    t = std::clamp(t, 0.0, 1.0) * 4.0;
    int i = std::min(static_cast<int>(t), 3);
    double f = t - i;
    for (int c = 0; c < 3; ++c) rgb[c] = static_cast<unsigned char>(stops[i][c] + f * (stops[i + 1][c] - stops[i][c]));
}

void WriteHeatMap(const std::string& path, const Histogram& sampled, const Histogram& expected) {
    const int width = 3 * Margin + 2 * Panel, height = 2 * Margin + Panel;
    std::vector<unsigned char> image(width * height * 3, 255);
    const Histogram* panels[2] = {&sampled, &expected};
    for (int p = 0; p < 2; ++p) {
        double peak = *std::max_element(panels[p]->begin(), panels[p]->end());
        int left = Margin + p * (Panel + Margin);
        for (int py = 0; py < Panel; ++py)
            for (int px = 0; px < Panel; ++px) {
                // Beta rises upwards: the top row of pixels is the highest beta cell
                int a = px / Zoom, b = Cells - 1 - py / Zoom;
                double v = peak > 0 ? (*panels[p])[a * Cells + b] / peak : 0.0;
                unsigned char* rgb = &image[((Margin + py) * width + left + px) * 3];
                Colour(std::sqrt(v), rgb);
                if (px == Panel / 2 || py == Panel / 2) rgb[0] = rgb[1] = rgb[2] = 128;
            }
    }
    // Write under a temporary name, so that no half-written picture is left
    std::string partial = path + ".partial";
    if (!stbi_write_png(partial.c_str(), width, height, 3, image.data(), width * 3)) {
        std::remove(partial.c_str());
        throw std::runtime_error("cannot write " + path);
    }
    std::error_code error;
    std::filesystem::rename(partial, path, error);
    if (error) {
        std::remove(partial.c_str());
        throw std::runtime_error("cannot write " + path + ": " + error.message());
    }
}

}  // namespace probe
