// Table sets from measured files the tests write from a known lobe: the
// lobe's centre and width come back in both layouts, for reflection and
// transmission, from DSF and BSDF values; bins between measured angles
// follow a lobe that moves and widens; every fault in a file is refused with
// its file and line.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>

#include "tests/support/MeasuredFixture.h"
#include "tests/support/TableFixture.h"
#include "tests/support/TestFolder.h"
#include "tests/support/TraceOptions.h"
#include "tools/probe/system/FormatNumbers.h"
#include "tools/probe/system/PluginLoader.h"
#include "tools/probe/system/Interrupts.h"
#include "tools/probe/trace/Trace.h"
#include "tools/probe/sources/models/AbgSource.h"
#include "tools/probe/sources/measured/BinInterpolation.h"
#include "tools/probe/sources/measured/MeasuredImport.h"
#include "tools/probe/sources/measured/SamplingCheck.h"
#include "tools/probe/tableset/TableSetWriter.h"

using namespace probe;

namespace {

fs::path TestDirectory() {
    return fixture::TestFolder("measured-");
}

TraceReport TraceAt(const fs::path& dir, double angle, double azimuth) {
    return RunTrace(fixture::TraceOptionsFor(dir, angle, 100000, azimuth));
}

// The known lobe at each angle: centre and widths change linearly from 0 to 20 deg.
struct LobeAtAngle {
    fixture::GaussLobe at0, at20;
    fixture::GaussLobe At(double deg) const {
        double w = deg / 20.0;
        fixture::GaussLobe l;
        l.centreAlpha = (1 - w) * at0.centreAlpha + w * at20.centreAlpha;
        l.centreBeta = (1 - w) * at0.centreBeta + w * at20.centreBeta;
        l.sdAlpha = (1 - w) * at0.sdAlpha + w * at20.sdAlpha;
        l.sdBeta = (1 - w) * at0.sdBeta + w * at20.sdBeta;
        // The same power at every angle
        l.peak = 100.0 * 0.0015 * 0.001 / (l.sdAlpha * l.sdBeta);
        return l;
    }
};

enum class Layout { Gonio, AngleTable };

// Write one measurement per angle in the layout; return the files.
std::vector<std::string> WriteMeasurements(const fs::path& dir, Layout layout, const LobeAtAngle& lobe,
                                           const std::vector<double>& angles, double azimuth, bool transmission,
                                           bool dsf, bool fromBack = false) {
    std::vector<std::string> files;
    // The incidence as the file gives it
    auto theta = [&](double a) { return fromBack ? 180.0 - a : a; };
    double phi = fromBack ? -azimuth : azimuth;
    auto samples = [&](double a) {
        return fixture::LobeSamples(lobe.At(a), a, azimuth, transmission, 2e-4, 0.019, fromBack);
    };
    if (layout == Layout::Gonio) {
        for (double a : angles) {
            fs::path p = dir / ("theta" + std::to_string(static_cast<int>(a)) + (dsf ? "-dsf" : "-bsdf") + ".txt");
            fixture::WriteGonioText(p, theta(a), phi, samples(a), dsf);
            files.push_back(p.string());
        }
    } else {
        std::vector<fixture::TableMeasurement> ms;
        for (double a : angles) ms.push_back({theta(a), phi, samples(a)});
        fs::path p = dir / (std::string("table") + (dsf ? "-dsf" : "-bsdf") + ".csv");
        fixture::WriteAngleTable(p, ms, dsf, false);
        files.push_back(p.string());
    }
    return files;
}

void ExpectLobe(const BinRecord& bin, const fixture::GaussLobe& truth) {
    // Centres with their signs and widths, to 2 % of the width
    SCOPED_TRACE(testing::Message() << "bin " << *bin.id);
    EXPECT_NEAR(bin.moments->centreAlpha, truth.centreAlpha, 0.02 * truth.sdAlpha);
    EXPECT_NEAR(bin.moments->centreBeta, truth.centreBeta, 0.02 * truth.sdBeta);
    EXPECT_NEAR(bin.moments->sdAlpha, truth.sdAlpha, 0.02 * truth.sdAlpha);
    EXPECT_NEAR(bin.moments->sdBeta, truth.sdBeta, 0.02 * truth.sdBeta);
}

const LobeAtAngle OffCentre{{0.002, -0.0015, 0.0015, 0.001}, {0.002, -0.0015, 0.0015, 0.001}};

}  // namespace

TEST(MeasuredSource, AKnownLobeComesBackInBothLayoutsSidesAndUnits) {
    struct Case {
        Layout layout;
        bool transmission;
        double azimuth;
        bool fromBack;
    };
    for (const Case& c : {Case{Layout::Gonio, false, 30.0, false}, Case{Layout::Gonio, true, 0.0, false},
                          Case{Layout::AngleTable, false, 0.0, false}, Case{Layout::AngleTable, true, 135.0, false},
                          Case{Layout::Gonio, true, 60.0, true}}) {
        SCOPED_TRACE(testing::Message() << (c.layout == Layout::Gonio ? "goniophotometer text" : "angle table") << ", "
                                        << (c.transmission ? "transmission" : "reflection") << ", incident azimuth "
                                        << c.azimuth << (c.fromBack ? ", incidence from the back" : ""));
        fs::path dir = TestDirectory();
        double windowPower[2];
        for (bool dsf : {false, true}) {
            SCOPED_TRACE(dsf ? "DSF" : "BSDF");
            MeasuredOptions options;
            options.files =
                WriteMeasurements(dir, c.layout, OffCentre, {0, 5, 10, 15, 20}, c.azimuth, c.transmission, dsf, c.fromBack);
            MadeSet set = MakeMeasuredSet(options);
            EXPECT_EQ(set.source["side"], c.transmission ? "transmission" : "reflection");
            fs::path out = dir / (dsf ? "dsf" : "bsdf");
            std::ostringstream table;
            WriteMadeSet(out, set, table);
            CompleteRecord(&set);
            for (const BinRecord& b : set.bins) ExpectLobe(b, OffCentre.At(*b.angleDeg));
            windowPower[dsf] = *set.bins[2].windowPower;
            // The plug-in draws the same lobe
            TraceReport r = TraceAt(out, 10.0, 40.0);
            EXPECT_NEAR(r.sampled.meanAlpha, 0.002, 4e-5);
            EXPECT_NEAR(r.sampled.meanBeta, -0.0015, 4e-5);
            EXPECT_NEAR(r.sampled.sdAlpha / 0.0015, 1.0, 0.03);
            EXPECT_NEAR(r.sampled.sdBeta / 0.001, 1.0, 0.03);
            EXPECT_TRUE(fs::exists(out / "table-set.json"));
        }
        EXPECT_NEAR(windowPower[1] / windowPower[0], 1.0, 1e-3);
        EXPECT_NEAR(windowPower[0], 2 * 3.14159265358979 * 100 * 0.0015 * 0.001, 2e-3 * windowPower[0]);
    }
}

TEST(MeasuredSource, BinsBetweenMeasuredAnglesFollowAMovingWideningLobe) {
    // Measured at 0, 10 and 20 deg: the 5 and 15 deg bins are made by interpolation
    LobeAtAngle lobe{{-0.003, 0.001, 0.0008, 0.0012}, {0.004, -0.002, 0.0016, 0.0018}};
    for (Layout layout : {Layout::Gonio, Layout::AngleTable}) {
        SCOPED_TRACE(layout == Layout::Gonio ? "goniophotometer text" : "angle table");
        fs::path dir = TestDirectory();
        MeasuredOptions options;
        options.files = WriteMeasurements(dir, layout, lobe, {0, 10, 20}, 0.0, false, false);
        MadeSet set = MakeMeasuredSet(options);
        CompleteRecord(&set);
        for (const BinRecord& b : set.bins) ExpectLobe(b, lobe.At(*b.angleDeg));
        EXPECT_NE(set.bins[1].madeFrom.find("interpolation between 0 and 10"), std::string::npos) << set.bins[1].madeFrom;
    }
}

TEST(MeasuredSource, CtrlCStopsTheImportBetweenItsSteps) {
    // A long import answers Ctrl-C before it ends, not after
    fs::path dir = TestDirectory();
    MeasuredOptions options;
    options.files = WriteMeasurements(dir, Layout::Gonio, OffCentre, {0, 20}, 0.0, false, false);
    CatchInterrupts(InterruptMode::DeferAll);
    RequestInterrupt();
    EXPECT_THROW(MakeMeasuredSet(options), Interrupted);
    ReleaseInterrupts();
}

TEST(MeasuredSource, AnglesOutsideTheMeasuredRangeNeedExtendNearest) {
    fs::path dir = TestDirectory();
    MeasuredOptions options;
    options.files = WriteMeasurements(dir, Layout::Gonio, OffCentre, {5, 10}, 0.0, false, false);
    try {
        MakeMeasuredSet(options);
        ADD_FAILURE() << "bins at 0, 15 and 20 deg were made from nothing";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("0, 15, 20 deg"), std::string::npos) << e.what();
    }
    options.extend = "nearest";
    MadeSet set = MakeMeasuredSet(options);
    EXPECT_NE(set.bins[4].madeFrom.find("10 deg"), std::string::npos) << set.bins[4].madeFrom;
    EXPECT_FALSE(set.bins[4].warnings.empty());
}

TEST(MeasuredSource, OneMeasurementOfAnAbgSurfaceServesEveryBinShiftInvariantly) {
    // One measurement of an ABg surface, extended to every bin with its BSDF
    // held fixed in b - b0, gives each bin's W and widths within 2 % of the
    // model's own tables at that bin
    struct Case {
        double a, b, g, thetaDeg, phiDeg;
    };
    const std::vector<Case> cases = {
        {1e-4, 4e-6, 2.0, 26.84, 0.0},  // serving 0 deg needs offsets up to 0.0169 along beta
        {1e-4, 4e-6, 2.0, 26.84, 40.0},
        {1e-6, 1e-8, 3.0, 10.0, 0.0},   // bins on both sides
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "ABg " << c.a << " " << c.b << " " << c.g << " measured at " << c.thetaDeg
                                        << " deg, azimuth " << c.phiDeg);
        fs::path dir = TestDirectory(), file = dir / "abg.txt";
        fixture::WriteGonioText(file, c.thetaDeg, c.phiDeg,
                                fixture::AbgSamples(c.a, c.b, c.g, c.thetaDeg, c.phiDeg, 2e-4, 0.025), false);
        MeasuredOptions options;
        options.files = {file.string()};
        options.extend = "shift-invariant";
        MadeSet set = MakeMeasuredSet(options);
        CompleteRecord(&set);
        MadeSet model = MakeAbgSet({c.a, c.b, c.g});
        CompleteRecord(&model);
        for (int k = 0; k < BinCount; ++k) {
            const BinRecord &b = set.bins[k], &truth = model.bins[k];
            SCOPED_TRACE(testing::Message() << "bin " << *b.id);
            ASSERT_TRUE(b.windowPower.has_value());
            EXPECT_NEAR(*b.windowPower / *truth.windowPower, 1.0, 0.02);
            EXPECT_NEAR(b.moments->sdAlpha / truth.moments->sdAlpha, 1.0, 0.02);
            EXPECT_NEAR(b.moments->sdBeta / truth.moments->sdBeta, 1.0, 0.02);
            bool extended = std::fabs(*b.angleDeg - c.thetaDeg) > MatchDeg;
            EXPECT_EQ(b.figures.value("extension", ""), extended ? "shift-invariant" : "") << b.figures;
            if (!extended) continue;
            EXPECT_EQ(b.figures.value("extended_from_deg", 0.0), c.thetaDeg);
            // The moved lobe takes a crescent of the disc from beyond the measured hemisphere, where no point is
            EXPECT_FALSE(b.totalPower.has_value());
            std::string unknown;
            for (const BinWarning& w : b.warnings)
                if (w.kind == "total-power-unknown") unknown += w.message;
            EXPECT_NE(unknown.find("would take its BSDF from directions beyond the measured hemisphere, which no "
                                   "point measured"),
                      std::string::npos)
                << unknown;
            EXPECT_NE(b.madeFrom.find("shift-invariant extension from"), std::string::npos) << b.madeFrom;
        }
    }
}

TEST(MeasuredSource, MeasurementsNearABinsAngleAllServeIt) {
    // 19.96 and 20.04 deg both lie within 0.05 deg of the 20 deg bin: both serve it,
    // averaged, with a warning, whichever order the files come in
    fs::path dir = TestDirectory();
    std::vector<std::string> files = WriteMeasurements(dir, Layout::Gonio, OffCentre, {0, 5, 10, 15}, 0.0, false, false);
    const fixture::GaussLobe low{0.001, -0.001, 0.0012, 0.001}, high{0.003, 0.001, 0.0012, 0.001};
    for (auto [angle, lobe] : {std::pair{19.96, low}, std::pair{20.04, high}}) {
        fs::path p = dir / ("near20-" + std::to_string(angle) + ".txt");
        fixture::WriteGonioText(p, angle, 0.0, fixture::LobeSamples(lobe, angle, 0.0, false), false);
        files.push_back(p.string());
    }
    // The 10 deg file again under another name: averaged with itself, which its bin says
    fs::path copy = dir / "copy-of-10.txt";
    fs::copy_file(files[2], copy);
    files.push_back(copy.string());
    for (bool reversed : {false, true}) {
        SCOPED_TRACE(reversed ? "files in reverse order" : "files in order");
        MeasuredOptions options;
        options.files = files;
        if (reversed) std::reverse(options.files.begin(), options.files.end());
        MadeSet set = MakeMeasuredSet(options);
        CompleteRecord(&set);
        const BinRecord& b = set.bins[4];
        EXPECT_NEAR(b.moments->centreAlpha, 0.002, 0.02 * low.sdAlpha);
        EXPECT_NEAR(b.moments->centreBeta, 0.0, 0.02 * low.sdBeta);
        EXPECT_EQ(b.figures.value("measured_at_deg", nlohmann::json()), nlohmann::json({19.96, 20.04}));
        std::string all;
        for (const BinWarning& w : b.warnings) all += w.kind + ": " + w.message + "\n";
        EXPECT_NE(all.find("near-angles: measurements at 19.96, 20.04 deg all lie within 0.05 deg of the bin's 20 deg"),
                  std::string::npos) << all;
        EXPECT_EQ(set.source["measured_angles_deg"].back().get<double>(), 20.0);
        // One incidence in two files, named in the order given
        std::string repeated;
        for (const BinWarning& w : set.bins[2].warnings)
            if (w.kind == "repeated-incidence") repeated += w.message;
        std::string first = reversed ? copy.string() : files[2], second = reversed ? files[2] : copy.string();
        EXPECT_NE(repeated.find("incidence 10, 0 deg was measured 2 times (" + first + ":"), std::string::npos) << repeated;
        EXPECT_NE(repeated.find(", " + second + ":"), std::string::npos) << repeated;
        EXPECT_NE(repeated.find("give each measurement once"), std::string::npos) << repeated;
        for (int k : {0, 1, 3, 4})
            for (const BinWarning& w : set.bins[k].warnings) EXPECT_NE(w.kind, "repeated-incidence") << w.message;
    }
}

TEST(MeasuredSource, AnAnisotropicSampleShowsInTheSpreadBetweenItsAzimuths) {
    // The same incidence at two azimuths, the lobe 1.5 times as wide along alpha at the second
    fs::path dir = TestDirectory();
    MeasuredOptions options;
    options.extend = "nearest";
    const fixture::GaussLobe lobes[2] = {{0.001, 0.0, 0.0012, 0.001}, {0.001, 0.0005, 0.0018, 0.001}};
    for (int i = 0; i < 2; ++i) {
        fs::path p = dir / ("azimuth" + std::to_string(i) + ".txt");
        fixture::WriteGonioText(p, 10.0, 90.0 * i, fixture::LobeSamples(lobes[i], 10.0, 90.0 * i, false), false);
        options.files.push_back(p.string());
    }
    MadeSet set = MakeMeasuredSet(options);
    const nlohmann::json& spread = set.bins[2].figures.at("azimuth_spread");
    EXPECT_NEAR(spread["width"][0].get<double>(), 0.0006, 2e-5) << spread;
    EXPECT_NEAR(spread["width"][1].get<double>(), 0.0, 2e-5) << spread;
    EXPECT_NEAR(spread["centre"][1].get<double>(), 0.0005, 2e-5) << spread;
    EXPECT_EQ(set.bins[2].figures.at("azimuths_deg"), nlohmann::json({0.0, 90.0}));
    std::string all;
    for (const std::string& w : set.warnings) all += w + "\n";
    EXPECT_NE(all.find("the width by up to 0.00060 and 0.00000"), std::string::npos) << all;
}

TEST(MeasuredSource, FaultsInAFileAreRefusedWithItsFileAndLine) {
    const std::string gonio = "#format: theta phi BSDF\n#intheta 10\n#inphi 0\n";
    const std::string table = "SOURCE test\nVARS theta_i,phi_i,theta_s,phi_s,BSDF\n";
    struct Case {
        const char* name;
        std::string text;
        std::string where;  // ":line" expected after the path, or "" for the file alone
        std::string says;
        bool degrees;
        std::string column;
        std::string side = {};  // --side, where given
    };
    std::string zeros, distant, mirrored;
    for (int i = -2; i <= 2; ++i)
        for (int j = -2; j <= 2; ++j) {
            zeros += std::to_string(10 + 0.01 * i) + " " + std::to_string(180 + 0.05 * j) + " 0\n";
            distant += std::to_string(60 + i) + " " + std::to_string(90 + j) + " 1\n";
            // The lobe at phi_i, where a file that gives the azimuth of the light's travel has it
            mirrored += std::to_string(10 + 0.01 * i) + " " + std::to_string(0.05 * j) + " 1\n";
        }
    // The first line's CR LF, which tells how the file ends its lines, with its CR ending the
    // reader's first 64 KB chunk and its LF beginning the next
    std::string straddling = "#sample_name " + std::string((1 << 16) - 1 - 13, 'a') +
                             "\r\n#format: theta phi BSDF\r\n#intheta 10\r\n#inphi 0\r\n10 west 1\r\n";
    const std::vector<Case> cases = {
        {"no format line", "#intheta 10\n10 180 1\n", ":2", "before any '#format", false, ""},
        {"lines ended by CR alone", "#format: theta phi BSDF\r#intheta 10\r#inphi 0\r\r10 west 1\r", ":5",
         "'west' is not a number", false, ""},
        {"an angle table's lines ended by CR alone", "SOURCE test\rVARS theta_i,phi_i,theta_s,phi_s,BSDF\r0.17,0,2.9\r",
         ":3", "3 values, expected 5", false, ""},
        {"CR LF across the reader's chunks", straddling, ":5", "'west' is not a number", false, ""},
        {"no format at all", "#intheta 10\n#inphi 0\n", "", "no '#format", false, ""},
        {"unknown format word", "#format: theta phi BRTF\n", ":1", "unknown format word 'BRTF'", false, ""},
        {"too few values", gonio + "10 180 1\n10 180\n", ":5", "2 values, expected 3", false, ""},
        {"text for a number", gonio + "10 west 1\n", ":4", "'west' is not a number", false, ""},
        {"scattered angle out of range", gonio + "190 0 1\n", ":4", "outside 0..180", false, ""},
        {"incident angle out of range", "#format: theta phi BSDF\n#intheta -5\n", ":2", "outside 0..180", false, ""},
        {"value not finite", gonio + "10 180 nan\n", ":4", "not finite", false, ""},
        {"value overflowing", gonio + "10 180 1e999\n", ":4", "not finite", false, ""},
        {"empty file", "", "", "empty", false, ""},
        {"header only", gonio, "", "no data lines", false, ""},
        {"no point in the window", gonio + distant, "", "no point lies within the +-0.015 window", false, ""},
        {"the lobe at the incidence's own azimuth", gonio + mirrored, ":2",
         "no point lies within the +-0.015 window about the unscattered direction (incidence 10, 0 deg): the tables "
         "need the near-specular region; with the incidence's azimuth at 180 deg instead, 25 points would lie in it: "
         "the file seems to give the azimuth of the light's travel (or of the specular direction), where this tool "
         "takes phi_i as the azimuth towards the source, the specular lobe at phi_i + 180 deg; give the incidence's "
         "azimuth as 180 deg",
         false, ""},
        {"all zero", gonio + zeros, "", "every value is zero", false, ""},
        {"duplicated point", gonio + "10 180 1\n11 180 2\n10 180 3\n", ":6", "repeats the direction of line 4", false, ""},
        {"declared count", "#format: theta phi DSF\n#intheta 10\n#datapoints_in_file: 3\n10 180 1\n", ":3",
         "says 3 but the file has 1", false, ""},
        {"declared count below zero", gonio + "#datapoints_in_file: -1\n10 180 1\n", ":4", "'-1' is not a count", false, ""},
        {"declared count not whole", gonio + "#datapoints_in_file: 1.5\n10 180 1\n", ":4", "'1.5' is not a count", false, ""},
        {"row count below zero", "NUM_POINTS -1\nVARS theta_i,phi_i,theta_s,phi_s,BSDF\n0.17,0,2.9,3.1,1\n", ":1",
         "NUM_POINTS '-1' is not a count", false, ""},
        {"header after data", gonio + "10 180 1\n#inphi 5\n", ":5", "header line after data", false, ""},
        {"neither layout", "theta,phi,value\n", ":1", "neither a goniophotometer text file", false, ""},
        {"degrees read as radians", table + "0.17,0,175,3.1,1\n", ":3", "exceeds 2 pi: if the angles are in degrees, add --degrees", false, ""},
        {"several value columns", "VARS theta_i,phi_i,theta_s,phi_s,R,G,B\n", ":1", "(R, G, B): choose one with --column", false, ""},
        {"a column named twice", "VARS theta_i,phi_i,theta_s,phi_s,BSDF,BSDF\n", ":1",
         "names the column 'BSDF' twice (columns 5 and 6)", false, "BSDF"},
        {"some angle columns named", "VARS theta_i,phi_i,alpha,phi_s,BSDF\n", ":1",
         "names some angle columns but not thetas", false, ""},
        {"a second format that disagrees", gonio + "#format: theta phi DSF\n10 180 1\n", ":4",
         "this #format disagrees with line 1's", false, ""},
        {"a second incident theta", gonio + "#intheta 20\n10 180 1\n", ":4",
         "this incident theta disagrees with line 2's", false, ""},
        {"an incident angle that disagrees", gonio + "#incident_angle 10 5\n10 180 1\n", ":4",
         "this incident phi disagrees with line 3's", false, ""},
        {"a second colorimetry that disagrees", gonio + "#colorimetry: CIE-XYZ\n#colorimetry: CIE-Y\n10 180 1\n", ":5",
         "this #colorimetry disagrees with line 4's", false, ""},
        {"unknown column", "VARS theta_i,phi_i,theta_s,phi_s,R,G,B\n", ":1", "no value column 'Y'; the file has: R, G, B", false, "Y"},
        {"too few columns", "VARS theta_i,phi_i,theta_s,BSDF\n", ":1", "needs theta_i, phi_i, theta_s, phi_s", false, ""},
        {"row too short", table + "0.17,0,2.9,3.1\n", ":3", "4 values, expected 5", false, ""},
        {"row count", "NUM_POINTS 4\nVARS theta_i,phi_i,theta_s,phi_s,BSDF\n0.17,0,2.9,3.1,1\n", ":1",
         "NUM_POINTS says 4 but the file has 1", false, ""},
        {"table angle out of range", table + "10,0,185,180,1\n", ":3", "outside 0..180", true, ""},
        {"no VARS", "SOURCE test\nFORMAT x\n", "", "no VARS line", false, ""},
        {"line over 1 MB", gonio + std::string(MaxLineBytes + 10, '1') + "\n", ":4", "longer than 1 MB", false, ""},
        {"both sides", gonio + "10 180 1\n170 180 1\n", "", "both reflection and transmission", false, ""},
        {"reflection alone, --side transmission", gonio + "10 180 1\n11 180 1\n", "",
         "holds no point on the transmission side (--side transmission), only reflection points: leave --side out, "
         "or give --side reflection", false, "", "transmission"},
        {"transmission alone, --side reflection", gonio + "170 180 1\n171 180 1\n", "",
         "holds no point on the reflection side (--side reflection), only transmission points: leave --side out, "
         "or give --side transmission", false, "", "reflection"},
    };
    fs::path dir = TestDirectory();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path file = dir / "sample.txt";
        std::ofstream(file, std::ios::trunc | std::ios::binary) << c.text;
        MeasuredOptions options;
        options.files = {file.string()};
        options.degrees = c.degrees, options.column = c.column, options.side = c.side;
        try {
            MakeMeasuredSet(options);
            ADD_FAILURE() << "accepted:\n" << c.text.substr(0, 300);
        } catch (const std::runtime_error& e) {
            std::string message = e.what();
            EXPECT_EQ(message.rfind(file.string() + c.where + ":", 0), 0u) << message;
            EXPECT_NE(message.find(c.says), std::string::npos) << message;
            // The other azimuth convention is named only where it would put points in the window
            EXPECT_EQ(message.find("azimuth towards the source") != std::string::npos,
                      c.says.find("azimuth towards the source") != std::string::npos)
                << message;
        }
    }
    // Only regular files are read
    MeasuredOptions folder;
    folder.files = {dir.string()};
    EXPECT_THROW(MakeMeasuredSet(folder), std::runtime_error);
}

TEST(MeasuredSource, PointsInTheWindowThatCoverNoGridPointAreCountedAsSuch) {
    const std::string gonio = "#format: theta phi BSDF\n#intheta 10\n#inphi 0\n";
    std::string oneAzimuth;
    for (int i = 0; i < 200; ++i) oneAzimuth += std::to_string(9.5 + 0.005 * i) + " 180 1\n";
    struct Case {
        const char* name;
        std::string text;
        std::string says;
    } cases[] = {
        {"one point", gonio + "10 180 1\n", "1 distinct point lies within the +-0.015 window"},
        {"two points", gonio + "10 180 1\n10.2 180 1\n", "2 distinct points lie within the +-0.015 window"},
        {"three in a line", gonio + "9.8 180 1\n10 180 1\n10.2 180 1\n", "3 distinct points lie within"},
        {"200 on one azimuth", gonio + oneAzimuth, "distinct points lie within"},
    };
    fs::path dir = TestDirectory();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path file = dir / "sparse.txt";
        std::ofstream(file, std::ios::trunc) << c.text;
        MeasuredOptions options;
        options.files = {file.string()};
        options.extend = "nearest";
        try {
            MakeMeasuredSet(options);
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error& e) {
            std::string message = e.what();
            EXPECT_EQ(message.rfind(file.string() + ":2:", 0), 0u) << message;
            EXPECT_NE(message.find(c.says), std::string::npos) << message;
            EXPECT_NE(message.find("but they make no triangle that covers a grid point"), std::string::npos) << message;
        }
    }
}

TEST(MeasuredSource, AMeasurementNoBinIsMadeFromIsStillRefusedWithoutPointsInTheWindow) {
    // Bins at 0 and 5 deg come from the files at 0 and 5 deg; the file at 1 deg serves no bin
    fs::path dir = TestDirectory();
    MeasuredOptions options;
    options.extend = "nearest";
    for (double theta : {0.0, 5.0}) {
        fs::path file = dir / ("theta" + std::to_string(static_cast<int>(theta)) + ".txt");
        fixture::WriteGonioText(file, theta, 0.0, fixture::LobeSamples(OffCentre.At(theta), theta, 0.0, false, 1e-3, 0.019),
                                false);
        options.files.push_back(file.string());
    }
    fs::path distant = dir / "theta1.txt";
    std::ofstream(distant) << "#format: theta phi BSDF\n#intheta 1\n#inphi 0\n60 90 1\n61 90 1\n60 91 1\n";
    options.files.push_back(distant.string());
    try {
        MakeMeasuredSet(options);
        ADD_FAILURE() << "accepted a measurement with no point in the window";
    } catch (const std::runtime_error& e) {
        std::string message = e.what();
        EXPECT_EQ(message.rfind(distant.string() + ":2:", 0), 0u) << message;
        EXPECT_NE(message.find("no point lies within the +-0.015 window"), std::string::npos) << message;
        EXPECT_NE(message.find("; no bin is made from this measurement (the bins are at 0, 5, 10, 15, 20 deg): leave "
                               "it out, or measure near its specular direction too"),
                  std::string::npos)
            << message;
    }
}

TEST(MeasuredSource, OfMeasurementsThatMissTheWindowTheRefusalNamesOneABinIsMadeFrom) {
    // An angle table of 40, 0 and 20 deg, in that order, whose nearest point lies 1.9 deg from each specular
    // direction: refused naming the measurement at 0 deg and the bins made from it, not the one at 40
    fs::path dir = TestDirectory(), file = dir / "paint.csv";
    std::vector<fixture::TableMeasurement> measurements;
    for (double theta : {40.0, 0.0, 20.0}) {
        // At 1.9 deg from the specular direction along the plane of incidence and across it (around the normal at 0)
        std::vector<std::pair<double, double>> at = {{theta + 1.9, 180.0}, {theta - 1.9, 180.0}};
        if (theta > 0.0) at.push_back({theta, 180.0 + 1.9 / std::sin(theta * fixture::Degree)});
        if (theta > 0.0) at.push_back({theta, 180.0 - 1.9 / std::sin(theta * fixture::Degree)});
        if (theta == 0.0) at = {{1.9, 0.0}, {1.9, 90.0}, {1.9, 180.0}, {1.9, 270.0}};
        std::vector<fixture::LobeSample> ring;
        for (auto [thetaS, phiS] : at)
            ring.push_back(fixture::ReflectedSampleAt(fixture::GaussLobe{0, 0, 0.05, 0.05}, theta, 0.0, thetaS, phiS));
        measurements.push_back({theta, 0.0, ring});
    }
    fixture::WriteAngleTable(file, measurements, false, true);
    MeasuredOptions options;
    options.files = {file.string()};
    options.degrees = true;
    try {
        MakeMeasuredSet(options);
        ADD_FAILURE() << "accepted measurements with no point in the window";
    } catch (const std::runtime_error& e) {
        std::string message = e.what();
        EXPECT_NE(message.find("(incidence 0, 0 deg): the tables need the near-specular region"), std::string::npos)
            << message;
        EXPECT_NE(message.find("; the bins at 0, 5, 10, 15 deg are made from this measurement"), std::string::npos)
            << message;
        EXPECT_EQ(message.find("incidence 40"), std::string::npos) << message;
    }
}

TEST(MeasuredSource, TheFileSaysWhatItHoldsAndTheOptionsOverrideIt) {
    // One file of each kind, read back with and without --units and --column
    fs::path dir = TestDirectory();
    std::string lines;
    for (const fixture::LobeSample& s : fixture::LobeSamples(OffCentre.At(10), 10, 0, false, 4e-4, 0.018)) {
        char line[160];
        std::snprintf(line, sizeof line, "%.12f %.12f %.10e %.10e %.10e\n", s.thetaDeg, s.phiDeg, 0.5 * s.bsdf, s.bsdf,
                      2.0 * s.bsdf);
        lines += line;
    }
    std::ofstream(dir / "xyz.txt") << "#format: theta phi BRDF\n#colorimetry: CIE-XYZ\n#incident_angle 10 0\n"
                                      "#upphi 90\n" << lines;
    MeasuredFile xyz = ReadMeasuredFile((dir / "xyz.txt").string(), ParseOptions());
    ASSERT_EQ(xyz.measurements.size(), 1u);
    EXPECT_EQ(xyz.kind, ValueKind::Bsdf);
    EXPECT_EQ(xyz.upPhiDeg.value_or(0), 90.0);
    // Y, the second of the three values, is used
    const fixture::LobeSample first = fixture::LobeSamples(OffCentre.At(10), 10, 0, false, 4e-4, 0.018).front();
    const std::vector<MeasuredPoint>& points = xyz.measurements[0].points;
    auto firstLine = std::min_element(points.begin(), points.end(),
                                      [](const MeasuredPoint& a, const MeasuredPoint& b) { return a.line < b.line; });
    EXPECT_NEAR(firstLine->value / first.bsdf, 1.0, 1e-9);
    ParseOptions dsf;
    dsf.units = ValueKind::Dsf;
    EXPECT_EQ(ReadMeasuredFile((dir / "xyz.txt").string(), dsf).kind, ValueKind::Dsf);

    std::ofstream(dir / "rgb.csv") << "SOURCE test\nVARS theta_i,phi_i,theta_s,phi_s,R,DSF\n"
                                      "10, 0, 170, 180, 1, 2\n10,0,171,180,3,4\n20,0,160,180,5,6\n";
    ParseOptions pick;
    pick.degrees = true, pick.column = "DSF";
    MeasuredFile rgb = ReadMeasuredFile((dir / "rgb.csv").string(), pick);
    EXPECT_EQ(rgb.kind, ValueKind::Dsf);
    ASSERT_EQ(rgb.measurements.size(), 2u);
    EXPECT_EQ(rgb.measurements[0].points.size(), 2u);
    EXPECT_EQ(rgb.measurements[1].points[0].value, 6.0);
    EXPECT_EQ(rgb.keywords.front().first, "SOURCE");
    EXPECT_TRUE(rgb.warnings.empty());

    // Angle columns found by their names in any order and spelling; others by position, with a warning
    struct Columns {
        std::string vars, row;
        bool warned;
    } columns[] = {
        {"theta_s,phi_s,theta_i,phi_i,BSDF", "170,180,10,0,2", false},
        {"BSDF, Theta In, PhiIn, ThetaOut, phi_out", "2,10,0,170,180", false},
        {"PHI_SCATTERED,thetaincident,theta_scattered,phiincident,BSDF", "180,10,170,0,2", false},
        {"a,b,c,d,BSDF", "10,0,170,180,2", true},
    };
    // pi and 2 pi written from floats, in radians: within the one slack every bound allows
    std::ofstream(dir / "float.csv") << "VARS theta_i,phi_i,theta_s,phi_s,BSDF\n0.17453292,6.2831855,3.1415927,-6.2831855,2\n";
    MeasuredFile floats = ReadMeasuredFile((dir / "float.csv").string(), ParseOptions());
    ASSERT_EQ(floats.measurements.size(), 1u);
    EXPECT_EQ(floats.measurements[0].points[0].thetaDeg, 180.0);
    for (const Columns& c : columns) {
        SCOPED_TRACE(c.vars);
        std::ofstream(dir / "named.csv") << "VARS " << c.vars << "\n" << c.row << "\n";
        ParseOptions inDegrees;
        inDegrees.degrees = true;
        MeasuredFile named = ReadMeasuredFile((dir / "named.csv").string(), inDegrees);
        ASSERT_EQ(named.measurements.size(), 1u);
        EXPECT_EQ(named.measurements[0].thetaDeg, 10.0);
        EXPECT_EQ(named.measurements[0].points[0].thetaDeg, 170.0);
        EXPECT_EQ(named.measurements[0].points[0].phiDeg, 180.0);
        EXPECT_EQ(named.measurements[0].points[0].value, 2.0);
        EXPECT_EQ(named.warnings.size(), c.warned ? 1u : 0u);
        if (c.warned) { EXPECT_NE(named.warnings[0].find("named.csv:1: no column bears an angle's name"), std::string::npos); }
    }
    // A repeat of the format or the incident angle that agrees is read
    std::ofstream(dir / "again.txt") << "#format: theta phi BSDF\n#intheta 10\n#format: theta phi BSDF\n"
                                        "#incident_angle 10 0\n10 180 1\n";
    EXPECT_EQ(ReadMeasuredFile((dir / "again.txt").string(), ParseOptions()).measurements.size(), 1u);

    // Text that is not UTF-8 is kept with U+FFFD for each stray byte, and warned about by line; a NUL stays
    const std::string fffd = "\xEF\xBF\xBD";
    struct Text {
        const char* file;
        std::string bytes;
        std::string kept;                   // the sample name, or the column and the first keyword's value
        std::vector<std::string> warnings;  // their ends, after the file's path
    } texts[] = {
        {"name.txt", std::string("#sample_name m\xFCsure") + '\0' + "end\n#format: theta phi BSDF\n#incident_angle 10 0\n10 180 1\n",
         "m" + fffd + "sure" + std::string(1, '\0') + "end", {":1: #sample_name is not UTF-8 text"}},
        {"clean.txt", "#sample_name \"caf\xC3\xA9\"\n#format: theta phi BSDF\n#incident_angle 10 0\n10 180 1\n", "caf\xC3\xA9", {}},
        {"overlong.txt", "#sample_name \xC0\xAF\xED\xA0\x80\n#format: theta phi BSDF\n#incident_angle 10 0\n10 180 1\n",
         fffd + fffd + fffd + fffd + fffd, {":1: #sample_name is not UTF-8 text"}},
        {"tiny.txt", "#sample_name s\n#format: theta phi BSDF\n#incident_angle 10 0\n10 180 1\n11 180 1e-400\n12 180 -2e-999\n",
         "s", {":5: 2 values, the first here, are below the smallest number a double holds (about 1e-308), read as 0"}},
        {"table.csv", "SOURCE caf\xE9\nVARS theta_i,phi_i,theta_s,phi_s,BSDF\xFF\n10,0,170,180,1\n",
         "BSDF" + fffd + " caf" + fffd, {":1: a keyword's value is not UTF-8", ":2: a VARS column name is not UTF-8"}},
        // An incidence without an azimuth is taken at phi 0, and said so where the azimuth matters
        {"no-azimuth.txt", "#sample_name s\n#format: theta phi BSDF\n#intheta 10\n10 180 1\n", "s",
         {":3: no #inphi line (nor #phi_in or #incident_angle): the incident azimuth is taken as 0 deg, the specular "
          "lobe at 180 deg; if the source lay at another azimuth, give it with #inphi"}},
        {"normal.txt", "#sample_name s\n#format: theta phi BSDF\n#intheta 0\n1 180 1\n", "s", {}},
    };
    for (const Text& t : texts) {
        SCOPED_TRACE(t.file);
        std::ofstream(dir / t.file, std::ios::binary) << t.bytes;
        ParseOptions inDegrees;
        inDegrees.degrees = true;
        MeasuredFile read = ReadMeasuredFile((dir / t.file).string(), inDegrees);
        std::string kept = read.keywords.empty() ? read.sampleName : read.column + " " + read.keywords[0].second;
        EXPECT_EQ(kept, t.kept);
        ASSERT_EQ(read.warnings.size(), t.warnings.size());
        for (std::size_t i = 0; i < t.warnings.size(); ++i)
            EXPECT_EQ(read.warnings[i].rfind((dir / t.file).string() + t.warnings[i], 0), 0u) << read.warnings[i];
        EXPECT_NE(nlohmann::json(kept).dump().find(t.file == std::string("name.txt") ? "\\u0000" : "\""), std::string::npos);
    }
}

TEST(MeasuredSource, WhatTheTablesLoseIsWarnedAbout) {
    // Each case spoils the known lobe's files in one way and names the warning it must raise
    struct Case {
        const char* name;
        std::function<bool(const fixture::LobeSample&, double alpha, double beta)> keep;
        double negativeShare;  // every so many points made negative
        std::vector<double> azimuths;
        std::string warning;
    };
    const fixture::GaussLobe lobe = OffCentre.At(0);
    auto all = [](const fixture::LobeSample&, double, double) { return true; };
    const std::vector<Case> cases = {
        {"a blind spot over the lobe's centre, wider than the lobe",
         [&](const fixture::LobeSample&, double a, double b) {
             return std::hypot(a - lobe.centreAlpha, b - lobe.centreBeta) > 0.0025;
         },
         0, {0.0}, "under-sampled: where the lobe's power lies"},
        {"half the window measured", [](const fixture::LobeSample&, double a, double) { return a > -0.005; }, 0, {0.0},
         "of the window"},
        {"noise below zero", all, 7, {0.0}, "negative values (instrument noise) were set to 0"},
        // One lobe seen at two azimuths: the same in the ray frame, and so reported
        {"two azimuths", all, 0, {0.0, 90.0},
         "measured at several azimuths (0, 90 deg): they are averaged in the ray frame, as the tables follow the plane "
         "of incidence; an anisotropic sample's differences are lost; between them the centre differs by up to "
         "0.00000 in alpha and 0.00000 in beta, the width by up to 0.00000 and 0.00000"},
        {"the near-specular region alone", all, 0, {0.0}, "of the exit hemisphere: the total power is unknown"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path dir = TestDirectory();
        MeasuredOptions options;
        options.extend = "nearest";
        for (double azimuth : c.azimuths) {
            // The offsets of each sample follow from its lattice position
            std::vector<fixture::LobeSample> all = fixture::LobeSamples(lobe, 10.0, azimuth, false, 2e-4, 0.019), kept;
            int steps = static_cast<int>(std::round(0.019 / 2e-4)), n = 0;
            for (int i = -steps; i <= steps; ++i)
                for (int j = -steps; j <= steps; ++j, ++n) {
                    fixture::LobeSample s = all[n];
                    if (!c.keep(s, i * 2e-4, j * 2e-4)) continue;
                    if (c.negativeShare > 0 && n % static_cast<int>(c.negativeShare) == 0) s.bsdf = -1e-3;
                    kept.push_back(s);
                }
            fs::path file = dir / ("azimuth" + std::to_string(static_cast<int>(azimuth)) + ".txt");
            fixture::WriteGonioText(file, 10.0, azimuth, kept, false);
            options.files.push_back(file.string());
        }
        MadeSet set = MakeMeasuredSet(options);
        CompleteRecord(&set);
        std::string all;
        for (const std::string& w : set.warnings) all += w + "\n";
        for (const BinWarning& w : set.bins[2].warnings) all += w.kind + ": " + w.message + "\n";
        EXPECT_NE(all.find(c.warning), std::string::npos) << all;
        EXPECT_FALSE(set.bins[2].totalPower.has_value());
    }
}

TEST(MeasuredSource, AWholeHemisphereGivesTheTotalPower) {
    // A Lambertian sample, BSDF = reflectance / pi, measured over the hemisphere
    // (1 deg by 5 deg up to 89 deg, 99.97 % of the unit disc) and densely near
    // specular: T is the reflectance times the disc's covered share, to 0.5 %
    const double reflectance = 0.6, bsdf = reflectance / 3.14159265358979323846;
    for (double incidence : {0.0, 20.0}) {
        SCOPED_TRACE(testing::Message() << incidence << " deg");
        fs::path dir = TestDirectory();
        std::vector<fixture::LobeSample> points = fixture::LobeSamples(OffCentre.At(0), incidence, 0, false, 5e-4, 0.018);
        for (fixture::LobeSample& s : points) s.bsdf = bsdf;
        for (int t = 1; t <= 89; ++t)
            for (int p = 0; p < 360; p += 5) points.push_back({double(t), double(p), 0.0, bsdf});
        points.push_back({0.0, 0.0, 0.0, bsdf});
        fs::path file = dir / "lambert.txt";
        fixture::WriteGonioText(file, incidence, 0.0, points, false);
        MeasuredOptions options;
        options.files = {file.string()};
        options.extend = "nearest";
        MadeSet set = MakeMeasuredSet(options);
        CompleteRecord(&set);
        const BinRecord& b = set.bins[static_cast<int>(incidence / 5)];
        ASSERT_TRUE(b.totalPower.has_value());
        double disc = std::pow(std::sin(89.0 * fixture::Degree), 2);
        EXPECT_NEAR(*b.totalPower / (reflectance * disc), 1.0, 5e-3);
        // The window holds p = BSDF cos / gamma over a 0.03 square
        double cosine = std::cos(incidence * fixture::Degree);
        EXPECT_NEAR(*b.windowPower / (bsdf * cosine * 9e-4), 1.0, 5e-3);
        EXPECT_NEAR(*b.keptShare, *b.windowPower / *b.totalPower, 1e-12);
    }
}

TEST(MeasuredSource, ValuesNearTheEndsOfTheDoubleRangeGiveTheirFiguresOrAreRefused) {
    // A known lobe at 10 deg with its values multiplied by a scale, up to one that makes the largest value
    // 1.7e308: W and the measured power are the scale times those of the lobe as written (to 1e-9), the centre
    // and width the same, in both layouts, as BSDF or DSF
    struct Case {
        Layout layout;
        bool dsf;
    } layouts[] = {{Layout::Gonio, false}, {Layout::Gonio, true}, {Layout::AngleTable, false}};
    const fixture::GaussLobe lobe = OffCentre.At(10);
    std::vector<fixture::LobeSample> samples = fixture::LobeSamples(lobe, 10.0, 0.0, false);
    fs::path dir = TestDirectory();
    auto made = [&](const Case& c, double scale) {
        std::vector<fixture::LobeSample> scaled = samples;
        for (fixture::LobeSample& p : scaled) p.dsf *= scale, p.bsdf *= scale;
        fs::path file = dir / (c.layout == Layout::Gonio ? "lobe.txt" : "lobe.csv");
        if (c.layout == Layout::Gonio) fixture::WriteGonioText(file, 10.0, 0.0, scaled, c.dsf);
        else fixture::WriteAngleTable(file, {{10.0, 0.0, scaled}}, c.dsf, true);
        MeasuredOptions options;
        options.files = {file.string()};
        options.extend = "nearest";
        options.degrees = c.layout == Layout::AngleTable;
        MadeSet set = MakeMeasuredSet(options);
        CompleteRecord(&set);
        return set;
    };
    for (const Case& c : layouts) {
        double largest = 0.0;
        for (const fixture::LobeSample& p : samples) largest = std::fmax(largest, c.dsf ? p.dsf : p.bsdf);
        MadeSet plain = made(c, 1.0);
        for (double scale : {1.7e308 / largest, 1e300, 1e-300}) {
            SCOPED_TRACE(testing::Message() << (c.layout == Layout::Gonio ? "goniophotometer text" : "angle table")
                                            << (c.dsf ? ", DSF" : ", BSDF") << ", values times " << scale);
            MadeSet set = made(c, scale);
            const BinRecord &b = set.bins[2], &p = plain.bins[2];
            EXPECT_NEAR(*b.windowPower / (*p.windowPower * scale), 1.0, 1e-9);
            EXPECT_NEAR(*b.measuredPower / (*p.measuredPower * scale), 1.0, 1e-9);
            EXPECT_NEAR(b.moments->centreAlpha, p.moments->centreAlpha, 1e-9);
            EXPECT_NEAR(b.moments->centreBeta, p.moments->centreBeta, 1e-9);
            EXPECT_NEAR(b.moments->sdAlpha, p.moments->sdAlpha, 1e-9);
            EXPECT_NEAR(b.moments->sdBeta, p.moments->sdBeta, 1e-9);
            EXPECT_NEAR(WindowPowerOfGrid(set.densities[2]) / (WindowPowerOfGrid(plain.densities[2]) * scale), 1.0, 1e-9);
        }
    }

    // A Lambertian sample over the whole hemisphere: T = pi BSDF (times the covered share) is a double up to a
    // BSDF of 5.7e307, and is refused beyond, naming the bin and the figure
    struct Lambert {
        double bsdf;
        std::string refusal;  // empty: made
    } lamberts[] = {{1e-305, ""}, {5e307, ""}, {1.7e308, "bin 101: its total power T is about 5.3e308, beyond the "
                                                        "largest number a double holds"}};
    for (const Lambert& l : lamberts) {
        SCOPED_TRACE(testing::Message() << "Lambertian BSDF " << l.bsdf);
        std::vector<fixture::LobeSample> points = fixture::LobeSamples(lobe, 0.0, 0, false, 5e-4, 0.018);
        for (fixture::LobeSample& p : points) p.bsdf = l.bsdf;
        for (int t = 1; t <= 89; ++t)
            for (int p = 0; p < 360; p += 5) points.push_back({double(t), double(p), 0.0, l.bsdf});
        points.push_back({0.0, 0.0, 0.0, l.bsdf});
        fs::path file = dir / "lambert.txt";
        fixture::WriteGonioText(file, 0.0, 0.0, points, false);
        MeasuredOptions options;
        options.files = {file.string()};
        options.extend = "nearest";
        try {
            MadeSet set = MakeMeasuredSet(options);
            CompleteRecord(&set);
            EXPECT_TRUE(l.refusal.empty()) << "made";
            const BinRecord& b = set.bins[0];
            double disc = std::pow(std::sin(89.0 * fixture::Degree), 2);
            EXPECT_NEAR(*b.totalPower / (3.14159265358979323846 * l.bsdf * disc), 1.0, 5e-3);
            EXPECT_NEAR(*b.windowPower / (l.bsdf * 9e-4), 1.0, 5e-3);
            EXPECT_NEAR(*b.keptShare, *b.windowPower / *b.totalPower, 1e-12);
        } catch (const std::runtime_error& e) {
            EXPECT_FALSE(l.refusal.empty()) << e.what();
            EXPECT_NE(std::string(e.what()).find(l.refusal), std::string::npos) << e.what();
        }
    }
}

TEST(MeasuredSource, WhatEngineersWriteForOneThingIsReadAsOne) {
    // Each case writes one lobe's measurements in a form that means the same as the plain one:
    // no error and no warning of several azimuths may follow
    struct Case {
        const char* name;
        double thetaDeg;
        std::vector<double> azimuths;
        std::string before;   // put before the file's first byte
        std::string counted;  // a count line with `n` for the number of points, after the header
        bool warnsOfAzimuths;
        std::string lineEnd = "\n";  // every line ends so
    };
    const std::vector<Case> cases = {
        {"a half turn written both ways", 10, {180.0, -180.0}, "", "", false},
        {"a whole turn apart", 10, {0.0, 360.0}, "", "", false},
        {"normal incidence at two azimuths", 0, {0.0, 90.0}, "", "", false},
        {"two azimuths that differ", 10, {0.0, 90.0}, "", "", true},
        {"a byte-order mark", 10, {0.0}, "\xEF\xBB\xBF", "", false},
        {"a declared count with a leading zero", 10, {0.0}, "", "#datapoints_in_file: 0n\n", false},
        {"lines ended by CR alone, as old Mac files have them", 10, {0.0}, "", "", false, "\r"},
        {"lines ended by CR LF", 10, {0.0}, "", "", false, "\r\n"},
    };
    const fixture::GaussLobe lobe = OffCentre.At(0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path dir = TestDirectory();
        MeasuredOptions options;
        options.extend = "nearest";
        for (std::size_t i = 0; i < c.azimuths.size(); ++i) {
            std::vector<fixture::LobeSample> samples = fixture::LobeSamples(lobe, c.thetaDeg, c.azimuths[i], false, 5e-4, 0.019);
            fs::path file = dir / ("measured" + std::to_string(i) + ".txt");
            fixture::WriteGonioText(file, c.thetaDeg, c.azimuths[i], samples, false);
            // Put the prefix first and the count line after the header
            std::ifstream in(file);
            std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), count = c.counted;
            if (auto n = count.find('n'); n != std::string::npos) count.replace(n, 1, std::to_string(samples.size()));
            std::size_t data = 0;
            while (data < text.size() && text[data] == '#') data = text.find('\n', data) + 1;
            text.insert(data, count);
            std::string ended;
            for (char ch : text) ended += ch == '\n' ? c.lineEnd : std::string(1, ch);
            std::ofstream(file, std::ios::trunc | std::ios::binary) << c.before << ended;
            options.files.push_back(file.string());
        }
        MadeSet set = MakeMeasuredSet(options);
        std::string all;
        for (const std::string& w : set.warnings) all += w + "\n";
        EXPECT_EQ(all.find("several azimuths") != std::string::npos, c.warnsOfAzimuths) << all;
        EXPECT_NEAR(MomentsOfDensity(set.densities[0]).centreAlpha, lobe.centreAlpha, 0.02 * lobe.sdAlpha);
    }
}

TEST(MeasuredSource, SamplingIsJudgedWhereTheLobeIs) {
    // Scans of one 20 deg lobe, as instruments lay them out; each case says
    // how the bin is judged, and the width errors it reports must match the
    // widths the tables actually come out with
    enum class Tier { Fine, Warned, Refused };
    struct Case {
        const char* name;
        double sdAlpha, sdBeta;
        std::function<std::vector<fixture::LobeSample>(const fixture::GaussLobe&)> scan;
        Tier tier;
        bool resolved = true;  // the points determine the lobe's width on both axes
    };
    // Planes of azimuth every `planeDeg`, theta in steps of `thetaStepDeg`, to 89 deg
    auto planes = [](double planeDeg, double thetaStepDeg) {
        return [=](const fixture::GaussLobe& lobe) {
            std::vector<fixture::LobeSample> samples;
            for (double phi = 0.0; phi < 359.999; phi += planeDeg)
                for (double theta = 0.0; theta <= 89.0001; theta += thetaStepDeg)
                    samples.push_back(fixture::ReflectedSampleAt(lobe, 20.0, 0.0, theta, phi));
            return samples;
        };
    };
    // Rings of theta about the specular direction: steps of 0.1 deg in theta and 0.5 deg in phi
    auto rings = [](const fixture::GaussLobe& lobe) {
        std::vector<fixture::LobeSample> samples;
        for (double theta = 17.0; theta <= 23.0001; theta += 0.1)
            for (double phi = 170.0; phi <= 190.0001; phi += 0.5)
                samples.push_back(fixture::ReflectedSampleAt(lobe, 20.0, 0.0, theta, phi));
        return samples;
    };
    auto lattice = [](const fixture::GaussLobe& lobe) { return fixture::LobeSamples(lobe, 20.0, 0.0, false, 2e-4, 0.019); };
    const std::vector<Case> cases = {
        {"rings 0.0030 by 0.0017 apart, a lobe 0.0045 wide", 0.0045, 0.0045, rings, Tier::Fine},
        {"rings 0.0030 by 0.0017 apart, a lobe 0.002 wide across the plane", 0.002, 0.0045, rings, Tier::Warned},
        {"a lattice of 0.0002 in offsets", 0.002, 0.002, lattice, Tier::Fine},
        {"24 planes 15 deg apart, theta steps of 0.25 deg", 0.0045, 0.0045, planes(15.0, 0.25), Tier::Refused, false},
        {"72 planes 5 deg apart, theta steps of 0.5 deg", 0.002, 0.002, planes(5.0, 0.5), Tier::Refused, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path dir = TestDirectory();
        fixture::GaussLobe lobe{0.0, 0.0, c.sdAlpha, c.sdBeta, 1.0};
        fs::path file = dir / "scan.txt";
        fixture::WriteGonioText(file, 20.0, 0.0, c.scan(lobe), false);
        MeasuredOptions options;
        options.files = {file.string()};
        options.extend = "nearest";
        MadeSet set = MakeMeasuredSet(options);
        CompleteRecord(&set);
        const BinRecord& b = set.bins[4];
        ASSERT_TRUE(b.sampling.has_value());
        const SamplingRecord& s = *b.sampling;
        std::string warnings;
        for (const BinWarning& w : b.warnings) warnings += w.kind + ": " + w.message + "\n";
        EXPECT_EQ(s.adequate, c.tier != Tier::Refused) << warnings;
        EXPECT_EQ(warnings.find("under-sampled: ") != std::string::npos, c.tier == Tier::Refused) << warnings;
        EXPECT_EQ(warnings.find("sampling-moves-width: ") != std::string::npos, c.tier == Tier::Warned) << warnings;
        double truth = 2.0 * 3.14159265358979 * c.sdAlpha * c.sdBeta;
        EXPECT_EQ(SamplingResolved(s), c.resolved) << warnings;
        if (!c.resolved) {
            // No width or error is made up: the warning says the width cannot be judged, the record holds null;
            // W is far off
            EXPECT_NE(warnings.find("the points do not determine the lobe's width along alpha"), std::string::npos)
                << warnings;
            for (const BinWarning& w : b.warnings)
                if (w.kind == warning_kind::UnderSampled)
                    EXPECT_EQ(w.message.find("% off"), std::string::npos) << w.message;
            nlohmann::json record = BinRecordJson(b)["sampling"];
            EXPECT_TRUE(record["power_error"].is_null()) << record.dump();
            EXPECT_TRUE(record["lobe_width"][0].is_null() && record["width_error"][1].is_null()) << record.dump();
            EXPECT_TRUE(record["stand_in"].is_null()) << record.dump();
            BinRecord back = BinRecordFromJson(BinRecordJson(b));
            ASSERT_TRUE(back.sampling.has_value());
            EXPECT_FALSE(back.sampling->adequate);
            EXPECT_TRUE(std::isnan(back.sampling->powerError));
            EXPECT_GT(*b.windowPower / truth, 2.0);
            continue;
        }
        // The width errors and the power error are those the tables show, to 1 % of the width and of W
        EXPECT_NEAR(b.moments->sdAlpha / c.sdAlpha - 1.0, s.widthError[0], 0.01);
        EXPECT_NEAR(b.moments->sdBeta / c.sdBeta - 1.0, s.widthError[1], 0.01);
        EXPECT_NEAR(*b.windowPower / truth, 1.0 + s.powerError, 0.01 * (1.0 + s.powerError));
        EXPECT_NEAR(s.lobeWidth[0], c.sdAlpha, 0.01 * c.sdAlpha);
        EXPECT_EQ(s.standIn, "gaussian");
        // W as the tables give it: no word of a moved W
        EXPECT_EQ(warnings.find(warning_kind::SamplingMovesPower), std::string::npos) << warnings;
    }
}

TEST(MeasuredSource, ASamplingThatMovesWIsWarnedOfEvenWhereItResolvesTheWidths) {
    // A polar grid centred on the peak at normal incidence (0.09 deg in theta, 0.36 deg in phi): fine for
    // the widths, but the rings' triangles about the pole make W some per cent too high
    fixture::GaussLobe lobe{0.0, 0.0, 0.003, 0.003, 1.0};
    std::vector<fixture::LobeSample> samples;
    for (double theta = 0.0; theta <= 3.0001; theta += 0.09)
        for (double phi = 0.0; phi < 359.999; phi += 0.36) samples.push_back(fixture::ReflectedSampleAt(lobe, 0.0, 0.0, theta, phi));
    fs::path file = TestDirectory() / "polar.txt";
    fixture::WriteGonioText(file, 0.0, 0.0, samples, false);
    MeasuredOptions options;
    options.files = {file.string()};
    options.extend = "nearest";
    MadeSet set = MakeMeasuredSet(options);
    const BinRecord& b = set.bins[0];
    ASSERT_TRUE(b.sampling.has_value());
    std::string warnings;
    for (const BinWarning& w : b.warnings) warnings += w.kind + ": " + w.message + "\n";
    double truth = 2.0 * 3.14159265358979 * 0.003 * 0.003;
    EXPECT_TRUE(b.sampling->adequate) << warnings;
    EXPECT_GT(b.sampling->powerError, MaxPowerError) << warnings;
    // The stand-in's error is the tables' own, to a tenth of a per cent of W, and the warning gives it
    EXPECT_NEAR(*b.windowPower / truth, 1.0 + b.sampling->powerError, 0.001);
    EXPECT_NE(warnings.find(std::string(warning_kind::SamplingMovesPower) + ": "), std::string::npos) << warnings;
    std::string said = FormatNumbers("lands %+.1f %% off in W", 100.0 * b.sampling->powerError);
    EXPECT_NE(warnings.find(said), std::string::npos) << warnings;
}

namespace {

// Exact tables of a density (as fixture::SamplesOfDensity takes it) at incidence `thetaDeg`: its value at
// each grid point's offsets, what tables of points infinitely fine would hold.
template <typename DensityAt>
Density ExactTables(const DensityAt& densityAt, double thetaDeg) {
    fixture::ExitFrame frame = fixture::ExitFrameOf(thetaDeg, 0.0, false);
    Density exact;
    for (int x = 0; x < Grid; ++x)
        for (int y = 0; y < Grid; ++y) {
            double a = AlphaFromCoordinate(x), b = BetaFromCoordinate(y), d[3];
            frame.DirectionAt(a, b, d);
            exact.at(x, y) = densityAt(a, b, d, frame.k);
        }
    return exact;
}

// How far the tables are off from exact ones: each width and W, relative.
struct TablesError {
    double width[2], power;
};

TablesError ErrorOfTables(const Density& tables, const Density& exact) {
    LobeMoments t = MomentsOfDensity(tables), e = MomentsOfDensity(exact);
    return {{t.sdAlpha / e.sdAlpha - 1.0, t.sdBeta / e.sdBeta - 1.0},
            WindowPowerOfGrid(tables) / WindowPowerOfGrid(exact) - 1.0};
}

using Density3 = std::function<double(double, double, const double*, const double*)>;

// A measurement of `density` on a theta-phi grid, as goniometers write one, through its bin's import.
struct ScanOutcome {
    BinRecord bin;
    Density tables;
};

ScanOutcome ImportScan(const Density3& density, double thetaDeg, const std::vector<std::pair<double, double>>& angles) {
    std::vector<fixture::LobeSample> samples;
    for (auto [theta, phi] : angles) samples.push_back(fixture::ReflectedSampleOf(density, thetaDeg, 0.0, theta, phi));
    fs::path file = TestDirectory() / "scan.txt";
    fixture::WriteGonioText(file, thetaDeg, 0.0, samples, false);
    MeasuredOptions options;
    options.files = {file.string()};
    options.extend = "nearest";
    MadeSet set = MakeMeasuredSet(options);
    int k = thetaDeg < 1.0 ? 0 : 4;
    return {set.bins[k], set.densities[k]};
}

}  // namespace

TEST(MeasuredSource, PredictedSamplingErrorsFollowTheActualOnes) {
    // Gaussian and ABg lobes on theta-phi grids as goniometers write them, with steps of 0.25 to 3 of the
    // lobe's widths (a Gaussian's narrower standard deviation; an ABg lobe's half width at half maximum,
    // B^(1/g)): a patch about the specular direction at 20 deg, theta and phi in steps that far apart there,
    // and a polar grid about the peak at normal incidence, rings that far apart and as many azimuths as
    // place them that far apart 3 widths out. Against exact tables of each lobe: a bin written without
    // --accept-under-sampled is off by no more than the refusal limits, one off by less than half of them is
    // written, and each error predicted is within a factor 1.5 of the actual one or 0.5 points of it.
    struct Lobe {
        const char* name;
        Density3 density;
        double width;
    };
    auto gaussian = [](double centreAlpha, double sdAlpha, double sdBeta) {
        fixture::GaussLobe lobe{centreAlpha, -0.3 * centreAlpha, sdAlpha, sdBeta, 1.0};
        return Density3([=](double a, double b, const double*, const double*) { return lobe.At(a, b); });
    };
    const std::vector<Lobe> lobes = {
        {"Gaussian 0.003 wide, off centre", gaussian(0.0007, 0.003, 0.003), 0.003},
        {"Gaussian 0.002 by 0.004", gaussian(0.0, 0.002, 0.004), 0.002},
        {"ABg 1e-3, 1e-5, 2", fixture::AbgDensity{1e-3, 1e-5, 2.0}, std::sqrt(1e-5)},
        {"ABg 1e-4, 1e-6, 2", fixture::AbgDensity{1e-4, 1e-6, 2.0}, 1e-3},
        {"ABg 1.35e-6, 2.7e-8, 3", fixture::AbgDensity{1.35e-6, 2.7e-8, 3.0}, std::cbrt(2.7e-8)},
        {"ABg 1e-3, 1e-4, 1.5", fixture::AbgDensity{1e-3, 1e-4, 1.5}, std::pow(1e-4, 1.0 / 1.5)},
    };
    auto patch = [](double step) {
        std::vector<std::pair<double, double>> angles;
        double theta = step / fixture::Degree, phi = step / std::sin(20.0 * fixture::Degree) / fixture::Degree;
        for (double t = 17.8; t <= 22.2; t += theta)
            for (double p = 175.5; p <= 184.5; p += phi) angles.push_back({t, p});
        return angles;
    };
    auto polar = [](double step, double width) {
        std::vector<std::pair<double, double>> angles = {{0.0, 0.0}};
        int azimuths = static_cast<int>(std::ceil(2.0 * 3.14159265358979 * 3.0 * width / step));
        for (double t = step / fixture::Degree; t <= 3.0; t += step / fixture::Degree)
            for (int i = 0; i < azimuths; ++i) angles.push_back({t, 360.0 * i / azimuths});
        return angles;
    };
    auto tracks = [](double predicted, double actual) {
        double ratio = predicted / actual;
        return std::fabs(predicted - actual) <= 0.005 || (ratio >= 1.0 / 1.5 && ratio <= 1.5);
    };
    int judged = 0, written = 0, refused = 0;
    for (const Lobe& lobe : lobes)
        for (double steps : {0.25, 0.5, 1.0, 1.5, 2.0, 3.0})
            for (double thetaDeg : {20.0, 0.0}) {
                double step = steps * lobe.width;
                std::vector<std::pair<double, double>> angles = thetaDeg > 0.0 ? patch(step) : polar(step, lobe.width);
                ScanOutcome o = ImportScan(lobe.density, thetaDeg, angles);
                TablesError actual = ErrorOfTables(o.tables, ExactTables(lobe.density, thetaDeg));
                ASSERT_TRUE(o.bin.sampling.has_value());
                const SamplingRecord& s = *o.bin.sampling;
                SCOPED_TRACE(
                    std::string(lobe.name) + FormatNumbers(" at %g deg, steps of %.2f widths: ", thetaDeg, steps) +
                    FormatNumbers("actual widths %+.2f %%, %+.2f %%, W %+.2f %%; ", 100.0 * actual.width[0],
                                  100.0 * actual.width[1], 100.0 * actual.power) +
                    FormatNumbers("predicted %+.2f %%, %+.2f %%, W %+.2f %%, adequate %g, ", 100.0 * s.widthError[0],
                                  100.0 * s.widthError[1], 100.0 * s.powerError, s.adequate ? 1.0 : 0.0) +
                    "stand-in " + s.standIn);
                bool within = std::fabs(actual.power) <= RefusedPowerError &&
                              std::fabs(actual.width[0]) <= RefusedWidthError &&
                              std::fabs(actual.width[1]) <= RefusedWidthError;
                bool wellWithin = std::fabs(actual.power) < 0.5 * RefusedPowerError &&
                                  std::fabs(actual.width[0]) < 0.5 * RefusedWidthError &&
                                  std::fabs(actual.width[1]) < 0.5 * RefusedWidthError;
                if (s.adequate) EXPECT_TRUE(within);
                if (wellWithin) EXPECT_TRUE(s.adequate);
                written += s.adequate, refused += !s.adequate;
                if (!SamplingResolved(s)) continue;
                ++judged;
                EXPECT_TRUE(tracks(s.widthError[0], actual.width[0]));
                EXPECT_TRUE(tracks(s.widthError[1], actual.width[1]));
                EXPECT_TRUE(tracks(s.powerError, actual.power));
            }
    // The table spans both tiers: most scans are judged, some written, some refused
    EXPECT_GT(judged, 60);
    EXPECT_GT(written, 30);
    EXPECT_GT(refused, 15);
}

TEST(MeasuredSource, AFlatDensityOnCoarsePointsIsAdequatelySampled) {
    // A hemisphere scanned in steps of 1 deg of theta and 2 deg of phi at 20 deg: 0.012 by 0.017 apart in
    // offsets about the specular direction, coarser than the window's half width. A flat density
    // interpolates exactly; one varying by 2 % across the window (a diffuse paper's), nearly; a Gaussian
    // 0.05 wide loses a per cent or two of W and its widths stay. None is refused, and the errors
    // predicted are the actual ones to 0.5 points.
    struct Case {
        const char* name;
        Density3 density;
    };
    fixture::GaussLobe wide{0.0, 0.0, 0.05, 0.05, 1.0};
    const std::vector<Case> cases = {
        {"a flat density", [](double, double, const double*, const double*) { return 0.097; }},
        {"0.0958 to 0.098 across the window",
         [](double, double b, const double*, const double*) { return 0.0969 * (1.0 + 0.75 * b); }},
        {"a Gaussian 0.05 wide", [&](double a, double b, const double*, const double*) { return wide.At(a, b); }},
    };
    std::vector<std::pair<double, double>> hemisphere;
    for (double theta = 0.0; theta <= 89.0001; theta += 1.0)
        for (double phi = 0.0; phi < 359.999; phi += 2.0) hemisphere.push_back({theta, phi});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScanOutcome o = ImportScan(c.density, 20.0, hemisphere);
        TablesError actual = ErrorOfTables(o.tables, ExactTables(c.density, 20.0));
        ASSERT_TRUE(o.bin.sampling.has_value());
        const SamplingRecord& s = *o.bin.sampling;
        std::string warnings;
        for (const BinWarning& w : o.bin.warnings) warnings += w.kind + ": " + w.message + "\n";
        EXPECT_TRUE(s.adequate) << warnings;
        EXPECT_EQ(warnings.find("under-sampled"), std::string::npos) << warnings;
        EXPECT_EQ(warnings.find("sampling-moves-width"), std::string::npos) << warnings;
        EXPECT_GT(s.step[0], 0.01);
        for (int axis = 0; axis < 2; ++axis) EXPECT_NEAR(s.widthError[axis], actual.width[axis], 0.005) << axis;
        EXPECT_NEAR(s.powerError, actual.power, 0.005) << warnings;
    }
}

TEST(MeasuredSource, DetectorUnitsGiveTheShapeAndACalibratedTotalGivesThePowers) {
    // A Lambertian floor under the known lobe, over the hemisphere to `reachDeg`,
    // written as DSF, then again in a detector's unit (scaled by 37) with the
    // incidence spelled #theta_in / #phi_in
    struct Case {
        const char* name;
        double reachDeg;
        std::string options;  // "relative" for --units relative
        std::optional<double> totalPower;
        bool lowerBound;
    };
    const std::vector<Case> cases = {
        {"[uA] to 89 deg", 89.0, "", std::nullopt, false},
        {"[uA] to 89 deg with --total-power", 89.0, "", 0.05, false},
        // The lobe's wings put T a little above the lobe over what the points span (total_power_error), so
        // that T is not a lower bound however little the points miss
        {"DSF read with --units relative, to 80 deg", 80.0, "relative", std::nullopt, false},
    };
    const fixture::GaussLobe lobe = OffCentre.At(0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path dir = TestDirectory();
        std::vector<fixture::LobeSample> points = fixture::LobeSamples(lobe, 10.0, 0, false, 5e-4, 0.018);
        for (int t = 1; t <= c.reachDeg; ++t)
            for (int p = 0; p < 360; p += 5)
                if (std::abs(t - 10) > 1 || std::abs(p - 180) > 10)  // where the lobe's points are not
                    points.push_back({double(t), double(p), 0.01 * std::cos(t * fixture::Degree), 0.0});
        points.push_back({0.0, 0.0, 0.01, 0.0});
        fs::path twin = dir / "dsf.txt", raw = dir / "raw.txt";
        fixture::WriteGonioText(twin, 10.0, 0.0, points, true);
        {
            std::ofstream out(raw);
            out << "#format: theta phi " << (c.options == "relative" ? "DSF" : "[uA]") << "\n#theta_in 10\n#phi_in 0\n";
            // One file says its colorimetry; the twin, without the line, has it assumed
            if (c.options == "relative") out << "#colorimetry: CIE-Y\n";
            char line[160];
            for (const fixture::LobeSample& s : points) {
                // As the twin writes its points, the values 37 times as large
                std::snprintf(line, sizeof line, "%.12f\t%.12f %.10e\n", s.thetaDeg, s.phiDeg, 37.0 * s.dsf);
                out << line;
            }
        }
        MeasuredOptions calibrated, relative;
        calibrated.files = {twin.string()}, relative.files = {raw.string()};
        calibrated.extend = relative.extend = "nearest";
        relative.units = c.options;
        relative.totalPower = c.totalPower;
        MadeSet known = MakeMeasuredSet(calibrated), made = MakeMeasuredSet(relative);
        CompleteRecord(&known), CompleteRecord(&made);
        const BinRecord &k = known.bins[2], &m = made.bins[2];
        EXPECT_EQ(made.source["files"][0]["relative"], true);
        EXPECT_EQ(made.source["files"][0]["colorimetry"], "CIE-Y");
        EXPECT_EQ(made.source["files"][0]["colorimetry_assumed"], c.options != "relative");
        EXPECT_EQ(known.source["files"][0]["colorimetry"], "CIE-Y");
        EXPECT_EQ(known.source["files"][0]["colorimetry_assumed"], true);
        EXPECT_EQ(m.totalPowerIsLowerBound, c.lowerBound) << m.warnings.front().message;
        EXPECT_EQ(k.totalPowerIsLowerBound, c.lowerBound);
        // The same shape, and the same kept share
        EXPECT_NEAR(m.moments->sdAlpha, k.moments->sdAlpha, 1e-8 * k.moments->sdAlpha);
        EXPECT_NEAR(m.moments->centreBeta, k.moments->centreBeta, 1e-8 * k.moments->sdBeta);
        ASSERT_TRUE(m.keptShare && k.keptShare);
        EXPECT_NEAR(*m.keptShare, *k.keptShare, 1e-8);
        if (c.totalPower) {
            // Scaled: T is the calibrated figure and W follows
            EXPECT_FALSE(m.relative);
            EXPECT_NEAR(*m.totalPower, *c.totalPower, 1e-12);
            EXPECT_NEAR(*m.windowPower / *k.windowPower, *c.totalPower / *k.totalPower, 1e-8);
        } else {
            EXPECT_TRUE(m.relative);
            EXPECT_FALSE(m.windowPower || m.totalPower || m.measuredPower);
            std::string all;
            for (const BinWarning& w : m.warnings) all += w.kind + ": " + w.message + "\n";
            EXPECT_NE(all.find("W and T are unknown"), std::string::npos) << all;
        }
    }
}

TEST(MeasuredSource, NoiseBelowZeroLeavesTheTotalPowerUnbiased) {
    // A Lambertian floor (BSDF mu) over the hemisphere, 1 deg by 5 deg to 89 deg,
    // with Gaussian noise of sigma = 2 mu on every point: clipped at zero it would
    // raise T by about 40 %; from the signed values T stays within three standard
    // errors of the noise-free T. The standard error is sigma times the root of
    // the sum of the points' squared weights, each about its ring's share of the
    // unit disc over its 72 points.
    const double mu = 0.01, sigma = 2.0 * mu;
    const fixture::GaussLobe lobe = OffCentre.At(0);
    std::mt19937_64 random(20261220);
    std::normal_distribution<double> noise(0.0, sigma);
    fs::path dir = TestDirectory();
    std::vector<fixture::LobeSample> clean = fixture::LobeSamples(lobe, 10.0, 0, false, 5e-4, 0.018), noisy = clean;
    double squaredWeights = 0.0;
    for (int t = 1; t <= 89; ++t) {
        double inner = std::sin((t - 0.5) * fixture::Degree), outer = std::sin(std::fmin(89.0, t + 0.5) * fixture::Degree);
        double weight = 3.14159265358979 * (outer * outer - inner * inner) / 72.0;
        for (int p = 0; p < 360; p += 5) {
            if (std::abs(t - 10) <= 1 && std::abs(p - 180) <= 10) continue;  // where the lobe's points are
            clean.push_back({double(t), double(p), 0.0, mu});
            noisy.push_back({double(t), double(p), 0.0, mu + noise(random)});
            squaredWeights += weight * weight;
        }
    }
    MadeSet sets[2];
    for (int n = 0; n < 2; ++n) {
        fs::path file = dir / (n == 0 ? "clean.txt" : "noisy.txt");
        fixture::WriteGonioText(file, 10.0, 0.0, n == 0 ? clean : noisy, false);
        MeasuredOptions options;
        options.files = {file.string()};
        options.extend = "nearest";
        sets[n] = MakeMeasuredSet(options);
    }
    const BinRecord &truth = sets[0].bins[2], &b = sets[1].bins[2];
    ASSERT_TRUE(truth.totalPower && b.totalPower);
    double standardError = sigma * std::sqrt(squaredWeights);
    EXPECT_NEAR(*b.totalPower, *truth.totalPower, 3.0 * standardError) << "standard error " << standardError;
    EXPECT_NEAR(*b.measuredPower, *truth.measuredPower, 3.0 * standardError);
    std::string all;
    for (const BinWarning& w : b.warnings) all += w.kind + ": " + w.message + "\n";
    EXPECT_NE(all.find("negative values (instrument noise) were set to 0 for the tables"), std::string::npos) << all;
    // The warning names the line of the first negative value (the file's points begin on its sixth line)
    std::size_t first = 0;
    while (first < noisy.size() && noisy[first].bsdf >= 0.0) ++first;
    ASSERT_LT(first, noisy.size());
    EXPECT_NE(all.find("noise: " + (dir / "noisy.txt").string() + ":" + std::to_string(6 + first) + ": "),
              std::string::npos)
        << all;
}

TEST(MeasuredSource, ASpectralFileIsReadAtTheWavelengthAsked) {
    // Values at 400, 500 and 600 nm: the lobe times 1, 2 and 3e6 (a W far above 1)
    const fixture::GaussLobe lobe = OffCentre.At(0);
    fs::path dir = TestDirectory(), file = dir / "spectral.txt";
    {
        std::ofstream out(file);
        out << "#spectral data\n#format: theta phi DSF\n#intheta 10\n#inphi 0\n"
               "#number of datapoints per loop in file: 3\n#lambda= 400 500 600\n";
        char line[200];
        for (const fixture::LobeSample& s : fixture::LobeSamples(lobe, 10.0, 0.0, false, 5e-4, 0.019)) {
            std::snprintf(line, sizeof line, "%.12f %.12f %.10e %.10e %.10e\n", s.thetaDeg, s.phiDeg, s.dsf, 2 * s.dsf,
                          3e6 * s.dsf);
            out << line;
        }
    }
    struct Case {
        std::optional<double> um;
        double factor;     // of the lobe's window power; 0: refused
        double nm;         // the wavelength read
        std::string said;  // in the refusal, or among the warnings
    };
    double one = 2 * 3.14159265358979 * lobe.peak * lobe.sdAlpha * lobe.sdBeta;
    const Case cases[] = {
        {0.5, 2.0, 500.0, ""},
        {0.45, 1.5, 450.0, ""},
        // Just beyond the listed range the nearest end serves, and says so
        {0.38, 1.0, 400.0, "spectral.txt:6: --wavelength 0.38 micrometres lies beyond the file's wavelengths; the "
                           "values at the nearest, 400 nm, are taken"},
        // A W far above 1: refused when the set is written, the bin and its likely cause named
        {0.6, 3e6, 600.0, "bin 301: the window power W = "},
        // Far beyond it, most often another unit than micrometres: refused
        {0.3, 0.0, 0.0, "spectral.txt:6: --wavelength 0.3 (in micrometres, 300 nm) lies more than 10 % beyond the "
                        "file's wavelengths, 0.4, 0.5, 0.6 micrometres: give one within them, in micrometres"},
        {550.0, 0.0, 0.0, "--wavelength 550 (in micrometres, 550000 nm) lies more than 10 %"},
        {std::nullopt, 0.0, 0.0, "spectral.txt:6: a spectral file, with values at 400, 500, 600 nm: choose one with "
                                 "--wavelength"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "--wavelength " << (c.um ? *c.um : 0.0));
        MeasuredOptions options;
        options.files = {file.string()};
        options.extend = "nearest";
        options.wavelengthUm = c.um;
        if (c.factor == 0.0) {
            try {
                MakeMeasuredSet(options);
                ADD_FAILURE() << "a spectral file read where it holds no such wavelength";
            } catch (const std::runtime_error& e) {
                EXPECT_NE(std::string(e.what()).find(c.said), std::string::npos) << e.what();
            }
            continue;
        }
        MadeSet set = MakeMeasuredSet(options);
        EXPECT_NEAR(*set.bins[2].windowPower / one, c.factor, 5e-3 * c.factor);
        EXPECT_NEAR(set.source["files"][0]["wavelength_nm"].get<double>(), c.nm, 1e-9);
        std::string all;
        for (const std::string& w : set.warnings) all += w + "\n";
        for (const BinWarning& w : set.bins[2].warnings) all += w.kind + ": " + w.message + "\n";
        std::string refused;
        try {
            RefusePowersAboveTolerance(set);
        } catch (const std::runtime_error& e) {
            refused = e.what();
        }
        EXPECT_EQ(!refused.empty(), c.factor * one > 1.0 + PowerTolerance) << refused;
        if (!refused.empty()) {
            EXPECT_NE(refused.find("the values are likely not in the units read"), std::string::npos) << refused;
        }
        all += refused;
        EXPECT_NE(all.find(c.said), std::string::npos) << all;
    }
    // A file that is not spectral leaves --wavelength unused, and says so
    fs::path plain = dir / "plain.txt";
    fixture::WriteGonioText(plain, 10.0, 0.0, fixture::LobeSamples(lobe, 10.0, 0.0, false, 5e-4, 0.019), true);
    MeasuredOptions options;
    options.files = {plain.string()}, options.extend = "nearest", options.wavelengthUm = 0.5;
    MadeSet set = MakeMeasuredSet(options);
    ASSERT_EQ(set.warnings.size(), 1u);
    EXPECT_NE(set.warnings[0].find("--wavelength 0.5 is unused: none of the measured files is spectral"), std::string::npos)
        << set.warnings[0];
}

TEST(MeasuredSource, ACoreAtTheUnscatteredDirectionIsCalledWhatItMayBe) {
    // More than half the window's power within 0.25 deg of the unscattered direction: advice to set a beam aside
    // only where the core stands above the fall-off of the ring around it, as --exclude-specular's checks judge
    const fixture::GaussLobe wings{0.0, 0.0, 0.005, 0.005, 1.0};
    auto withBeam = [&](double beamPower) {
        // Broad wings 0.005 wide, with a beam 0.0003 wide holding beamPower times their power
        const fixture::GaussLobe beam{0.0, 0.0, 0.0003, 0.0003, beamPower * (0.005 * 0.005) / (0.0003 * 0.0003)};
        std::vector<fixture::LobeSample> samples = fixture::LobeSamples(wings, 10.0, 0.0, false, 1e-4, 0.019);
        std::vector<fixture::LobeSample> peak = fixture::LobeSamples(beam, 10.0, 0.0, false, 1e-4, 0.019);
        for (std::size_t i = 0; i < samples.size(); ++i) samples[i].bsdf += peak[i].bsdf;
        return samples;
    };
    struct Case {
        const char* name;
        std::vector<fixture::LobeSample> samples;
        std::string says;  // of the core; empty: nothing
    };
    const Case cases[] = {
        {"wings alone", withBeam(0.0), ""},
        {"wings and a specular beam", withBeam(10.0),
         "lies within 0.25 deg of the unscattered direction: it stands above the fall-off of the ring around it "
         "(0.25 to 0.75 deg), as a specular beam does (a polished sample's; or the scatter of a very narrow "
         "diffuser): if it is the beam, it is not scatter and W holds it: set it aside with --exclude-specular DEG"},
        // An ordinary glossy lobe, 55 % of its window's power within 0.25 deg, and no beam
        {"a glossy ABg lobe", fixture::AbgSamples(1.35e-6, 2.7e-8, 3.0, 10.0, 0.0, 1e-4, 0.019), ""},
        // Points to 0.004 only, short of the ring from 0.25 to 0.75 deg (0.0044 to 0.013)
        {"a narrow core without its ring",
         fixture::LobeSamples(fixture::GaussLobe{0.0, 0.0, 0.001, 0.001, 1.0}, 10.0, 0.0, false, 1e-4, 0.004),
         "lies within 0.25 deg of the unscattered direction: such a core is the specular beam of a polished sample, "
         "or the scatter of a very narrow diffuser, and the points on the ring around it (0.25 to 0.75 deg) are too "
         "few to tell which"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path dir = TestDirectory(), file = dir / "core.txt";
        fixture::WriteGonioText(file, 10.0, 0.0, c.samples, false);
        MeasuredOptions options;
        options.files = {file.string()};
        options.extend = "nearest";
        MadeSet set = MakeMeasuredSet(options);
        std::string all;
        for (const BinWarning& w : set.bins[2].warnings) all += w.kind + ": " + w.message + "\n";
        // Every case's core but the wings' alone holds more than half the window's power
        const Density& density = set.densities[2];
        EXPECT_EQ(PowerOfGridWithin(density, 0.25 * fixture::Degree) > 0.5 * WindowPowerOfGrid(density),
                  c.name != std::string("wings alone"));
        if (c.says.empty()) EXPECT_EQ(all.find("specular: "), std::string::npos) << all;
        else EXPECT_NE(all.find(c.says), std::string::npos) << all;
    }
}

namespace {

// A polished sample's file at 10 deg on a lattice of `spacing` in offsets to
// +-`reach` (by default 1.25e-4 to +-0.0155): scatter wings of BSDF `wings` (a
// function of x = |b - b0|) under a specular beam of reflectance `beam` in a
// Gaussian `beamSd` wide (by default 0.00025, 2.5 grid steps across its half
// maximum). `wingsPower` is the wings' own window power, by the trapezoid rule
// over the lattice's points in the window.
std::vector<fixture::LobeSample> SpecularFile(const std::function<double(double)>& wings, double beam,
                                              double* wingsPower, double beamSd = 2.5e-4, double spacing = 1.25e-4,
                                              double reach = 0.0155) {
    const double theta = 10.0;
    const fixture::GaussLobe peak{0.0, 0.0, beamSd, beamSd, beam / (2.0 * 3.14159265358979 * beamSd * beamSd)};
    std::vector<fixture::LobeSample> samples = fixture::LobeSamples(peak, theta, 0.0, false, spacing, reach);
    const double kx = -std::sin(theta * fixture::Degree);
    const int steps = static_cast<int>(std::round(reach / spacing)), side = 2 * steps + 1;
    const int edge = static_cast<int>(std::round(0.015 / spacing));
    *wingsPower = 0.0;
    for (std::size_t n = 0; n < samples.size(); ++n) {
        fixture::LobeSample& s = samples[n];
        double dx = std::sin(s.thetaDeg * fixture::Degree) * std::cos(s.phiDeg * fixture::Degree);
        double dy = std::sin(s.thetaDeg * fixture::Degree) * std::sin(s.phiDeg * fixture::Degree);
        double dz = std::cos(s.thetaDeg * fixture::Degree), bsdf = wings(std::hypot(dx - kx, dy));
        s.bsdf += bsdf;
        // The lattice's offsets, in LobeSamples' order
        int i = static_cast<int>(n) / side - steps, j = static_cast<int>(n) % side - steps;
        if (std::abs(i) > edge || std::abs(j) > edge) continue;
        double a = i * spacing, b = j * spacing, gamma = std::sqrt(1.0 - a * a - b * b);
        double weight = (std::abs(i) == edge ? 0.5 : 1.0) * (std::abs(j) == edge ? 0.5 : 1.0);
        *wingsPower += weight * bsdf * dz / gamma * spacing * spacing;
    }
    return samples;
}

// The share of one density's power that another places elsewhere: half the L1
// distance between the two, each normalised to its window power.
double ShapeDistance(const Density& a, const Density& b) {
    double wa = WindowPowerOfGrid(a), wb = WindowPowerOfGrid(b), sum = 0.0;
    for (std::size_t i = 0; i < a.values.size(); ++i) sum += std::fabs(a.values[i] / wa - b.values[i] / wb);
    double step = 2.0 * WindowHalfWidth / (Grid - 1);
    return 0.5 * sum * step * step;
}

}  // namespace

TEST(MeasuredSource, TheSpecularPeakIsSetAsideAndTheScatterUnderItBracketed) {
    // Wings peaking 1e4 below the beam of reflectance 0.9; set aside within 0.1 deg
    // (the beam is 1e-8 of its peak at 0.086 deg) and filled from the ring to 0.3 deg
    struct Case {
        const char* name;
        std::function<double(double)> wings;
        double excludeDeg;      // 0: none
        // The share of power the tables place elsewhere than the wings alone do, and their widths'
        // error: the power law overshoots what lies under the peak (by 2.3 % of the power, and
        // widths 1.2 % too narrow, for these wings)
        double shapeTolerance;
    };
    const double peak = 0.9 / (2.0 * 3.14159265358979 * 2.5e-4 * 2.5e-4) / 1e4;
    auto gaussian = [=](double x) { return peak * std::exp(-0.5 * x * x / (0.005 * 0.005)); };
    // ABg: A / (B + x^g), flat within its knee at 0.005, falling as x^-2 beyond
    auto abg = [=](double x) { return peak * 2.5e-5 / (2.5e-5 + x * x); };
    const std::vector<Case> cases = {
        {"Gaussian wings, as measured", gaussian, 0.0, 0.0},
        {"Gaussian wings, --exclude-specular 0.1", gaussian, 0.1, 0.03},
        {"ABg wings, as measured", abg, 0.0, 0.0},
        {"ABg wings, --exclude-specular 0.1", abg, 0.1, 0.03},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path dir = TestDirectory();
        double wingsPower = 0.0;
        fixture::WriteGonioText(dir / "polished.txt", 10.0, 0.0, SpecularFile(c.wings, 0.9, &wingsPower), false);
        fixture::WriteGonioText(dir / "wings.txt", 10.0, 0.0, SpecularFile(c.wings, 0.0, &wingsPower), false);
        MeasuredOptions options;
        options.files = {(dir / "polished.txt").string()};
        options.extend = "nearest";
        options.excludeSpecularDeg = c.excludeDeg;
        MadeSet set = MakeMeasuredSet(options);
        const BinRecord& b = set.bins[2];
        std::string all;
        for (const BinWarning& w : b.warnings) all += w.kind + ": " + w.message + "\n";
        ASSERT_TRUE(b.windowPower.has_value());
        if (c.excludeDeg == 0.0) {
            // The beam is taken for scatter, and said to be perhaps a beam
            EXPECT_GT(*b.windowPower, 0.85);
            EXPECT_NE(all.find("specular: "), std::string::npos) << all;
            EXPECT_NE(all.find("--exclude-specular DEG"), std::string::npos) << all;
            EXPECT_FALSE(b.figures.contains("window_power_range"));
            continue;
        }
        EXPECT_EQ(all.find("specular: "), std::string::npos) << all;
        EXPECT_NE(all.find("specular-fill: W = "), std::string::npos) << all;
        ASSERT_TRUE(b.figures.contains("window_power_range")) << b.figures.dump();
        double low = b.figures["window_power_range"][0], high = b.figures["window_power_range"][1];
        EXPECT_LE(low, wingsPower) << b.figures.dump();
        EXPECT_GE(high, wingsPower) << b.figures.dump();
        EXPECT_DOUBLE_EQ(high, *b.windowPower);
        // What was set aside is the beam, to 0.3 %
        EXPECT_NEAR(b.figures["specular_power"].get<double>(), 0.9, 0.003) << b.figures.dump();
        EXPECT_EQ(set.source["exclude_specular_deg"], c.excludeDeg);
        // The tables hold the wings' shape, and the measured power is theirs within the bracket's width
        options.files = {(dir / "wings.txt").string()};
        options.excludeSpecularDeg = 0.0;
        MadeSet truth = MakeMeasuredSet(options);
        EXPECT_LT(ShapeDistance(set.densities[2], truth.densities[2]), c.shapeTolerance)
            << "W " << *b.windowPower << " against the wings' " << wingsPower << "; " << b.figures.dump();
        LobeMoments got = MomentsOfDensity(set.densities[2]), want = MomentsOfDensity(truth.densities[2]);
        EXPECT_NEAR(got.sdAlpha, want.sdAlpha, c.shapeTolerance * want.sdAlpha);
        EXPECT_NEAR(got.sdBeta, want.sdBeta, c.shapeTolerance * want.sdBeta);
        EXPECT_NEAR(*b.measuredPower, *truth.bins[2].measuredPower, high - low);
    }
}

TEST(MeasuredSource, AConeNarrowerThanTheBeamIsRefused) {
    // A beam of reflectance 0.9 and 0.001 wide in offsets (reaching about 0.29 deg) over ABg
    // wings A = 1.4e-4, B = 1e-5, g = 2, sampled every 0.0005: a cone within the beam fills
    // from its flank, and must be refused; one just wider than the beam gives the wings' W
    auto abg = [](double x) { return 1.4e-4 / (1e-5 + x * x); };
    struct Case {
        double excludeDeg;
        bool refused;
    };
    fs::path dir = TestDirectory();
    double wingsPower = 0.0;
    fixture::WriteGonioText(dir / "polished.txt", 10.0, 0.0, SpecularFile(abg, 0.9, &wingsPower, 1e-3, 5e-4, 0.02),
                            false);
    for (const Case& c : {Case{0.1, true}, Case{0.15, true}, Case{0.2, true}, Case{0.35, false}}) {
        SCOPED_TRACE("--exclude-specular " + std::to_string(c.excludeDeg));
        MeasuredOptions options;
        options.files = {(dir / "polished.txt").string()};
        options.extend = "nearest";
        options.excludeSpecularDeg = c.excludeDeg;
        if (c.refused) {
            try {
                MakeMeasuredSet(options);
                ADD_FAILURE() << "a cone within the beam was filled";
            } catch (const std::runtime_error& e) {
                std::string message = e.what();
                EXPECT_NE(message.find("polished.txt"), std::string::npos) << message;
                EXPECT_NE(message.find("give a larger --exclude-specular"), std::string::npos) << message;
            }
            continue;
        }
        MadeSet set = MakeMeasuredSet(options);
        const BinRecord& b = set.bins[2];
        ASSERT_TRUE(b.windowPower.has_value());
        double low = b.figures["window_power_range"][0], high = b.figures["window_power_range"][1];
        EXPECT_LE(low, wingsPower * 1.02) << b.figures.dump();
        EXPECT_GE(high, wingsPower * 0.98) << b.figures.dump();
        EXPECT_GT(low, 0.0) << b.figures.dump();
        EXPECT_NEAR(b.figures["specular_power"].get<double>(), 0.9, 0.02) << b.figures.dump();
        // The fill's own core is no beam left over, and the table marks W as a bracket's upper end
        std::string all;
        for (const BinWarning& w : b.warnings) all += w.kind + ": " + w.message + "\n";
        EXPECT_EQ(all.find("specular: "), std::string::npos) << all;
        std::ostringstream table;
        PrintTableSet(table, set);
        EXPECT_NE(table.str().find("*: the upper end of a bracket on W"), std::string::npos) << table.str();
        char w[32];
        std::snprintf(w, sizeof w, "%.4g*", *b.windowPower);
        EXPECT_NE(table.str().find(w), std::string::npos) << table.str();
    }
}
