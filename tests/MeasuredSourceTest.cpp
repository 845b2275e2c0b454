// Table sets from measured files the tests write from a known lobe: the
// lobe's centre and width come back in both layouts, for reflection and
// transmission, from DSF and BSDF values; bins between measured angles
// follow a lobe that moves and widens; every fault in a file is refused with
// its file and line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <sstream>

#include "tests/support/MeasuredFixture.h"
#include "tests/support/TableFixture.h"
#include "tests/support/TestFolder.h"
#include "tests/support/TraceOptions.h"
#include "tools/PluginLoader.h"
#include "tools/probe/system/Interrupts.h"
#include "tools/probe/trace/Trace.h"
#include "tools/probe/sources/measured/MeasuredImport.h"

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
    SCOPED_TRACE(testing::Message() << "bin " << bin.id);
    EXPECT_NEAR(bin.moments.centreAlpha, truth.centreAlpha, 0.02 * truth.sdAlpha);
    EXPECT_NEAR(bin.moments.centreBeta, truth.centreBeta, 0.02 * truth.sdBeta);
    EXPECT_NEAR(bin.moments.sdAlpha, truth.sdAlpha, 0.02 * truth.sdAlpha);
    EXPECT_NEAR(bin.moments.sdBeta, truth.sdBeta, 0.02 * truth.sdBeta);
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
            for (const BinRecord& b : set.bins) ExpectLobe(b, OffCentre.At(b.angleDeg));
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
        for (const BinRecord& b : set.bins) ExpectLobe(b, lobe.At(b.angleDeg));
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
    };
    std::string zeros, distant;
    for (int i = -2; i <= 2; ++i)
        for (int j = -2; j <= 2; ++j) {
            zeros += std::to_string(10 + 0.01 * i) + " " + std::to_string(180 + 0.05 * j) + " 0\n";
            distant += std::to_string(60 + i) + " " + std::to_string(90 + j) + " 1\n";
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
        {"unknown column", "VARS theta_i,phi_i,theta_s,phi_s,R,G,B\n", ":1", "no value column 'Y'; the file has: R, G, B", false, "Y"},
        {"too few columns", "VARS theta_i,phi_i,theta_s,BSDF\n", ":1", "needs theta_i, phi_i, theta_s, phi_s", false, ""},
        {"row too short", table + "0.17,0,2.9,3.1\n", ":3", "4 values, expected 5", false, ""},
        {"row count", "NUM_POINTS 4\nVARS theta_i,phi_i,theta_s,phi_s,BSDF\n0.17,0,2.9,3.1,1\n", ":1",
         "NUM_POINTS says 4 but the file has 1", false, ""},
        {"table angle out of range", table + "10,0,185,180,1\n", ":3", "outside 0..180", true, ""},
        {"no VARS", "SOURCE test\nFORMAT x\n", "", "no VARS line", false, ""},
        {"line over 1 MB", gonio + std::string(MaxLineBytes + 10, '1') + "\n", ":4", "longer than 1 MB", false, ""},
        {"both sides", gonio + "10 180 1\n170 180 1\n", "", "both reflection and transmission", false, ""},
    };
    fs::path dir = TestDirectory();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path file = dir / "sample.txt";
        std::ofstream(file, std::ios::trunc | std::ios::binary) << c.text;
        MeasuredOptions options;
        options.files = {file.string()};
        options.degrees = c.degrees, options.column = c.column;
        try {
            MakeMeasuredSet(options);
            ADD_FAILURE() << "accepted:\n" << c.text.substr(0, 300);
        } catch (const std::runtime_error& e) {
            std::string message = e.what();
            EXPECT_EQ(message.rfind(file.string() + c.where + ":", 0), 0u) << message;
            EXPECT_NE(message.find(c.says), std::string::npos) << message;
        }
    }
    // Only regular files are read
    MeasuredOptions folder;
    folder.files = {dir.string()};
    EXPECT_THROW(MakeMeasuredSet(folder), std::runtime_error);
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
        {"a blind spot on the lobe's centre",
         [&](const fixture::LobeSample&, double a, double b) {
             return std::hypot(a - lobe.centreAlpha, b - lobe.centreBeta) > 0.001;
         },
         0, {0.0}, "holds the lobe's centre"},
        {"half the window measured", [](const fixture::LobeSample&, double a, double) { return a > -0.005; }, 0, {0.0},
         "of the window"},
        {"noise below zero", all, 7, {0.0}, "negative values (instrument noise) were set to 0"},
        {"two azimuths", all, 0, {0.0, 90.0}, "measured at several azimuths (0, 90 deg)"},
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
        for (const BinWarning& w : set.bins[2].warnings) all += w.message + "\n";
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
