/*
 * Brings measured values into a range where they can be summed, by a power of two, and undoes this
 * on the finished bins. The largest magnitude found is turned into one exponent, and that same
 * exponent has to be used for scaling and for restoring. An exponent of 0 leaves the data
 * untouched in both directions.
 */
#include "tools/probe/sources/measured/ValueScale.h"

#include <cmath>
#include <stdexcept>
#include <string>
#include <utility>

#include "tools/probe/system/FormatNumbers.h"

namespace probe {

double LargestValue(const MeasuredFile& file) {
    double largest = 0.0;
    // Negative values count by their magnitude; NaN and infinities are passed over. Without a
    // finite value the result is 0, for which ScaleExponentOf returns 0.
    for (const Measurement& m : file.measurements)
        for (const MeasuredPoint& p : m.points)
            if (std::isfinite(p.value)) largest = std::fmax(largest, std::fabs(p.value));
    return largest;
}

int ScaleExponentOf(double largest) {
    if (!(largest > 0.0)) return 0;
    // ilogb is the floor of the base-2 logarithm: 3e100 gives 333 and is scaled, while 1000 gives
    // 9 and counts as 0.
    int exponent = std::ilogb(largest);
    return std::abs(exponent) <= ScaleFreeExponent ? 0 : exponent;
}

void ScaleValues(Measurement* m, int exponent) {
    if (exponent == 0) return;
    for (MeasuredPoint& p : m->points) p.value = std::scalbn(p.value, -exponent);
}

double RestoreScale(double value, int exponent) { return std::scalbn(value, exponent); }

void RestoreMeasuredScale(MadeSet* set, int exponent) {
    if (exponent == 0) return;
    // 2^e as a decimal power, for the message: the figure itself may not be representable
    auto beyond = [&](const BinRecord& b, const char* what, double scaled) {
        // Working in logarithms avoids forming the infinite product: 3 at exponent 1023 gives
        // 0.477 + 307.954 = 308.431, printed as 2.7e308.
        double log10 = std::log10(std::fabs(scaled)) + exponent * std::log10(2.0), power = std::floor(log10);
        return std::runtime_error("bin " + std::to_string(*b.id) + ": its " + what +
                                  FormatNumbers(" is about %.1fe%.0f, beyond the largest number a double holds (about "
                                                "1.8e308), so no table set can record it: give the values in a "
                                                "smaller unit",
                                                std::pow(10.0, log10 - power), power));
    };
    for (int k = 0; k < BinCount; ++k) {
        BinRecord& b = set->bins[k];
        for (double& v : set->densities[k].values) {
            double restored = RestoreScale(v, exponent);
            // Checked before the value is stored, so the message can still use the scaled figure.
            // A throw leaves earlier values already restored, so the set must not be restored a
            // second time.
            if (!std::isfinite(restored)) throw beyond(b, "density", v);
            v = restored;
        }
        for (auto [what, figure] : {std::pair{"window power W", &b.windowPower}, std::pair{"total power T", &b.totalPower},
                                    std::pair{"measured power", &b.measuredPower}}) {
            // A figure the bin does not have is left out.
            if (!*figure) continue;
            double restored = RestoreScale(**figure, exponent);
            if (!std::isfinite(restored)) throw beyond(b, what, **figure);
            *figure = restored;
        }
        // What --exclude-specular set aside and the bracket on W are powers too
        for (const char* key : {"specular_power", "window_power_range"}) {
            auto it = b.figures.find(key);
            if (it == b.figures.end()) continue;
            // Entries that are not numbers stay as they are.
            auto restore = [&](nlohmann::json& v) {
                if (v.is_number()) v = RestoreScale(v.get<double>(), exponent);
            };
            if (it->is_array())
                for (nlohmann::json& v : *it) restore(v);
            else
                restore(*it);
        }
    }
}

}  // namespace probe
