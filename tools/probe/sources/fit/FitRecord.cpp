#include "tools/probe/sources/fit/FitRecord.h"

#include <cmath>
#include <fstream>
#include <stdexcept>

#include "tools/probe/sources/AbgSource.h"
#include "tools/probe/sources/models/ScatterModels.h"
#include "tools/probe/system/FormatNumbers.h"
#include "tools/probe/system/InputFile.h"
#include "tools/probe/system/Sha256.h"
#include "tools/probe/system/Utf8Path.h"

namespace probe {

namespace {

double Value(const FitResult& r, int j) { return r.parameters[j].value; }

// K-correlation's R A, what the BSDF holds.
double ScaleRA(const FitResult& r) { return Value(r, 0) * r.reflectance.value_or(1.0); }

nlohmann::json Optional(const std::optional<double>& v) { return v ? nlohmann::json(*v) : nlohmann::json(nullptr); }

}  // namespace

RadialLobe FittedLobe(const FitResult& r, double thetaDeg) {
    double a = Value(r, 0), b = Value(r, 1), c = Value(r, 2);
    switch (r.kind) {
    case FitModelKind::Abg: {
        AbgModel m{a, b, c};
        return {[m](double x, double) { return m.Bsdf(x); }, std::log(b) / c};
    }
    case FitModelKind::HarveyShack: {
        HarveyShackModel m{a, b, c};
        return {[m](double x, double) { return m.Bsdf(x); }, std::log(b)};
    }
    case FitModelKind::Gaussian: {
        GaussianLobeModel m{a, b, c};
        return {[m](double x, double) { return m.Bsdf(x); }, std::log(b)};
    }
    case FitModelKind::KCorrelation: {
        RayleighRiceModel m{KCorrelationSpectrum(ScaleRA(r), b, c), r.wavelengthUm, 1.0};
        double cosI = std::cos(thetaDeg * PiValue / 180.0);
        return {[m, cosI](double x, double cosS) { return m.Bsdf(x, cosI, cosS); }, std::log(r.wavelengthUm / b)};
    }
    }
    return {};
}

FitSummary SummariseFit(const FitResult& result, const FitData& data) {
    FitSummary s{result, {}, {}, {}};
    std::vector<double> angles;
    for (double t : data.thetaDeg)
        if (std::none_of(angles.begin(), angles.end(), [&](double a) { return std::fabs(a - t) < 1e-6; }))
            angles.push_back(t);
    std::sort(angles.begin(), angles.end());
    for (double t : angles) s.scatterByAngle.push_back({t, RadialTotalPower(FittedLobe(result, t), t)});
    if (result.kind == FitModelKind::KCorrelation && result.reflectance) {
        double a = Value(result, 0), b = Value(result, 1), c = Value(result, 2);
        if (c > 2.0) s.roughnessNm = 1e3 * std::sqrt(KCorrelationVariance(a, b, c, INFINITY));
        s.bandRoughnessNm = 1e3 * std::sqrt(KCorrelationVariance(a, b, c, 1.0 / result.wavelengthUm));
    }
    return s;
}

nlohmann::json FitJson(const FitSummary& s, const FitInputs& inputs) {
    const FitResult& r = s.result;
    nlohmann::json j;
    j["model"] = FitModelName(r.kind);
    nlohmann::json parameters = nlohmann::json::object(), order = nlohmann::json::array();
    for (const FitParameter& p : r.parameters) {
        parameters[p.name] = {{"value", p.value},
                              {"standard_error", p.standardError},
                              {"robust_standard_error", p.robustStandardError},
                              {"sandwich_standard_error", p.sandwichStandardError},
                              {"jackknife_standard_error", Optional(p.jackknifeStandardError)}};
        order.push_back(p.name);
    }
    j["parameters"] = parameters;
    j["parameter_order"] = order;
    j["correlation"] = r.correlation;
    j["robust_method"] = r.robustMethod;
    j["residual_rms_decades"] = r.residualRmsDecades;
    j["reduced_chi_square"] = r.reducedChiSquare;
    j["weights"] = inputs.weights;
    j["relative_noise"] = Optional(r.relativeNoise);
    j["noise_floor"] = Optional(r.noiseFloor);
    j["points_used"] = r.pointsUsed;
    j["points_left_out"] = r.pointsLeftOut;
    j["exclude_specular_deg"] = inputs.excludeSpecularDeg;
    j["measurements"] = r.measurements;
    j["iterations"] = r.iterations;
    nlohmann::json tis = nlohmann::json::array();
    for (const auto& [angle, value] : s.scatterByAngle) tis.push_back({{"angle_deg", angle}, {"value", value}});
    j["total_integrated_scatter"] = tis;
    if (r.kind == FitModelKind::KCorrelation) {
        j["wavelength_um"] = r.wavelengthUm;
        j["reflectance"] = Optional(r.reflectance);
        j["roughness_nm"] = Optional(s.roughnessNm);
        j["band_roughness_nm"] = Optional(s.bandRoughnessNm);
    }
    j["side"] = inputs.side;
    nlohmann::json files = nlohmann::json::array();
    for (const std::string& f : inputs.files) files.push_back({{"path", f}, {"sha256", Sha256OfFile(PathFromUtf8(f))}});
    j["files"] = files;
    return j;
}

void PrintFit(std::ostream& out, const FitSummary& s) {
    const FitResult& r = s.result;
    out << FitModelName(r.kind) << " fitted to " << r.pointsUsed << " points of " << r.measurements
        << (r.measurements == 1 ? " measurement" : " measurements") << " (" << r.pointsLeftOut << " left out)\n";
    if (r.relativeNoise)
        out << FormatNumbers("noise: relative %.3g, floor %.3g per sr (from the first fit's residuals)\n",
                             *r.relativeNoise, *r.noiseFloor);
    out << "parameter       value    std. error   robust (" << r.robustMethod << ")\n";
    for (const FitParameter& p : r.parameters)
        out << "  " << p.name << std::string(p.name.size() < 4 ? 4 - p.name.size() : 0, ' ')
            << FormatNumbers("  %12.5g  %10.3g  %10.3g\n", p.value, p.standardError, p.robustStandardError);
    out << "correlation:\n";
    for (std::size_t i = 0; i < r.correlation.size(); ++i) {
        out << "  " << r.parameters[i].name << std::string(r.parameters[i].name.size() < 4 ? 4 - r.parameters[i].name.size() : 0, ' ');
        for (double c : r.correlation[i]) out << FormatNumbers("  %6.3f", c);
        out << "\n";
    }
    out << FormatNumbers("residual rms %.3g decades; reduced chi^2 %.3g", r.residualRmsDecades, r.reducedChiSquare)
        << (r.relativeNoise ? " (under the noise weights: far above 1, the model does not describe the data)\n"
                            : " (equal weights: a scale of the residuals, not a test)\n");
    for (const auto& [angle, value] : s.scatterByAngle)
        out << FormatNumbers("total integrated scatter at %g deg: %.4g\n", angle, value);
    if (r.kind == FitModelKind::KCorrelation) {
        if (!r.reflectance)
            out << "the fit gives R A, not A: give --reflectance R for the roughness sigma\n";
        if (s.roughnessNm) out << FormatNumbers("rms roughness sigma %.4g nm\n", *s.roughnessNm);
        else if (r.reflectance) out << "rms roughness: unbounded for C <= 2\n";
        if (s.bandRoughnessNm)
            out << FormatNumbers("band-limited sigma over 0..1/lambda (%.4g cycles/um): %.4g nm\n",
                                 1.0 / r.wavelengthUm, *s.bandRoughnessNm);
    }
}

FitResult ReadFitJson(const std::string& path, nlohmann::json* record) {
    std::filesystem::path file = PathFromUtf8(path);
    RequireInputFile(file);
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error(path + ": cannot be opened");
    nlohmann::json j = nlohmann::json::parse(in, nullptr, false);
    auto fault = [&](const std::string& what) {
        return std::runtime_error(path + ": " + what + "; give the JSON that scatter-probe fit --json wrote");
    };
    if (j.is_discarded() || !j.is_object()) throw fault("not a JSON object");
    if (!j.contains("model") || !j["model"].is_string()) throw fault("no \"model\"");
    std::optional<FitModelKind> kind = FitModelFromName(j["model"].get<std::string>());
    if (!kind) throw fault("unknown model \"" + j["model"].get<std::string>() + "\"");
    FitResult r;
    r.kind = *kind;
    auto number = [&](const nlohmann::json& v, const std::string& what) {
        if (!v.is_number() || !std::isfinite(v.get<double>())) throw fault(what + " is not a finite number");
        return v.get<double>();
    };
    if (r.kind == FitModelKind::KCorrelation) {
        if (!j.contains("wavelength_um")) throw fault("no \"wavelength_um\"");
        r.wavelengthUm = number(j["wavelength_um"], "wavelength_um");
        if (j.contains("reflectance") && !j["reflectance"].is_null())
            r.reflectance = number(j["reflectance"], "reflectance");
    }
    const char* names[4][4] = {{"A", "B", "g", ""}, {"P", "L", "S", ""}, {"A", "s", "C", ""}, {"A", "B", "C", "RA"}};
    const nlohmann::json& parameters = j.contains("parameters") ? j["parameters"] : nlohmann::json();
    if (!parameters.is_object()) throw fault("no \"parameters\" object");
    for (int i = 0; i < 3; ++i) {
        std::string name = names[static_cast<int>(r.kind)][i];
        if (r.kind == FitModelKind::KCorrelation && i == 0 && !r.reflectance) name = "RA";
        if (!parameters.contains(name) || !parameters[name].is_object() || !parameters[name].contains("value"))
            throw fault("no value of parameter " + name);
        FitParameter p;
        p.name = name;
        p.value = number(parameters[name]["value"], "parameter " + name);
        for (const char* key : {"standard_error", "robust_standard_error"})
            if (parameters[name].contains(key) && parameters[name][key].is_number())
                (std::string(key) == "standard_error" ? p.standardError : p.robustStandardError) =
                    parameters[name][key].get<double>();
        r.parameters.push_back(p);
    }
    if (record) *record = j;
    return r;
}

MadeSet MakeFittedSet(const std::string& path) {
    nlohmann::json j;
    FitResult r = ReadFitJson(path, &j);
    double a = Value(r, 0), b = Value(r, 1), c = Value(r, 2);
    MadeSet set;
    try {
        switch (r.kind) {
        case FitModelKind::Abg: set = MakeAbgSet({a, b, c}); break;
        case FitModelKind::HarveyShack: set = MakeHarveyShackSet({a, b, c}); break;
        case FitModelKind::Gaussian: set = MakeGaussianLobeSet({a, b, c}); break;
        case FitModelKind::KCorrelation: {
            if (std::string refused = RefuseKCorrelation(ScaleRA(r), b, c); !refused.empty())
                throw std::invalid_argument(refused);
            set = MakeRayleighRiceSet({KCorrelationSpectrum(a, b, c), r.wavelengthUm, r.reflectance.value_or(1.0)});
            break;
        }
        }
    } catch (const std::invalid_argument& e) {
        throw std::runtime_error(path + ": the fitted model cannot make tables: " + e.what());
    }
    nlohmann::json errors = nlohmann::json::object();
    for (const FitParameter& p : r.parameters)
        errors[p.name] = {{"value", p.value},
                          {"standard_error", p.standardError},
                          {"robust_standard_error", p.robustStandardError}};
    set.source["fit"] = {{"path", path}, {"sha256", Sha256OfFile(PathFromUtf8(path))}, {"model", FitModelName(r.kind)},
                         {"parameters", errors}};
    return set;
}

}  // namespace probe
