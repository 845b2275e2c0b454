/*
 * Reads back the fit that a table set's record keeps under its source and renders it as one HTML
 * section of the report. ReadRecordedFit turns the JSON file into a RecordedFit, where `present`
 * tells that a fit exists and `error` that it exists but did not parse. FitSection then works from
 * that struct alone and opens no file. It builds the section from the top down: formula, warnings,
 * parameter table, table of figures and last the SVG profile. Figures missing from the record
 * become dashes or drop their row, so a sparse record still gives a section.
 */
#include "tools/probe/report/FitSection.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

#include "tools/probe/figures/Figure.h"
#include "tools/probe/report/ProfilePlot.h"
#include "tools/probe/sources/fit/FitRecord.h"
#include "tools/probe/system/BoundedJson.h"
#include "tools/probe/system/InputFile.h"
#include "tools/probe/tableset/TableSetFacts.h"
#include "tools/probe/tableset/TableSetWriter.h"

namespace probe {

namespace {

using nlohmann::json;

// The formula holds HTML markup for its superscripts and subscripts, so it goes into the page
// unescaped and must stay a literal of this code. FitSection indexes units by the parameter's
// position: their order must match FitResult::parameters, and a model can have three parameters at
// the most.
struct ModelText {
    const char* formula;
    const char* units[3];
};

// withReflectance matters to KCorrelation alone: with R given the formula shows R and A as two
// factors, without it RA as one fitted quantity. A kind that no case handles gets empty strings.
ModelText TextOf(FitModelKind kind, bool withReflectance) {
    switch (kind) {
    case FitModelKind::Abg:
        return {"BSDF = A / (B + x<sup>g</sup>)",
                {"sr⁻¹ · (direction cosine)^g", "(direction cosine)^g", "none (an exponent)"}};
    case FitModelKind::HarveyShack:
        return {"BSDF = P · (1 + (x / L)²)<sup>S/2</sup>",
                {"sr⁻¹", "direction cosine", "none (an exponent)"}};
    case FitModelKind::Gaussian: return {"BSDF = A · exp(−x² / (2 s²)) + C", {"sr⁻¹", "direction cosine", "sr⁻¹"}};
    case FitModelKind::KCorrelation:
        return {withReflectance ? "BSDF = (16π² / λ⁴) · cos θ<sub>i</sub> · cos θ<sub>s</sub> · R · A / (1 + (B f)²)<sup>C/2</sup>, f = x / λ"
                                : "BSDF = (16π² / λ⁴) · cos θ<sub>i</sub> · cos θ<sub>s</sub> · RA / (1 + (B f)²)<sup>C/2</sup>, f = x / λ",
                {"µm⁴", "µm", "none (an exponent)"}};
    }
    return {"", {"", "", ""}};
}

// A NaN or infinity becomes a dash, so callers can pass NAN for a value that is absent. With the
// default format 0.01234567 gives 0.012346. snprintf cuts the text at 63 characters, which matters
// for a very large value under "%.0f".
std::string Number(double v, const char* format = "%.5g") {
    if (!std::isfinite(v)) return "—";
    char text[64];
    std::snprintf(text, sizeof text, format, v);
    return text;
}

std::string Row(const std::string& name, const std::string& value, const std::string& unit = "") {
    // A value that starts with a digit or a minus sign gets the numeric cell class; the dash for a
    // missing value starts with a multi-byte character and does not. The cast is needed because
    // isdigit is undefined for negative arguments, which UTF-8 bytes become where char is signed.
    bool number = !value.empty() && (std::isdigit(static_cast<unsigned char>(value[0])) || value[0] == '-');
    // name goes in as HTML, so callers must pass literals or formatted numbers. value and unit are
    // escaped here and must arrive as plain text, or their entities would show on the page.
    return "<tr><th>" + name + "</th><td" + (number ? " class=\"n\"" : "") + ">" + EscapeHtml(value) + "</td><td>" +
           EscapeHtml(unit) + "</td></tr>\n";
}

// Of a total integrated scatter, the share the fit recorded from beyond its measured x, and where it is more than
// half, that the model's extrapolation makes it (a fit of 1.1.0 records none)
std::string ExtrapolatedShare(const json& tis) {
    // The text is appended to a unit, hence its leading semicolon, and is empty where the share is
    // missing or not a number. A share of 0.62 reads as 62.0 % with the remark on extrapolation;
    // exactly 0.5 gives the percentage without it.
    auto share = tis.find("beyond_measured_x_share");
    if (share == tis.end() || !share->is_number()) return "";
    double v = share->get<double>();
    return "; " + Number(100.0 * v, "%.1f") + " % of it from beyond the measured x" +
           (v > 0.5 ? ": the model's extrapolation makes it, not the points" : "");
}

// ProfileFigure takes one entry per incidence angle shown, so its limit of eight curves must not
// exceed the number of colours here.
const char* const Colours[] = {"#1f77b4", "#ff7f0e", "#2ca02c", "#d62728", "#9467bd", "#8c564b", "#e377c2", "#17becf"};

// The profile: the data of up to eight incidence angles, spread over those the fit had, and the model
std::string ProfileFigure(const RecordedFit& fit) {
    const FitProfile& p = fit.profile;
    if (p.x.empty() || p.curves.empty()) return "";
    ProfilePlot plot;
    plot.title = "Measured BSDF against the fitted model";
    plot.xName = "log₁₀ x, x = |b − b₀| (direction cosines)";
    plot.yName = "BSDF (sr⁻¹)";
    // The plot's x axis is linear, so the logarithm is taken here and the axis name says so. The
    // profile's x values must be positive.
    for (double x : p.x) plot.x.push_back(std::log10(x));
    std::size_t shown = std::min<std::size_t>(8, p.curves.size());
    bool perAngle = fit.result.kind == FitModelKind::KCorrelation;  // its model changes with the angles
    // NaN means no value yet: the loop below fills each x from the first shown curve that has a
    // model value there. A NaN that remains breaks the plotted line at that x.
    std::vector<double> model(p.x.size(), NAN);
    for (std::size_t k = 0; k < shown; ++k) {
        // Integer division spreads the choice from the first curve to the last: with 10 curves and
        // 8 shown, k = 0 to 7 picks 0, 1, 2, 3, 5, 6, 7 and 9. A single curve takes index 0
        // directly, as shown - 1 would be a zero divisor.
        const FitProfileCurve& c = p.curves[shown == 1 ? 0 : k * (p.curves.size() - 1) / (shown - 1)];
        std::string angle = Number(c.angleDeg, "%.4g") + "°";
        plot.series.push_back({"data at " + angle, Colours[k], c.dataBsdf});
        // The model curve follows the data of its angle in the list and shares its colour, so the
        // two can be matched in the plot.
        if (perAngle) plot.series.push_back({"model at " + angle, Colours[k], c.modelBsdf});
        for (std::size_t i = 0; i < model.size(); ++i)
            if (std::isnan(model[i])) model[i] = c.modelBsdf[i];
    }
    if (!perAngle) plot.series.push_back({"model", "#000000", model});
    // Points below the axis's lowest decade stand in a bin of their own at its edge
    bool edge = p.edgePoints > 0;
    // The first x then stands for the edge bin, which ProfileSvg draws apart from the line.
    plot.firstAtEdge = edge;
    std::string below;
    if (edge)
        below = " The " + std::to_string(p.edgePoints) + (p.edgePoints == 1 ? " point" : " points") + " with x below " +
                Number(p.x.front(), "%.3g") + " (the least " + Number(p.edgeLeastX, "%.3g") +
                ": at the specular direction itself x is 0, or about 1e-17 from rounding) are drawn at the axis's left "
                "edge as open circles, their median and the model's mean at them; the fit keeps their x as read, "
                "where the models have their limits.";
    // The edge bin is not one of the evenly spaced bins, so it is taken off the count: 41 values
    // of x with an edge bin are reported as 40 bins.
    std::string note = "<p>The median measured BSDF in each of " + std::to_string(p.x.size() - (edge ? 1 : 0)) +
                       " bins of x, evenly spaced on a log scale, and the model's geometric mean at the same points" +
                       (shown < p.curves.size() ? "; " + std::to_string(shown) + " of the " +
                                                      std::to_string(p.curves.size()) + " incidence angles"
                                                : std::string()) +
                       ". Bins without points are left out." + below + "</p>\n";
    return ProfileSvg(plot) + note;
}

// The fit's warnings as its JSON holds them (a misfit accepted with --accept-misfit, a parameter held by --fix, and
// those of fits made before either was judged), each in a box of its own.
std::string RecordedWarnings(const json& record) {
    // Entries that are not strings are skipped. The number of warnings and the bytes of each are
    // capped, so a record with very long text cannot swell the page. The cut comes before the
    // escaping and so cannot split an entity.
    auto warnings = record.find("warnings");
    if (warnings == record.end() || !warnings->is_array()) return "";
    std::string html;
    for (std::size_t k = 0; k < warnings->size() && k < MaxFitMisfits; ++k)
        if ((*warnings)[k].is_string())
            html += "<p class=\"fault\">The fit warned: " +
                    EscapeHtml((*warnings)[k].get<std::string>().substr(0, MaxFitTextBytes)) + "</p>\n";
    return html;
}

}  // namespace

RecordedFit ReadRecordedFit(const std::filesystem::path& tables) {
    // The early returns below leave `present` false: for a file that cannot be used, text that
    // does not parse, a source that is no object, and a fit that is absent or null. The caller
    // sees a set without a fit, and the reason is not passed on.
    RecordedFit fit;
    std::filesystem::path path = tables / TableSetRecord;
    if (!DescribeInputFileProblem(path).empty()) return fit;
    json root;
    std::string text = ReadBoundedText(path, MaxRecordBytes);
    if (!ParseBoundedJson(text, path.string(), {MaxRecordBytes, MaxRecordDepth, "a record", ""}, &root).empty()) return fit;
    // A root that is not an object yields end() here, so the one comparison below covers both that
    // case and a missing key.
    auto source = root.is_object() ? root.find("source") : root.end();
    if (source == root.end() || !source->is_object()) return fit;
    auto recorded = source->find("fit");
    if (recorded == source->end() || recorded->is_null()) return fit;
    // Set before the fit is parsed, so that a fit that fails to parse appears in the section as an
    // error and not as no fit at all.
    fit.present = true;
    // A copy, because its fit is replaced by a file name below, while `recorded` still points into
    // the unchanged root and is serialised afterwards.
    json rest = *source;
    if (recorded->is_object()) {
        if (auto p = recorded->find("path"); p != recorded->end() && p->is_string()) fit.path = p->get<std::string>();
        if (auto h = recorded->find("sha256"); h != recorded->end() && h->is_string()) fit.sha256 = h->get<std::string>();
    }
    rest["fit"] = fit.path.empty() ? json("the fit below") : json(fit.path);
    // The replace handler substitutes a character for invalid UTF-8. The default handler would
    // throw, and this call stands outside the try block.
    fit.sourceWithoutFit = rest.dump(-1, ' ', false, json::error_handler_t::replace);
    try {
        // The fit is turned back into text so that the parser of fit JSON can read it, labelled
        // with the record's path. The JSON and the profile come back through the two pointers.
        fit.result = ParseFitJson(recorded->dump(-1, ' ', false, json::error_handler_t::replace),
                                  path.string() + " (source.fit)", &fit.record, &fit.profile);
    } catch (const std::runtime_error& e) {
        fit.error = e.what();
    }
    return fit;
}

std::string FitSection(const RecordedFit& fit) {
    if (!fit.present) return "";
    std::string html = "<h2 id=\"fit\">The fitted model</h2>\n";
    // Without a parsed fit there are no parameters or profile to show, so the section ends after
    // the message.
    if (!fit.error.empty())
        return html + "<p class=\"fault\">The record's fit cannot be read: " + EscapeHtml(fit.error) + "</p>\n";
    const FitResult& r = fit.result;
    ModelText model = TextOf(r.kind, r.reflectance.has_value());
    html += "<p>Made from the fit <code>" + EscapeHtml(fit.path) + "</code>" +
            (fit.sha256.empty() ? "" : " (SHA-256 <code>" + EscapeHtml(fit.sha256) + "</code>)") + ": the " +
            FitModelTitle(r.kind) + " model, " + model.formula +
            ", with x = |b − b₀| the distance between the projections on the surface of the "
            "scattered and the unscattered direction" +
            (r.kind == FitModelKind::KCorrelation
                 ? ", at λ = " + Number(r.wavelengthUm, "%g") + " µm" +
                       (r.reflectance ? ", R = " + Number(*r.reflectance, "%g") : std::string(" (R not given: the fit is of R·A)"))
                 : std::string()) +
            ".</p>\n";
    // A fit of relative values (a detector's unit, or --units relative) has the lobe's shape, not its scale
    const std::string unknownScale = "relative: the files' unknown unit";
    // parameters[0] is read without a test, so a relative fit must have at least one parameter.
    if (r.relative)
        html += "<p class=\"fault\">The fit was made from relative values (a detector's unit, or --units relative): "
                "the lobe's shape is fitted, but its scale (" + EscapeHtml(r.parameters[0].name) +
                (r.kind == FitModelKind::Gaussian ? " and C" : "") +
                ", and the total integrated scatter below) is in the files' unknown unit, not calibrated.</p>\n";
    html += RecordedWarnings(fit.record);
    std::string method = r.robustMethod.empty() ? "" : " (" + EscapeHtml(r.robustMethod) + ")";
    // The 95 % intervals where the fit recorded them (Student's t, on the logarithmic scale)
    bool intervals = std::any_of(r.parameters.begin(), r.parameters.end(),
                                 [](const FitParameter& p) { return !std::isnan(p.intervalLow); });
    std::string intervalHead = intervals ? "<th>95 % interval (" + EscapeHtml(IntervalBasis(r)) + ")</th>"
                                         : std::string();
    html += "<table class=\"source\"><thead><tr><th>parameter</th><th>value</th><th>standard error</th>"
            "<th>robust standard error" + method + "</th>" + intervalHead + "<th>unit</th></tr></thead><tbody>\n";
    for (std::size_t j = 0; j < r.parameters.size(); ++j) {
        const FitParameter& p = r.parameters[j];
        // The order of the tests matters: a held parameter is reported as fixed before its
        // `determined` flag is looked at, and a number appears only for a determined parameter
        // that has a robust error.
        std::string robust = p.fixed                 ? "fixed (--fix)"
                             : !p.determined         ? "not determined"
                             : p.robustStandardError ? Number(*p.robustStandardError, "%.3g")
                                                     : "n/a";
        std::string error = p.fixed        ? "fixed (--fix)"
                            : p.determined ? Number(p.standardError, "%.3g")
                                           : "not determined";
        // The parameters that carry the BSDF's scale: the first, and the Gaussian's floor C
        bool scale = j == 0 || (r.kind == FitModelKind::Gaussian && j == 2);
        // In a relative Gaussian fit rows 0 and 2 get the note on the unknown unit, while row 1
        // keeps its plain direction cosine.
        std::string unit = r.relative && scale ? std::string(model.units[j]) + " (" + unknownScale + ")" : model.units[j];
        std::string interval = !intervals                  ? std::string()
                               : std::isnan(p.intervalLow) ? "<td class=\"n\">—</td>"
                                                           : "<td class=\"n\">" + IntervalText(p) + "</td>";
        html += "<tr><th>" + EscapeHtml(p.name) + "</th><td class=\"n\">" + Number(p.value) + "</td><td class=\"n\">" +
                error + "</td><td class=\"n\">" + robust + "</td>" + interval + "<td>" + unit + "</td></tr>\n";
    }
    html += "</tbody></table>\n";
    // The fit's figures, as recorded
    auto count = [&](const char* key) {
        // A key that is missing or not a number gives a dash, so the row stays in the table.
        auto it = fit.record.find(key);
        return it != fit.record.end() && it->is_number() ? Number(it->get<double>(), "%.0f") : std::string("—");
    };
    auto text = [&](const char* key) {
        auto it = fit.record.find(key);
        return it != fit.record.end() && it->is_string() ? it->get<std::string>().substr(0, 64) : std::string("—");
    };
    // A recorded relative noise decides both the wording for the residual and whether the two
    // noise rows appear. With a share near the floor of 0.125 the wording names 87.5 % of the
    // points.
    bool noise = r.relativeNoise.has_value();
    html += "<table class=\"source\"><thead><tr><th>the fit</th><th>value</th><th>unit</th></tr></thead><tbody>\n";
    // Against the data where the fit says over which points; a fit made before that, under the noise weights,
    // took it over the values held at the floor
    std::string over = !noise ? "decades of BSDF, against the data over the lit points"
                       : !std::isnan(r.shareNearFloor)
                           ? "decades of BSDF, against the data over the " +
                                 Number(100.0 * (1.0 - r.shareNearFloor), "%.1f") + " % of the points above " +
                                 Number(FloorMultiple, "%g") + " times the noise floor"
                           : "decades of BSDF, over the values held at the noise floor (the fit was made before fits "
                             "were judged against the data)";
    html += Row("residual rms", Number(r.residualRmsDecades, "%.3g"), over);
    html += Row("reduced χ²", Number(r.reducedChiSquare, "%.3g"), ChiSquareReading(r));
    html += Row("weights", text("weights"));
    if (noise) {
        html += Row("relative noise", Number(*r.relativeNoise, "%.3g"), "estimated from the first fit's residuals");
        // A missing floor is passed on as NAN, which Number prints as a dash.
        html += Row("noise floor", Number(r.noiseFloor.value_or(NAN), "%.3g"), "sr⁻¹");
    }
    html += Row("points used", count("points_used"));
    html += Row("points left out", count("points_left_out"));
    html += Row("measurements", count("measurements"));
    // The fitted lobe's total integrated scatter at each incidence the fit had
    if (auto tis = fit.record.find("total_integrated_scatter"); tis != fit.record.end() && tis->is_array())
        for (std::size_t k = 0; k < tis->size() && k < 64; ++k) {
            const json& e = (*tis)[k];
            // An entry without a numeric angle and a numeric value is passed over without a row.
            // The loop stops after 64 entries, counting those passed over.
            if (!e.is_object() || !e.contains("angle_deg") || !e["angle_deg"].is_number() || !e.contains("value") ||
                !e["value"].is_number())
                continue;
            html += Row("total integrated scatter at " + Number(e["angle_deg"].get<double>(), "%g") + "°",
                        Number(e["value"].get<double>(), "%.4g"),
                        (r.relative ? unknownScale : "per unit incident power") + ExtrapolatedShare(e));
        }
    // The first letter of the key picks the label, so a further key in this list would need
    // another test.
    for (const char* key : {"roughness_nm", "band_roughness_nm"})
        if (auto it = fit.record.find(key); it != fit.record.end() && it->is_number())
            html += Row(key[0] == 'r' ? "rms roughness σ" : "band-limited σ (0 to 1/λ)", Number(it->get<double>(), "%.4g"), "nm");
    html += "</tbody></table>\n";
    return html + ProfileFigure(fit);
}

}  // namespace probe
