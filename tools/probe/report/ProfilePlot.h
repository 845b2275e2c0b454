// ProfilePlot.h - line profiles as inline SVG for the report page.
//
// Each series is drawn as a line through its points over a shared x axis,
// on a logarithmic y axis that spans at most ProfileDecades below the
// highest value; values at or below that floor break the line. Every point
// carries an SVG <title>, so that a reader hovering over it reads its value,
// and the plot's viewBox can be zoomed by the page's script.
#pragma once

#include <string>
#include <vector>

namespace probe {

constexpr double ProfileDecades = 6.0;

struct ProfileSeries {
    std::string name;
    std::string colour;       // an SVG colour, "#1f77b4"
    std::vector<double> y;    // one per x
};

struct ProfilePlot {
    std::string title, xName, yName;
    std::vector<double> x;
    std::vector<ProfileSeries> series;
    // The first x is the axis's left edge, standing for points below the axis: each series' value there is
    // drawn as an open circle, not joined to the line, and its hover text says so
    bool firstAtEdge = false;
};

// The plot as an <svg> element.
std::string ProfileSvg(const ProfilePlot& plot);

// Text for HTML and SVG: &, <, >, " replaced by their entities.
std::string EscapeHtml(const std::string& text);

}  // namespace probe
