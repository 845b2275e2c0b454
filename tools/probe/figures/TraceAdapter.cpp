#include "TraceAdapter.h"

#include <cstdio>

namespace probe {

namespace {

OffsetHistogram FromHistogram(const Histogram& h) {
    OffsetHistogram o = OffsetHistogram::Over(Cells, Cells, -mvt::HalfWidth, mvt::HalfWidth, -mvt::HalfWidth, mvt::HalfWidth);
    if (h.size() == o.values.size()) o.values = h;
    return o;
}

std::string Printf(const char* format, double a, double b = 0) {
    char text[128];
    std::snprintf(text, sizeof text, format, a, b);
    return text;
}

std::string BinName(int index) { return std::to_string(BinId(index)) + Printf(" (%g\u00b0)", BinAngleDeg(index)); }

}  // namespace

std::string DescribeBinMix(const TraceReport& r) {
    if (r.lowerIndex == r.upperIndex) return "all rays from bin " + BinName(r.lowerIndex);
    std::string text = "bins " + BinName(r.lowerIndex) + " and " + BinName(r.upperIndex) + ": " +
                       Printf("%.1f %%", 100 * r.expectedUpperShare) + " from " + std::to_string(BinId(r.upperIndex)) +
                       " expected";
    if (r.upperShare)
        text += Printf(", %.1f %% \u00b1 %.1f %% measured", 100 * *r.upperShare, 100 * r.upperShareError);
    else
        text += " (not measurable: the two bins are too alike)";
    return text;
}

TraceFigureData TraceFigureOf(const TraceOptions& o, const TraceReport& r, ColourScale scale) {
    TraceFigureData f;
    f.title = {Printf("Offsets traced at %g\u00b0 incidence, azimuth %g\u00b0", o.incidenceDeg, o.azimuthDeg),
               "table set " + o.tables,
               DescribeBinMix(r) + " \u00b7 " + std::to_string(r.rays) + " rays, " + std::to_string(r.scattered) +
                   " scattered"};
    f.traced = FromHistogram(r.sampledHistogram);
    f.expected = FromHistogram(r.expectedHistogram);
    f.rays = r.scattered;
    f.scale = scale;
    return f;
}

OffsetHistogram ImpliedOffsets(const BinFile& bin) { return FromHistogram(ImpliedHistogram(bin)); }

OffsetHistogram SourceOffsets(const Density& density) { return FromHistogram(DensityHistogram(density)); }

}  // namespace probe
