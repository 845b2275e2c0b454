#include "tools/probe/sources/models/PsdFile.h"

#include <algorithm>
#include <boost/math/quadrature/gauss_kronrod.hpp>
#include <cctype>
#include <charconv>
#include <cmath>
#include <fstream>
#include <stdexcept>

#include "tables/ModelFacts.h"
#include "tools/probe/system/InputFile.h"
#include "tools/probe/system/LineReader.h"
#include "tools/probe/system/Utf8Path.h"

namespace probe {

namespace {

using mvt::Pi;

bool ReadNumber(std::string_view text, double* value) {
    const char* end = text.data() + text.size();
    auto [ptr, error] = std::from_chars(text.data(), end, *value);
    return error == std::errc() && ptr == end && std::isfinite(*value);
}

std::string Lower(std::string_view text) {
    std::string s(text);
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The log-log slope of the segment from row i to i + 1.
double Slope(const std::vector<double>& f, const std::vector<double>& p, std::size_t i) {
    return std::log(p[i + 1] / p[i]) / std::log(f[i + 1] / f[i]);
}

// Value and derivative of the profile's PSD at u, its last segment continued beyond the table.
double ProfileDerivative(const std::vector<double>& f, const std::vector<double>& p, double u) {
    std::size_t i = std::upper_bound(f.begin(), f.end(), u) - f.begin();
    if (i == 0) return 0.0;  // flat below the first row
    i = std::min(i - 1, f.size() - 2);
    double k = Slope(f, p, i);
    return p[i] * k * std::pow(u / f[i], k) / u;
}

// The inverse Abel transform at f, in u = f cosh t, where du / sqrt(u^2 - f^2) = dt.
double AbelInverse(const std::vector<double>& f, const std::vector<double>& p, double at) {
    using Quadrature = boost::math::quadrature::gauss_kronrod<double, 31>;
    double k = Slope(f, p, f.size() - 2);
    double top = k < 0.0 ? f.back() * 1e4 : f.back();
    double tMax = std::acosh(std::max(1.0, top / at));
    if (!(tMax > 0.0)) return 0.0;
    auto integrand = [&](double t) { return ProfileDerivative(f, p, at * std::cosh(t)); };
    // Split at every row the path crosses, where the slope changes
    double sum = 0.0, from = 0.0;
    for (double row : f) {
        if (row <= at) continue;
        double t = std::acosh(std::min(row, top) / at);
        if (t > from) sum += Quadrature::integrate(integrand, from, t, 12, 1e-9), from = t;
    }
    if (tMax > from) sum += Quadrature::integrate(integrand, from, tMax, 12, 1e-9);
    return std::fmax(0.0, -sum / Pi);
}

}  // namespace

PsdTable ParsePsd(std::istream& in, const std::string& path) {
    LineReader reader(in, path, "line longer than 1 MB: this is not a PSD file");
    std::string line;
    bool headed = false;
    PsdTable table;
    std::vector<std::string_view> fields;
    while (reader.Next(&line)) {
        std::string_view text = TrimBlanks(line);
        if (text.empty()) continue;
        int n = reader.LineNumber();
        if (!headed) {
            std::string head = Lower(text);
            std::vector<std::string_view> words = SplitFields(head, " \t", false);
            if (words.size() == 3 && words[0] == "#" && words[1] == "psd" && (words[2] == "2d" || words[2] == "1d")) {
                table.fromProfile = words[2] == "1d";
                headed = true;
                continue;
            }
            throw ParseError(path, n, "the first line must be '# psd 2d' (an isotropic two-dimensional PSD) or "
                                      "'# psd 1d' (a profile's PSD): the two differ, so the file must say which");
        }
        if (text.front() == '#') continue;
        SplitFieldsInto(text, " \t,;", false, &fields);
        double f = 0.0, p = 0.0;
        if (fields.size() != 2 || !ReadNumber(fields[0], &f) || !ReadNumber(fields[1], &p))
            throw ParseError(path, n, "expected two numbers, the spatial frequency in cycles per um and the PSD");
        if (!(f > 0.0)) throw ParseError(path, n, "the frequency must be positive");
        if (!table.frequency.empty() && !(f > table.frequency.back()))
            throw ParseError(path, n, "the frequencies must rise from row to row");
        if (!(p > 0.0))
            throw ParseError(path, n, "the PSD must be positive: it is interpolated on logarithmic scales");
        table.frequency.push_back(f);
        table.psd.push_back(p);
    }
    if (!headed) throw ParseError(path, 0, "the file is empty");
    if (table.frequency.size() < 2) throw ParseError(path, reader.LineNumber(), "a PSD needs at least two rows");
    if (table.fromProfile) {
        std::vector<double> two(table.frequency.size());
        for (std::size_t i = 0; i < two.size(); ++i)
            two[i] = AbelInverse(table.frequency, table.psd, table.frequency[i]);
        // The transform of the last rows can vanish; a floor keeps the table positive
        double floor = *std::max_element(two.begin(), two.end()) * 1e-12;
        if (!(floor > 0.0)) throw ParseError(path, 0, "the profile's PSD gives no two-dimensional spectrum");
        for (double& v : two) v = std::fmax(v, floor);
        table.psd = two;
    }
    return table;
}

PsdTable ReadPsdFile(const std::string& path) {
    std::filesystem::path file = PathFromUtf8(path);
    RequireInputFile(file);
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error(path + ": cannot be opened");
    return ParsePsd(in, path);
}

double PsdAt(const PsdTable& t, double f) {
    if (f <= t.frequency.front()) return t.psd.front();
    // Beyond the last row a power law of slope -40 takes it to zero within a few per cent of
    // frequency: no step, which the adaptive integrals would chase to their depth
    if (f > t.frequency.back()) return t.psd.back() * std::pow(f / t.frequency.back(), -40.0);
    std::size_t i = std::upper_bound(t.frequency.begin(), t.frequency.end(), f) - t.frequency.begin() - 1;
    i = std::min(i, t.frequency.size() - 2);
    return t.psd[i] * std::pow(f / t.frequency[i], Slope(t.frequency, t.psd, i));
}

double PsdBandVariance(const PsdTable& t, double fMax) {
    // int 2 pi f PSD df: flat below the first row, a power law on each segment
    const std::vector<double>& f = t.frequency;
    double top = std::min(fMax, f.front());
    double sum = Pi * t.psd.front() * top * top;
    for (std::size_t i = 0; i + 1 < f.size() && f[i] < fMax; ++i) {
        double a = f[i], b = std::min(f[i + 1], fMax), k = Slope(f, t.psd, i);
        double e = k + 2.0;
        double part = std::fabs(e) < 1e-12 ? std::log(b / a) : (std::pow(b / a, e) - 1.0) / e;
        sum += 2.0 * Pi * t.psd[i] * a * a * part;
    }
    // The tail beyond the last row, a power law of slope -40
    if (fMax > f.back()) sum += 2.0 * Pi * t.psd.back() * f.back() * f.back() * (1.0 - std::pow(fMax / f.back(), -38.0)) / 38.0;
    return sum;
}

}  // namespace probe
