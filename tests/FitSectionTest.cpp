// The page of a set made from a fit: the reduced chi^2 in the terminal's
// words for its value, a total integrated scatter the model's extrapolation
// makes said so, points below the profile's axis drawn at its edge and said
// so, and the model named in words and figures where the page and the
// verdict name the set.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tools/probe/report/FitSection.h"
#include "tools/probe/trace/Verdict.h"

using namespace probe;

namespace {

// A recorded ABg fit with the figures the page reads
RecordedFit MakeRecordedFit(double reducedChiSquare, bool noiseWeights, double beyondShare, std::size_t edgePoints) {
    RecordedFit fit;
    fit.present = true;
    fit.path = "fit.json";
    FitResult& r = fit.result;
    r.kind = FitModelKind::Abg;
    for (const char* name : {"A", "B", "g"}) {
        FitParameter p;
        p.name = name, p.value = 1.0, p.standardError = 0.1;
        r.parameters.push_back(p);
    }
    r.reducedChiSquare = reducedChiSquare, r.residualRmsDecades = 0.05;
    if (noiseWeights) r.relativeNoise = 0.05, r.noiseFloor = 0.0;
    fit.record = {{"total_integrated_scatter",
                   {{{"angle_deg", 10.0}, {"value", 0.32}, {"beyond_measured_x_share", beyondShare}}}}};
    FitProfile& p = fit.profile;
    p.x = {1e-3, 2e-3, 4e-3};
    p.curves = {{10.0, {100.0, 50.0, 20.0}, {99.0, 51.0, 19.0}}};
    p.edgePoints = edgePoints, p.edgeLeastX = 1.7e-17;
    return fit;
}

}  // namespace

TEST(FitSection, SaysWhatTheFiguresSayByTheirValues) {
    struct Case {
        const char* name;
        RecordedFit fit;
        std::vector<std::string> present, absent;
    };
    const std::string far = "far above 1", extrapolated = "the model's extrapolation makes it";
    const Case cases[] = {
        {"reduced chi^2 0.9 under noise weights", MakeRecordedFit(0.9, true, 0.02, 0),
         {"under the noise weights, near 1", "2.0 % of it from beyond the measured x"},
         {far, "exceed the noise", extrapolated, "left edge"}},
        {"reduced chi^2 5 under noise weights", MakeRecordedFit(5.0, true, 0.02, 0),
         {"above 1: the residuals exceed the noise estimated from them"}, {far, "near 1"}},
        {"equal weights", MakeRecordedFit(5.0, false, 0.02, 0), {"equal weights: a scale of the residuals, not a test"},
         {far, "under the noise weights"}},
        {"a scatter the model extrapolates", MakeRecordedFit(1.0, true, 0.97, 0),
         {"97.0 % of it from beyond the measured x: " + extrapolated}, {}},
        {"points at the specular direction", MakeRecordedFit(1.0, true, 0.02, 3),
         {"The 3 points with x below 0.001 (the least 1.7e-17", "left edge as open circles",
          "<circle cx=\"72\" cy=\"34\" r=\"3.5\" fill=\"none\"", "drawn at the edge"},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string html = FitSection(c.fit);
        for (const std::string& s : c.present) EXPECT_NE(html.find(s), std::string::npos) << s << "\n" << html;
        for (const std::string& s : c.absent) EXPECT_EQ(html.find(s), std::string::npos) << s << "\n" << html;
    }
}

TEST(FitSection, TheVerdictNamesAFittedModelInWordsAndFigures) {
    // A fit's record is long (its profile, its warnings): cut to the page's bound, its text is no JSON to name
    // it by
    nlohmann::json fit = {
        {"model", "harvey-shack"},
        {"parameters", {{"P", {{"value", 4.99e-5}}}, {"L", {{"value", 0.0123}}}, {"S", {{"value", -2.5}}}}},
        {"warnings", std::vector<std::string>(100, "a warning of the fit, long enough to fill the record")},
        {"path", "/data/paint 550.json"}};
    nlohmann::json record = {{"source", {{"kind", "harvey-shack"}, {"P", 4.99e-5}, {"fit", fit}}},
                             {"bins", nlohmann::json::array()}};
    ASSERT_GT(record["source"].dump().size(), MaxRecordTextBytes);
    TableSetFacts facts = ParseTableSetFacts(record.dump(), "table-set.json");
    Verdict v;
    AddRecord(&v, facts, true);
    EXPECT_EQ(v.sample, "Harvey–Shack fit P = 4.99e-05, L = 0.0123, S = -2.5 (paint 550.json)");
    // Another source keeps its kind and first file's name
    facts = ParseTableSetFacts(R"({"source": {"kind": "measured", "files": [{"path": "a/m10.txt"}]}})", "t.json");
    AddRecord(&v, facts, true);
    EXPECT_EQ(v.sample, "measured m10.txt");
}
