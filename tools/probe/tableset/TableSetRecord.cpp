/*
 * Turns a set of bin densities and their figures into the record stored beside the set and the
 * table shown on the terminal. A source starts from EmptySet, which gives the bins the ids and
 * angles the printing later relies on, and then adds densities and powers. CompleteRecord derives
 * moments and kept shares from these and appends the shared warnings to the bins, so it belongs
 * after the source's figures are in and before TableSetJson or PrintTableSet, which write what
 * they find and derive nothing. Powers beyond the tolerance get no warning there;
 * RefusePowersAboveTolerance is the separate step that stops such a set by throwing.
 */
#include "tools/probe/tableset/TableSetRecord.h"
#include "tools/probe/system/FormatNumbers.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "probe/Version.h"
#include "tools/probe/system/StampTime.h"
#include "tools/probe/system/Utf8Path.h"
#include "tools/probe/tableset/TableSetWriter.h"
#include "tools/probe/geometry/Geometry.h"

namespace probe {

// Accumulates the weight, the first moments and the second moments in one pass, then divides by
// the weight. The density need not be normalised, since its scale cancels in these ratios.
LobeMoments MomentsOfDensity(const Density& density) {
    // The quadrature of the window power, so that heavy tails at the edges count as in W; at the grid's
    // scale, so that the sums stay finite and exact whatever the density's unit
    double w = 0.0, sa = 0.0, sb = 0.0, saa = 0.0, sbb = 0.0;
    // One exponent serves the whole grid: scaling by a power of two keeps the relative sizes of
    // the values, so centre and widths come out in the same units as without it. A separate
    // exponent per point would distort them.
    int exponent = GridScaleExponent(density);
    for (int x = 0; x < Grid; ++x)
        for (int y = 0; y < Grid; ++y) {
            double p = TrapezoidWeight(x, y) * std::scalbn(density.at(x, y), -exponent);
            double a = AlphaFromCoordinate(x), b = BetaFromCoordinate(y);
            w += p, sa += p * a, sb += p * b, saa += p * a * a, sbb += p * b * b;
        }
    LobeMoments m;
    // A density without positive weight, and also a NaN sum, which fails this comparison, gives
    // zero moments instead of a division by zero. CompleteRecord relies on this: zero widths
    // switch its width-based tests off.
    if (!(w > 0.0)) return m;
    m.centreAlpha = sa / w, m.centreBeta = sb / w;
    // The variance is the mean square less the squared mean. Two equal weights at 0.001 and 0.003
    // have centre 0.002 and variance 5e-6 - 4e-6 = 1e-6, so a deviation of 0.001. For a very
    // narrow lobe rounding can make the difference slightly negative, and fmax keeps the root
    // real.
    m.sdAlpha = std::sqrt(std::fmax(0.0, saa / w - m.centreAlpha * m.centreAlpha));
    m.sdBeta = std::sqrt(std::fmax(0.0, sbb / w - m.centreBeta * m.centreBeta));
    return m;
}

MadeSet EmptySet() {
    MadeSet set;
    for (int k = 0; k < BinCount; ++k) set.bins[k].id = BinId(k), set.bins[k].angleDeg = BinAngleDeg(k);
    return set;
}

// Bins without a sampling record are passed over as not judged. A bin that is listed must have its
// id set, as EmptySet does.
std::string UnderSampledBins(const MadeSet& set) {
    std::string list;
    for (const BinRecord& b : set.bins)
        if (b.sampling && !b.sampling->adequate) list += (list.empty() ? "" : ", ") + std::to_string(*b.id);
    return list;
}

namespace {

// The bin's W and T that exceed `limit`, as "the window power W = 1.013 and the total power T = 1.02", and how many
std::string PowersAbove(const BinRecord& bin, double limit, int* count) {
    std::string above;
    *count = 0;
    // Walks over pointers to the two optional figures, so that W and T share one test and one
    // wording. An unknown figure is skipped, and one equal to the limit does not count as above
    // it.
    for (auto [name, figure] :
         {std::pair{"window power W", &bin.windowPower}, std::pair{"total power T", &bin.totalPower}})
        if (*figure && **figure > limit)
            ++*count, above += (above.empty() ? "the " : " and the ") + std::string(name) +
                               FormatNumbers(" = %.4g", **figure);
    return above;
}

}  // namespace

// Empty means within tolerance or unknown: W = 1.013 passes the limit of 1.02, while W = 1.03 is
// returned as text.
std::string FindPowerAboveTolerance(const BinRecord& bin) {
    int count = 0;
    return PowersAbove(bin, 1.0 + PowerTolerance, &count);
}

void WarnOfPowerAboveOne(BinRecord* bin, const std::string& likelyCause) {
    int count = 0;
    std::string above = PowersAbove(*bin, 1.0, &count);
    // One figure beyond the tolerance silences the warning for both: with W = 1.01 and T = 1.05
    // nothing is added here, because the bin is a case for refusal and the words "within the
    // tolerance" would be untrue of it.
    if (above.empty() || !FindPowerAboveTolerance(*bin).empty()) return;
    bin->Warn(PowerAboveOne, above + (count > 1 ? " exceed" : " exceeds") +
                                 FormatNumbers(" 1, which no passive surface does (a scatter fraction is at most 1), "
                                               "though within the %g %% a calibration carries: ",
                                               100.0 * PowerTolerance) +
                                 likelyCause);
}

// Goes through the whole set before throwing, so that one message shows the full extent. The cause
// comes first, then an indented line per bin, such as "bin 101: the window power W = 1.05 and the
// total power T = 1.1".
void RefusePowersAboveTolerance(const MadeSet& set) {
    std::string bins;
    for (const BinRecord& b : set.bins)
        if (std::string above = FindPowerAboveTolerance(b); !above.empty())
            bins += "\n  bin " + std::to_string(b.id.value_or(0)) + ": " + above;
    if (bins.empty()) return;
    throw std::runtime_error(FormatNumbers("a passive surface scatters at most what it receives, and these figures lie "
                                           "above 1 by more than the %g %% a calibration carries, so no table set was "
                                           "written: ",
                                           100.0 * PowerTolerance) +
                             set.powerCause + bins);
}

// One figure for the lobe's size, against which offsets and asymmetry are measured; it is 0 for an
// empty density.
static double MeanWidth(const LobeMoments& m) { return 0.5 * (m.sdAlpha + m.sdBeta); }

// Warnings are appended without looking for earlier ones, so a second call on the same set would
// repeat them. The order of the tests is also the order of the warnings in the record.
void CompleteRecord(MadeSet* set) {
    auto& bins = set->bins;
    for (int k = 0; k < BinCount; ++k) {
        BinRecord& b = bins[k];
        b.moments = MomentsOfDensity(set->densities[k]);
        const LobeMoments& m = *b.moments;
        WarnOfPowerAboveOne(&b, set->powerCause);
        // Without both powers an earlier kept share stays as it is, which is how the ratio saved
        // by MakeRelative survives after W and T are cleared. With W = 0.3 and T = 0.8 the share
        // is 0.375, and the next test warns of 37.5 %.
        if (b.windowPower && b.totalPower && *b.totalPower > 0.0) b.keptShare = *b.windowPower / *b.totalPower;
        if (b.keptShare && *b.keptShare < 0.5)
            b.warnings.push_back({"little-power-kept", FormatNumbers("the tables keep %.1f %% of the lobe's power; the rest lies outside the "
                                      "+-0.015 window and is folded into it",
                                      100.0 * *b.keptShare)});
        if (b.coverage && *b.coverage < 0.95)
            b.warnings.push_back({"partial-coverage", FormatNumbers("the points cover %.1f %% of the window; the rest is set to 0",
                                      100.0 * *b.coverage)});
        // The distance from the origin of the alpha and beta coordinates, which is the unscattered
        // direction, taken over both axes together.
        double offCentre = std::hypot(m.centreAlpha, m.centreBeta);
        if (offCentre > 0.5 * WindowHalfWidth)
            b.warnings.push_back({"off-centre", FormatNumbers("the lobe's centroid lies %.4f from the unscattered direction, more than half "
                                      "the window: does the file follow another angle convention?",
                                      offCentre)});
    }
    // The 0 deg bin is turned with the ray's azimuth below 5 deg
    const LobeMoments& z = *bins[0].moments;
    // The tests scale with the lobe: at a mean width of 0.005, a centre more than 0.001 away or
    // deviations differing by more than 0.0005 count as asymmetric. A zero width gives no scale
    // and is skipped.
    double zWidth = MeanWidth(z);
    if (zWidth > 0.0 && (std::hypot(z.centreAlpha, z.centreBeta) > 0.2 * zWidth ||
                         std::fabs(z.sdAlpha - z.sdBeta) > 0.1 * zWidth))
        bins[0].warnings.push_back({"asymmetric-normal-bin",
            FormatNumbers("the 0 deg bin is not rotationally symmetric (centre %+.5f, %+.5f; mean width %.5f): below 5 deg the "
                 "plug-in turns it with the ray's azimuth, which is arbitrary near normal incidence",
                 z.centreAlpha, z.centreBeta, zWidth)});
    // Neighbours: each ray takes one bin or the other
    for (int k = 0; k + 1 < BinCount; ++k) {
        const LobeMoments &a = *bins[k].moments, &b = *bins[k + 1].moments;
        double apart = std::hypot(a.centreAlpha - b.centreAlpha, a.centreBeta - b.centreBeta);
        // The yardstick is the mean of both lobes' widths. With widths 0.004 and 0.006 it is
        // 0.005, so centres 0.008 apart are reported as 1.60 mean widths, and beyond 0.010 the
        // message adds the double lobe. The warning goes to the higher bin and names the lower
        // one.
        double width = 0.5 * (MeanWidth(a) + MeanWidth(b));
        if (width > 0.0 && apart > width)
            bins[k + 1].warnings.push_back({"neighbours-apart",
                FormatNumbers("its centre lies %.2f mean widths from bin %.0f's: rays between the two angles see a broadened "
                     "lobe",
                     apart / width, *bins[k].id) +
                (apart > 2.0 * width ? ", a double one" : "")});
    }
}

nlohmann::json MadeByRecord(const std::string& commandLine) {
    return {{"version", ToolVersion}, {"date", StampTime("%Y-%m-%dT%H:%M:%SZ")}, {"command_line", commandLine}};
}

nlohmann::json InputFileRecord(const std::string& path) {
    std::error_code error;
    // Normalising is purely lexical: dots are folded without following symbolic links or asking
    // whether the file exists. If the absolute path cannot be formed the record holds null for it,
    // and the path as given is still kept.
    fs::path absolute = fs::absolute(PathFromUtf8(path), error).lexically_normal();
    return {{"path", path}, {"absolute_path", error ? nlohmann::json(nullptr) : nlohmann::json(absolute.string())}};
}

std::string TableSetJson(const MadeSet& set) {
    nlohmann::json record;
    record["format_version"] = TableSetFormatVersion;
    // Without a maker the key is left out, whereas source is written even when it is null. The
    // order of these assignments does not show in the file, as nlohmann::json sorts an object's
    // keys by default.
    if (!set.madeBy.is_null()) record["made_by"] = set.madeBy;
    record["source"] = set.source;
    record["warnings"] = set.warnings;
    record["bins"] = nlohmann::json::array();
    for (const BinRecord& b : set.bins) record["bins"].push_back(BinRecordJson(b));
    // Text from files is valid UTF-8 already; a path named in other bytes is shown with U+FFFD for them
    return record.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

namespace {

// A message taken apart: its text with each figure replaced by a mark, and the figures, each noted where
// it is the bin's own angle or id (so that each bin's message naming its own reads alike).
struct MessageFigure {
    double value;
    bool ownAngle, ownId;
};
struct MessageFigures {
    std::string text;
    std::vector<MessageFigure> figures;
};

// Scans once from left to right. In "+-0.015 window" the plus has no digit after it and stays
// text, then "-0.015" is read as one number, leaving "+{} window" and the figure -0.015. In "bin3"
// the digit follows a letter and stays text.
MessageFigures FiguresOf(const BinRecord& bin, const std::string& message) {
    MessageFigures m;
    auto wordCharacter = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.'; };
    for (std::size_t i = 0; i < message.size();) {
        char c = message[i];
        bool digitNext = i + 1 < message.size() && std::isdigit(static_cast<unsigned char>(message[i + 1]));
        bool starts = std::isdigit(static_cast<unsigned char>(c)) || ((c == '-' || c == '+' || c == '.') && digitNext);
        // Digits within a word (a file's name, a bin file's) are text
        char* end = nullptr;
        double v = starts && !(i > 0 && wordCharacter(message[i - 1])) ? std::strtod(message.c_str() + i, &end) : 0.0;
        // A null end means no number was tried at this place, so the length is 0 and the character
        // is copied. Either branch moves i forward, which ends the loop.
        std::size_t length = end ? static_cast<std::size_t>(end - (message.c_str() + i)) : 0;
        if (length == 0) {
            m.text += c, ++i;
            continue;
        }
        m.text += "{}";
        // The comparison is exact, so a figure counts as the bin's own only if it was printed with
        // enough digits to read back as the same value.
        m.figures.push_back({v, bin.angleDeg && v == *bin.angleDeg, bin.id && v == *bin.id});
        i += length;
    }
    return m;
}

// Two bins' messages of one kind are alike where they read the same but for figures that agree within a
// tenth of each other, or that are each bin's own angle or id.
bool WarningsAlike(const BinRecord& a, const std::string& first, const BinRecord& b, const std::string& second) {
    MessageFigures x = FiguresOf(a, first), y = FiguresOf(b, second);
    if (x.text != y.text) return false;
    for (std::size_t i = 0; i < x.figures.size(); ++i) {
        const MessageFigure &p = x.figures[i], &q = y.figures[i];
        // Both figures must be own in the same sense; an angle in one message does not match an id
        // in the other.
        bool own = (p.ownAngle && q.ownAngle) || (p.ownId && q.ownId);
        // The tenth is of the larger magnitude: 10 and 9.5 are alike, 10 and 8.9 are not. Two
        // zeros are alike, and figures of opposite sign are not.
        if (!own && std::fabs(p.value - q.value) > 0.1 * std::fmax(std::fabs(p.value), std::fabs(q.value)))
            return false;
    }
    return true;
}

}  // namespace

// Expects the id and angle of the bins to be filled in, as they are read without a test; the other
// figures may be absent.
void PrintTableSet(std::ostream& out, const MadeSet& set) {
    // An unknown figure shows as a dash, which keeps it distinct from a measured zero.
    auto cell = [](const std::optional<double>& v, const char* format) {
        return v ? FormatNumbers(format, *v) : std::string("-");
    };
    char line[300];
    // The last two column widths, 21 and 19, match the centre and width texts the rows append
    // separately, counting their leading spaces. A change to either format has to be made in both
    // places.
    std::snprintf(line, sizeof line, "%4s %6s %10s %10s %10s %7s %8s %21s %19s\n", "bin", "angle", "W", "T",
                  "measured", "kept", "coverage", "centre alpha / beta", "width alpha / beta");
    out << line;
    bool bracketed = false, underSampled = false;
    for (const BinRecord& b : set.bins) {
        // A set printed before CompleteRecord has no moments, and its centres and widths then show
        // as zeros.
        LobeMoments m = b.moments.value_or(LobeMoments{});
        // W that is the upper end of a bracket (window_power_range) is marked, and the mark explained below
        auto range = b.figures.find("window_power_range");
        bool upper = b.windowPower && range != b.figures.end() && range->is_array();
        bracketed = bracketed || upper;
        // W of a bin not adequately sampled (written with --accept-under-sampled) is marked too
        bool reserved = b.sampling && !b.sampling->adequate;
        underSampled = underSampled || reserved;
        // The marks can stand together, as in "0.42*!", and each is explained below the table if
        // at least one bin carries it.
        std::string w = cell(b.windowPower, "%.4g") + (upper ? "*" : "") + (reserved ? "!" : "");
        std::string kept = b.keptShare ? FormatNumbers("%.1f%%", 100.0 * *b.keptShare) : "-";
        std::string coverage = b.coverage ? FormatNumbers("%.1f%%", 100.0 * *b.coverage) : "-";
        std::snprintf(line, sizeof line, "%4d %5.1f° %10s %10s %10s %7s %8s ", *b.id, *b.angleDeg,
                      w.c_str(), cell(b.totalPower, "%.4g").c_str(),
                      cell(b.measuredPower, "%.4g").c_str(), kept.c_str(), coverage.c_str());
        out << line
            << FormatNumbers("  %+8.5f / %+8.5f   %.5f / %.5f\n", m.centreAlpha, m.centreBeta, m.sdAlpha, m.sdBeta);
    }
    out << "W: power in the +-0.015 window per unit incident power (the scatter fraction to give the host); "
           "T: total scattered power; kept: W / T; '-': the source has no such figure\n";
    if (bracketed)
        out << "*: the upper end of a bracket on W (window_power_range in table-set.json): the scatter under the "
               "specular peak set aside is filled with a power law; the flat fill at the cone's edge gives the lower end\n";
    if (underSampled)
        out << "!: the points sample this bin's lobe too coarsely (sampling.adequate false in table-set.json): W and "
               "the widths are off by what its under-sampled warning says, or by what cannot be judged\n";
    for (const std::string& w : set.warnings) out << "warning: " << w << "\n";
    // One line per kind and per group of bins whose messages are alike, with the first one's message
    struct Group {
        std::string kind;
        std::vector<const BinRecord*> bins;
        // Points into the set, as do the bins above, so a group is valid as long as the set is
        // unchanged; nothing is copied.
        const std::string* message;
    };
    std::vector<Group> groups;
    for (const BinRecord& b : set.bins)
        for (const BinWarning& w : b.warnings) {
            // A bin's first warning of a kind stands for its others of that kind
            if (std::any_of(groups.begin(), groups.end(),
                            [&](const Group& g) { return g.kind == w.kind && g.bins.back() == &b; }))
                continue;
            // Alikeness within a tenth does not carry from one message to the next: 10 and 9.2 are
            // alike, 9.2 and 8.4 too, but 10 and 8.4 are not. Comparing with the group's first
            // message, the one printed, keeps a group from drifting away from it.
            auto group = std::find_if(groups.begin(), groups.end(), [&](const Group& g) {
                return g.kind == w.kind && WarningsAlike(*g.bins.front(), *g.message, b, w.message);
            });
            if (group == groups.end()) groups.push_back({w.kind, {&b}, &w.message});
            else group->bins.push_back(&b);
        }
    // Each kind's groups together, in the order the kinds first appear
    std::stable_sort(groups.begin(), groups.end(), [&](const Group& x, const Group& y) {
        auto first = [&](const std::string& kind) {
            return std::find_if(groups.begin(), groups.end(), [&](const Group& g) { return g.kind == kind; });
        };
        return first(x.kind) < first(y.kind);
    });
    for (const Group& g : groups) {
        // A group of two reads "warning: off-centre on bins 101, 201: ...", with the closing
        // remark telling whose figures are shown. A group of one needs no remark.
        out << "warning: " << g.kind << " on bin" << (g.bins.size() > 1 ? "s" : "");
        for (std::size_t i = 0; i < g.bins.size(); ++i) out << (i ? ", " : " ") << *g.bins[i]->id;
        out << ": " << *g.message;
        if (g.bins.size() > 1) out << " (as at bin " << *g.bins.front()->id << "; the others alike)";
        out << "\n";
    }
}

}  // namespace probe
