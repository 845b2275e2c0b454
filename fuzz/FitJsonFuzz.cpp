// Fuzz target: arbitrary text as the JSON of `scatter-probe fit --json`, read
// as `tables --fit` reads it. The reader must either return the model's three
// parameters, finite and named as in its formula, with errors that are finite
// and not negative, or throw std::runtime_error naming the file; nothing else.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "tools/probe/sources/fit/FitJson.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input, std::size_t size) {
    std::string text(reinterpret_cast<const char*>(input), size);
    try {
        nlohmann::json record;
        probe::FitResult r = probe::ParseFitJson(text, "fit.json", &record);
        if (r.parameters.size() != 3 || !record.is_object()) std::abort();
        for (const probe::FitParameter& p : r.parameters) {
            if (p.name.empty() || !std::isfinite(p.value)) std::abort();
            // NaN where the file has none (null: a parameter the points did not determine)
            if (!std::isnan(p.standardError) && (!(p.standardError >= 0.0) || !std::isfinite(p.standardError))) std::abort();
            if (p.robustStandardError && (!(*p.robustStandardError >= 0.0) || !std::isfinite(*p.robustStandardError)))
                std::abort();
        }
        if (r.kind == probe::FitModelKind::KCorrelation && !(r.wavelengthUm > 0.0)) std::abort();
        if (r.reflectance && !(*r.reflectance > 0.0 && *r.reflectance <= 1.0)) std::abort();
    } catch (const std::runtime_error& e) {
        if (std::string(e.what()).rfind("fit.json", 0) != 0) std::abort();  // every message names the file
    }
    return 0;
}
