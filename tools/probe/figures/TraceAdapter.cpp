#include "TraceAdapter.h"

#include <algorithm>
#include <cmath>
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

TraceSummary SummariseTrace(const TraceOptions& o, const TraceReport& r) {
    TraceSummary s;
    s.binMix = DescribeBinMix(r);
    s.rays = r.rays, s.scattered = r.scattered, s.refused = r.refused;
    s.figure = TraceFigureOf(o, r, ColourScale::Linear);
    if (r.scattered == 0) return s;

    // Standard errors: of a mean, sd / sqrt(n); of a spread, sd / sqrt(2 (n - 1)), as for a normal sample
    double n = static_cast<double>(r.scattered);
    double spreadFactor = 1.0 / std::sqrt(2.0 * std::max(n - 1.0, 1.0));
    auto source = [&](double Moments::*field) { return r.source ? std::optional((*r.source).*field) : std::nullopt; };
    s.measures = {
        {"mean \u03b1", r.sampled.meanAlpha, r.sampled.sdAlpha / std::sqrt(n), r.expected.meanAlpha, source(&Moments::meanAlpha), true},
        {"mean \u03b2", r.sampled.meanBeta, r.sampled.sdBeta / std::sqrt(n), r.expected.meanBeta, source(&Moments::meanBeta), true},
        {"spread \u03b1", r.sampled.sdAlpha, r.sampled.sdAlpha * spreadFactor, r.expected.sdAlpha, source(&Moments::sdAlpha), false},
        {"spread \u03b2", r.sampled.sdBeta, r.sampled.sdBeta * spreadFactor, r.expected.sdBeta, source(&Moments::sdBeta), false},
    };
    auto fit = [](const char* against, const Fit& f) {
        return TraceFit{against, f.chiSquare, f.pValue, f.degreesOfFreedom, f.pValue < MisfitP};
    };
    s.fits.push_back(fit("the tables", r.tablesFit));
    if (r.sourceFit) s.fits.push_back(fit("the source density", *r.sourceFit));
    return s;
}

OffsetHistogram ImpliedOffsets(const BinFile& bin) { return FromHistogram(ImpliedHistogram(bin)); }

OffsetHistogram SourceOffsets(const Density& density) { return FromHistogram(DensityHistogram(density)); }

}  // namespace probe
