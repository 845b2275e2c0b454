/*
 * Turns the JSON text of a fit into a FitResult and, where asked, a FitProfile, and writes a
 * profile in the shape it reads back. Reading checks the bounds first, then the model, then the
 * parameters that model has, then the optional figures and the profile. The model has to come
 * first, since it decides which parameter names are looked up. Whatever is wrong is thrown as one
 * sentence that starts with the file's name and ends with the same advice. The caller's record and
 * profile are assigned last, so refused text leaves both as they were.
 */
#include "tools/probe/sources/fit/FitJson.h"

#include <cmath>
#include <fstream>
#include <stdexcept>

#include "tools/probe/system/BoundedJson.h"
#include "tools/probe/system/InputFile.h"
#include "tools/probe/system/Utf8Path.h"

namespace probe {

// FitModelFromName compares a file's "model" with these strings, so changing one makes files with
// the old spelling unreadable.
const char* FitModelName(FitModelKind kind) {
    switch (kind) {
    case FitModelKind::Abg: return "abg";
    case FitModelKind::HarveyShack: return "harvey-shack";
    case FitModelKind::Gaussian: return "gaussian";
    case FitModelKind::KCorrelation: return "k-correlation";
    }
    // Reached only by a value that is none of the enumerators. With no default label, a compiler
    // can warn when a new enumerator lacks a case.
    return "";
}

const char* FitModelTitle(FitModelKind kind) {
    switch (kind) {
    case FitModelKind::Abg: return "ABg";
    case FitModelKind::HarveyShack: return "Harvey–Shack";
    case FitModelKind::Gaussian: return "Gaussian";
    case FitModelKind::KCorrelation: return "K-correlation (Rayleigh–Rice)";
    }
    return "";
}

// The match is exact, so "abg" is found and the title "ABg" is not. A new kind must be added to
// this list as well as to FitModelName, or ParseFitJson refuses its files as an unknown model.
std::optional<FitModelKind> FitModelFromName(const std::string& name) {
    for (FitModelKind k : {FitModelKind::Abg, FitModelKind::HarveyShack, FitModelKind::Gaussian,
                           FitModelKind::KCorrelation})
        if (name == FitModelName(k)) return k;
    return std::nullopt;
}

nlohmann::json ProfileJson(const FitProfile& profile) {
    auto values = [](const std::vector<double>& v) {
        nlohmann::json a = nlohmann::json::array();
        // JSON has no NaN or infinity, so a bin without a value is written as null, which
        // ParseFitJson turns back into NaN for the curves. In x it refuses null.
        for (double d : v) a.push_back(std::isfinite(d) ? nlohmann::json(d) : nlohmann::json(nullptr));
        return a;
    };
    nlohmann::json curves = nlohmann::json::array();
    for (const FitProfileCurve& c : profile.curves)
        curves.push_back({{"angle_deg", c.angleDeg}, {"data_bsdf", values(c.dataBsdf)}, {"model_bsdf", values(c.modelBsdf)}});
    nlohmann::json j = {{"x", values(profile.x)}, {"curves", curves}};
    // The comma puts both assignments under the one condition, so the two keys appear together or
    // not at all.
    if (profile.edgePoints > 0) j["edge_points"] = profile.edgePoints, j["edge_least_x"] = profile.edgeLeastX;
    return j;
}

FitResult ParseFitJson(const std::string& text, const std::string& name, nlohmann::json* record, FitProfile* profile) {
    const std::string fix = "give the JSON that scatter-probe fit --json wrote";
    nlohmann::json j;
    // An empty string from ParseBoundedJson means that j was filled; anything else is the finished
    // message, thrown as it stands.
    if (std::string problem = ParseBoundedJson(text, name, {MaxFitJsonBytes, MaxFitJsonDepth, "a fit", fix}, &j);
        !problem.empty())
        throw std::runtime_error(problem);
    // Builds the exception without throwing it, so that each call site has a visible throw.
    auto fault = [&](const std::string& what) { return std::runtime_error(name + ": " + what + "; " + fix); };
    if (!j.is_object()) throw fault("not a JSON object");
    auto model = j.find("model");
    if (model == j.end() || !model->is_string()) throw fault("no \"model\"");
    std::optional<FitModelKind> kind = FitModelFromName(model->get<std::string>());
    // The name comes from the file and may be very long, so the message quotes at most 64 bytes of
    // it.
    if (!kind) throw fault("unknown model \"" + model->get<std::string>().substr(0, 64) + "\"");
    FitResult r;
    r.kind = *kind;
    // The type is tested before get, which on a string would throw the library's own error without
    // the file's name.
    auto number = [&](const nlohmann::json& v, const std::string& what) {
        if (!v.is_number() || !std::isfinite(v.get<double>())) throw fault(what + " is not a finite number");
        return v.get<double>();
    };
    // An optional figure: absent or null is none; anything else must be a finite number at least 0
    auto figure = [&](const nlohmann::json& object, const char* key, const std::string& what) -> std::optional<double> {
        auto it = object.find(key);
        if (it == object.end() || it->is_null()) return std::nullopt;
        double v = number(*it, what);
        if (v < 0.0) throw fault(what + " is negative");
        return v;
    };
    // Only this model reads a wavelength and a reflectance; in a file of another model these keys
    // are ignored.
    if (r.kind == FitModelKind::KCorrelation) {
        if (!j.contains("wavelength_um")) throw fault("no \"wavelength_um\"");
        r.wavelengthUm = number(j["wavelength_um"], "wavelength_um");
        if (!(r.wavelengthUm > 0.0)) throw fault("wavelength_um is not positive");
        if (std::optional<double> reflectance = figure(j, "reflectance", "reflectance")) {
            // Negative values were already refused by figure, so the first test catches exactly 0;
            // exactly 1 is accepted.
            if (!(*reflectance > 0.0) || *reflectance > 1.0) throw fault("reflectance is not above 0 and at most 1");
            r.reflectance = reflectance;
        }
    }
    // Must follow the reading of the reflectance, because whether there is one takes part in
    // choosing the parameter names.
    FitParameterNames names = FitParameterNamesOf(r.kind, r.reflectance.has_value());
    auto parameters = j.find("parameters");
    if (parameters == j.end() || !parameters->is_object()) throw fault("no \"parameters\" object");
    // Parameters are stored in the order of `names`, whatever their order in the file, and entries
    // with other names are ignored.
    for (int i = 0; i < 3; ++i) {
        // Hides the function's `name` within the loop. The lambda `fault` captured the outer one,
        // so messages still start with the file.
        std::string name = names.names[i];
        auto entry = parameters->find(name);
        if (entry == parameters->end() || !entry->is_object() || !entry->contains("value"))
            throw fault("no value of parameter " + name);
        FitParameter p;
        p.name = name;
        p.shapesLobe = names.shapesLobe[i];
        p.value = number((*entry)["value"], "parameter " + name);
        // Held by --fix (absent before fits could hold one): no standard error, and none is missed
        if (auto fixed = entry->find("fixed"); fixed != entry->end() && !fixed->is_null()) {
            if (!fixed->is_boolean()) throw fault("\"fixed\" of parameter " + name + " is not true or false");
            p.fixed = fixed->get<bool>();
        }
        // None (null) where the fit's points did not determine the parameter
        p.standardError = figure(*entry, "standard_error", "the standard error of " + name).value_or(NAN);
        // A held parameter counts as determined although its standard error is NaN; a free one
        // needs a recorded error.
        p.determined = p.fixed || !std::isnan(p.standardError);
        p.robustStandardError = figure(*entry, "robust_standard_error", "the robust standard error of " + name);
        // The 95 % interval, where the file has one: two finite numbers, the lower first
        if (auto interval = entry->find("interval_95"); interval != entry->end() && !interval->is_null()) {
            if (!interval->is_array() || interval->size() != 2)
                throw fault("the interval_95 of " + name + " is not a pair of numbers");
            p.intervalLow = number((*interval)[0], "the interval_95 of " + name);
            p.intervalHigh = number((*interval)[1], "the interval_95 of " + name);
            // Equal ends pass, so an interval of zero width is accepted.
            if (p.intervalLow > p.intervalHigh) throw fault("the interval_95 of " + name + " is not low to high");
        }
        r.parameters.push_back(p);
    }
    // The fit's figures, where the file has them
    r.residualRmsDecades = figure(j, "residual_rms_decades", "residual_rms_decades").value_or(NAN);
    r.shareNearFloor = figure(j, "share_near_floor", "share_near_floor").value_or(NAN);
    // The figures that judged the fit a misfit, where it was accepted as one (absent before fits were judged so)
    if (auto misfit = j.find("misfit"); misfit != j.end() && !misfit->is_null()) {
        if (!misfit->is_array()) throw fault("\"misfit\" is not an array of sentences");
        for (const nlohmann::json& m : *misfit) {
            if (!m.is_string()) throw fault("\"misfit\" is not an array of sentences");
            // Sentences beyond the cap are dropped without an error, though each is still checked
            // to be a string.
            if (r.misfits.size() < MaxFitMisfits) r.misfits.push_back(m.get<std::string>().substr(0, MaxFitTextBytes));
        }
    }
    r.reducedChiSquare = figure(j, "reduced_chi_square", "reduced_chi_square").value_or(NAN);
    // Falls back to 0 where the neighbouring figures fall back to NaN.
    r.intervalDegreesOfFreedom = figure(j, "degrees_of_freedom", "degrees_of_freedom").value_or(0.0);
    r.intervalQuantile = figure(j, "t_quantile_95", "t_quantile_95").value_or(NAN);
    // This figure and the next stay optional, so a reader can tell an absent one from a recorded
    // 0.
    r.relativeNoise = figure(j, "relative_noise", "relative_noise");
    r.noiseFloor = figure(j, "noise_floor", "noise_floor");
    if (auto relative = j.find("relative"); relative != j.end() && !relative->is_null()) {
        if (!relative->is_boolean()) throw fault("\"relative\" is not true or false");
        r.relative = relative->get<bool>();
    }
    // A value of another type is passed over here, not refused as it is for the keys above.
    if (auto method = j.find("robust_method"); method != j.end() && method->is_string())
        r.robustMethod = method->get<std::string>().substr(0, 200);
    if (auto shown = j.find("profile"); shown != j.end() && !shown->is_null()) {
        FitProfile read;
        // On a value that is not an object, find gives end(), so both lookups may stand before the
        // is_object test.
        auto x = shown->find("x");
        auto curves = shown->find("curves");
        if (!shown->is_object() || x == shown->end() || !x->is_array() || curves == shown->end() || !curves->is_array())
            throw fault("the profile has no \"x\" and \"curves\" arrays");
        // Checked before anything is copied, so the caps also bound the memory the profile takes.
        if (x->size() > MaxProfileBins || curves->size() > MaxProfileCurves)
            throw fault("the profile has more than " + std::to_string(MaxProfileBins) + " bins or " +
                        std::to_string(MaxProfileCurves) + " curves");
        for (const nlohmann::json& v : *x) {
            read.x.push_back(number(v, "a profile's x"));
            // The new value is already at the back, so size - 2 is the one before it, and size > 1
            // guards that index. Equal neighbours are refused: 0.1, 0.2, 0.2 fails at the third
            // value.
            if (!(read.x.back() > 0.0) || (read.x.size() > 1 && !(read.x.back() > read.x[read.x.size() - 2])))
                throw fault("the profile's x are not positive and rising");
        }
        // A BSDF per bin: a finite number at least 0, or null where the bin has no points
        auto bsdfs = [&](const nlohmann::json& curve, const char* key) {
            auto it = curve.find(key);
            // Values pair with bins by index alone, so a curve must have exactly as many entries
            // as x, with null for an empty bin.
            if (it == curve.end() || !it->is_array() || it->size() != read.x.size())
                throw fault(std::string("a profile curve's ") + key + " is not an array as long as x");
            std::vector<double> v;
            for (const nlohmann::json& e : *it) {
                v.push_back(e.is_null() ? NAN : number(e, std::string("a profile's ") + key));
                // NaN compares false with 0, so a null bin passes this test.
                if (v.back() < 0.0) throw fault(std::string("a profile's ") + key + " is negative");
            }
            return v;
        };
        for (const nlohmann::json& curve : *curves) {
            if (!curve.is_object() || !curve.contains("angle_deg")) throw fault("a profile curve has no angle_deg");
            FitProfileCurve c;
            c.angleDeg = number(curve["angle_deg"], "a profile curve's angle_deg");
            c.dataBsdf = bsdfs(curve, "data_bsdf");
            c.modelBsdf = bsdfs(curve, "model_bsdf");
            read.curves.push_back(std::move(c));
        }
        // The first bin the axis's edge, where the file says points lie below it
        if (std::optional<double> edge = figure(*shown, "edge_points", "the profile's edge_points")) {
            // The edge is the first bin, so a count of edge points makes no sense without bins.
            if (*edge != std::floor(*edge) || read.x.empty())
                throw fault("the profile's edge_points is not a whole number of a profile with bins");
            // Capped before the cast, since converting a double beyond the integer's range is
            // undefined: 1e300 becomes 1e15.
            read.edgePoints = static_cast<std::size_t>(std::fmin(*edge, 1e15));
            read.edgeLeastX = figure(*shown, "edge_least_x", "the profile's edge_least_x").value_or(0.0);
        }
        // The profile is checked even when the caller passes null, so a bad one is refused either
        // way. A file without a profile leaves *profile untouched.
        if (profile) *profile = std::move(read);
    }
    // Moved out only here, because the iterators and references used above point into j; r holds
    // its own copies.
    if (record) *record = std::move(j);
    return r;
}

// The stream only tests that the file opens, to give a plain message; the text comes from
// ReadBoundedText, which is given the size limit. The path as the caller wrote it becomes the name
// in ParseFitJson's messages.
FitResult ReadFitJson(const std::string& path, nlohmann::json* record, FitProfile* profile) {
    std::filesystem::path file = PathFromUtf8(path);
    RequireInputFile(file);
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error(path + ": cannot be opened");
    return ParseFitJson(ReadBoundedText(file, MaxFitJsonBytes), path, record, profile);
}

}  // namespace probe
