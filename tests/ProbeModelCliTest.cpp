// scatter-probe tables from models and surfaces, and scatter-probe fit, run as
// their users run them: what is refused and how, and a fit's tables against
// the model's own.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <string>

#include "tests/support/MeasuredFixture.h"
#include "tests/support/ProbeCli.h"

namespace {

std::string Bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// ABg data (A = 2e-3, B = 1e-4, g = 1.8 unless given) with 5 % log-normal noise, one file per
// incidence, the values headed by `unit` (BSDF; or DSF or a detector's [uA], which hold BSDF cos theta_s);
// the files' paths, quoted, each after a space
std::string WriteAbgFiles(const fs::path& dir, const std::string& stem, const std::vector<int>& thetas,
                          const std::string& unit = "BSDF", double b = 1e-4, double g = 1.8) {
    std::mt19937_64 random(7);
    std::normal_distribution<double> noise(0.0, 0.02);
    std::string files;
    for (int theta : thetas) {
        fs::path path = dir / (stem + std::to_string(theta) + ".txt");
        std::ofstream out(path);
        double u = std::sin(theta * fixture::Degree);
        int n = 0;
        std::ostringstream points;
        for (int t = 1; t < 86; t += 2)
            for (int p = 0; p < 360; p += 30, ++n) {
                double bx = std::sin(t * fixture::Degree) * std::cos(p * fixture::Degree) + u;
                double by = std::sin(t * fixture::Degree) * std::sin(p * fixture::Degree);
                double y = 2e-3 / (b + std::pow(std::hypot(bx, by), g)) * std::pow(10.0, noise(random));
                if (unit != "BSDF") y *= std::cos(t * fixture::Degree);
                points << t << " " << p << " " << y << "\n";
            }
        out << "#format: theta phi " << unit << "\n#intheta " << theta << "\n#inphi 0\n#datapoints_in_file: " << n
            << "\n" << points.str();
        files += " " + QuoteForShell(path.string());
    }
    return files;
}

// Points of a lobe that depends on x = |b - b0| alone, as a fit sees it: the values of each
// measurement, the x they were placed at, their BSDF as written.
struct RadialPoint {
    double x, y;
};
struct RadialFiles {
    std::string arguments;  // the files' paths, quoted, each after a space
    std::vector<RadialPoint> points;
};

std::vector<double> LogSpaced(double low, double high, int n) {
    std::vector<double> x;
    for (int i = 0; i < n; ++i) x.push_back(low * std::pow(high / low, i / (n - 1.0)));
    return x;
}

// One goniophotometer file (BSDF) per incidence in `thetas` of the lobe `bsdf`, sampled at each of `xs` along
// `azimuths` directions about the unscattered one, each value times 10^(logNoise N) plus additive N', N and N'
// standard normal from one generator seeded 11; directions within 2.6 deg of grazing are left out.
RadialFiles WriteRadialFiles(const fs::path& dir, const std::string& stem, const std::vector<int>& thetas,
                             const std::function<double(double)>& bsdf, const std::vector<double>& xs, int azimuths,
                             double logNoise, double additive = 0.0) {
    std::mt19937_64 random(11);
    std::normal_distribution<double> normal;
    RadialFiles files;
    for (int theta : thetas) {
        fs::path path = dir / (stem + std::to_string(theta) + ".txt");
        double u = std::sin(theta * fixture::Degree);
        std::ostringstream points;
        int n = 0;
        for (double x : xs)
            for (int a = 0; a < azimuths; ++a) {
                // The file's direction at x from the unscattered projection (-u, 0) along azimuth psi
                double psi = 360.0 * fixture::Degree * a / azimuths + 0.1;
                double bx = -u + x * std::cos(psi), by = x * std::sin(psi), r = std::hypot(bx, by);
                if (r >= 0.999) continue;
                double y = bsdf(x) * std::pow(10.0, logNoise * normal(random)) + additive * normal(random);
                char angles[80], value[40];
                std::snprintf(angles, sizeof angles, "%.15g %.15g", std::asin(r) / fixture::Degree,
                              std::atan2(by, bx) / fixture::Degree);
                std::snprintf(value, sizeof value, "%.9g", y);
                points << angles << " " << value << "\n", ++n;
                files.points.push_back({x, std::strtod(value, nullptr)});
            }
        std::ofstream(path) << "#format: theta phi BSDF\n#intheta " << theta << "\n#inphi 0\n#datapoints_in_file: " << n
                            << "\n" << points.str();
        files.arguments += " " + QuoteForShell(path.string());
    }
    return files;
}

double Parameter(const nlohmann::json& fit, const char* name) { return fit["parameters"][name]["value"].get<double>(); }

}  // namespace

TEST_F(ProbeCli, ModelSourcesRefuseWhatTheyCannotMake) {
    std::ofstream(dir / "bare.psd") << "0.1 1\n0.2 0.5\n";
    fs::create_directories(dir / "empty");
    std::ofstream(dir / "fit.json") << "{\"model\": \"abg\", \"parameters\": {\"A\": {\"value\": 1}}}";
    // Fits' JSON that tables --fit must refuse, each with the reason
    const std::string abg = "\"parameters\": {\"A\": {\"value\": 1}, \"B\": {\"value\": 1}, \"g\": {\"value\": 2";
    std::ofstream(dir / "negative.json") << "{\"model\": \"abg\", " << abg << ", \"standard_error\": -1}}}";
    std::ofstream(dir / "no-wavelength.json")
        << "{\"model\": \"k-correlation\", \"parameters\": {\"RA\": {\"value\": 1}, \"B\": {\"value\": 1}, "
           "\"C\": {\"value\": 3}}}";
    std::ofstream(dir / "deep.json") << "{\"model\": \"abg\", \"x\": " << std::string(20, '[') << std::string(20, ']') << "}";
    std::ofstream(dir / "profile.json") << "{\"model\": \"abg\", " << abg
                                        << "}}, \"profile\": {\"x\": [0.1, 0.2], \"curves\": [{\"angle_deg\": 0, "
                                           "\"data_bsdf\": [1], \"model_bsdf\": [1, 2]}]}}";
    std::string out = " --out " + Path("out");
    ExpectOutcomes({
        {"tables" + out + " --k-correlation 1e-3 20 3", 2, "--k-correlation needs --wavelength UM"},
        {"tables" + out + " --roughness 5 --wavelength 0.5", 2, "--roughness needs --correlation-length UM"},
        {"tables" + out + " --correlation-length 10 --wavelength 0.5", 2, "--correlation-length needs --roughness"},
        {"tables" + out + " --roughness 5 --correlation-length 10 --wavelength 0.5 --side transmission", 2,
         "(n - 1)^2, a different formula"},
        {"tables" + out + " --roughness 5 --correlation-length 10 --wavelength 0.5 --reflectance 1.5", 2,
         "--reflectance must be above 0 and at most 1"},
        {"tables" + out + " --roughness -5 --correlation-length 10 --wavelength 0.5", 2,
         "--roughness (the rms roughness, in nm) must be finite and positive"},
        {"tables" + out + " --harvey-shack 10 0.01 2", 2, "S (the slope of the wings) must be finite and negative"},
        {"tables" + out + " --harvey-shack 10 0.01 -2 --wavelength 0.5", 2, "--wavelength is for the surface"},
        {"tables" + out + " --harvey-shack 10 0.01 -2 --abg 1 1 1", 2, "cannot be given with"},
        // T = pi A ln 2 at 0 deg is 2.2e308, beyond the largest double
        {"tables" + out + " --abg 1e308 1 2", 1, "bin 101: the model's total power T exceeds the largest number"},
        {"tables" + out + " --psd " + Path("bare.psd") + " --wavelength 0.5", 1,
         "bare.psd:1: the first line must be '# psd 2d'"},
        {"tables" + out + " --fit " + Path("fit.json"), 1, "fit.json: no value of parameter B"},
        {"tables" + out + " --fit " + Path("negative.json"), 1, "negative.json: the standard error of g is negative"},
        {"tables" + out + " --fit " + Path("no-wavelength.json"), 1, "no-wavelength.json: no \"wavelength_um\""},
        {"tables" + out + " --fit " + Path("deep.json"), 1, "deep.json: nested more than 16 deep"},
        {"tables" + out + " --fit " + Path("profile.json"), 1,
         "profile.json: a profile curve's data_bsdf is not an array as long as x"},
        {"fit --measured " + Path("bare.psd") + " --model k-correlation", 2, "needs --wavelength"},
        {"fit --measured " + Path("bare.psd") + " --model abg --reflectance 0.5", 2, "--reflectance is for --model"},
        {"fit --measured " + Path("bare.psd") + " --model lambert", 2, "--model"},
        {"fit --measured " + Path("empty") + " --model abg", 2, "--measured: the folder"},
        {"fit --measured " + Path("nowhere") + " --model abg", 2, "nowhere"},
    });
}

TEST_F(ProbeCli, TablesOfAFitAreThoseOfTheModelWithTheFittedValues) {
    // ABg data at four incidences with 5 % noise; the fit's tables against --abg with its values
    std::string files = WriteAbgFiles(dir, "m", {0, 10, 20, 30});
    ProbeRun fit = Probe("fit --measured" + files + " --model abg --json " + Path("fit.json"));
    ASSERT_EQ(fit.status, 0) << fit.output;
    nlohmann::json j = nlohmann::json::parse(std::ifstream(dir / "fit.json"));
    EXPECT_NEAR(j["parameters"]["g"]["value"].get<double>(), 1.8, 0.05);
    char abg[200];
    std::snprintf(abg, sizeof abg, "%.17g %.17g %.17g", j["parameters"]["A"]["value"].get<double>(),
                  j["parameters"]["B"]["value"].get<double>(), j["parameters"]["g"]["value"].get<double>());
    ASSERT_EQ(Probe("tables --out " + Path("fitted") + " --fit " + Path("fit.json")).status, 0);
    ASSERT_EQ(Probe("tables --out " + Path("model") + " --abg " + abg).status, 0);
    for (int bin : {101, 201, 301, 401, 501}) {
        std::string name = "KTZ/MVT93627" + std::to_string(bin) + ".bin";
        EXPECT_EQ(Bytes(dir / "fitted" / name), Bytes(dir / "model" / name)) << name;
    }
    // The set's record keeps the fit, and its report shows the model, its errors, its figures and its profile
    nlohmann::json record = nlohmann::json::parse(std::ifstream(dir / "fitted" / "table-set.json"));
    const nlohmann::json& kept = record["source"]["fit"];
    EXPECT_EQ(kept["reduced_chi_square"], j["reduced_chi_square"]);
    EXPECT_EQ(kept["profile"], j["profile"]);
    EXPECT_EQ(kept["profile"]["curves"].size(), 4u);
    ProbeRun report = Probe("report " + Path("fitted") + " --rays 1000 --threads 2 --out " + Path("fitted.html"));
    ASSERT_EQ(report.status, 0) << report.output;
    std::string page = Bytes(dir / "fitted.html");
    std::size_t section = page.find("<h2 id=\"fit\">The fitted model</h2>");
    ASSERT_NE(section, std::string::npos);
    char robust[40];
    std::snprintf(robust, sizeof robust, "%.3g", j["parameters"]["g"]["robust_standard_error"].get<double>());
    for (const std::string& shown : {std::string("A / (B + x<sup>g</sup>)"), std::string(robust),
                                     std::string("reduced χ²"), std::string("jackknife over 4 measurements"),
                                     std::string("Measured BSDF against the fitted model"), std::string("BSDF (sr⁻¹)"),
                                     std::string("data at 30°")})
        EXPECT_NE(page.find(shown, section), std::string::npos) << shown;
}

TEST_F(ProbeCli, AFitSaysWhatItsFiguresCanAndCannotShow) {
    std::string four = WriteAbgFiles(dir, "m", {0, 10, 20, 30}), one = WriteAbgFiles(dir, "one", {10});
    std::string relative = WriteAbgFiles(dir, "ua", {0, 10, 20, 30}, "[uA]");
    // A knee far below the points (B = 1e-8): only A x^-g is seen, and B is free
    std::string kneeless = WriteAbgFiles(dir, "free", {0, 10, 20, 30}, "[uA]", 1e-8);
    // A Gaussian lobe with no floor: its constant C, which does not shape the lobe, is free
    std::string floorless = WriteRadialFiles(dir, "gauss", {0, 10, 20, 30},
                                             [](double x) { return 50.0 * std::exp(-x * x / (2 * 0.02 * 0.02)); },
                                             LogSpaced(1e-3, 0.1, 30), 12, 0.02).arguments;
    std::string dsf = WriteAbgFiles(dir, "dsf", {0, 10, 20, 30}, "DSF");
    // A knee beyond the points (B = 10, g = 2): the lobe is nearly flat, and A and B trade off
    std::string flat = WriteAbgFiles(dir, "flat", {0, 10, 20, 30}, "BSDF", 10.0, 2.0);
    // A folder stands for its files, as in tables --measured
    fs::create_directories(dir / "scans");
    WriteAbgFiles(dir, "scans/m", {0, 10, 20, 30});
    // A core 0.002 wide about the unscattered direction: most of its power within 0.25 deg, as a beam's
    fixture::GaussLobe beam{0.0, 0.0, 0.002, 0.002};
    fixture::WriteGonioText(dir / "beam.txt", 20.0, 0.0, fixture::LobeSamples(beam, 20.0, 0.0, false), false);
    struct Case {
        std::string arguments;
        int status;  // 1: refused, and no JSON written
        std::vector<std::string> said, notSaid;
        std::function<void(const nlohmann::json&)> check;
    };
    const std::string json = " --json " + Path("fit.json");
    const std::string misfit = "model does not describe the data";
    const std::string noRobust = "n/a (needs at least 2 measurements)";
    const std::string relativeScale = "the values are relative";
    for (const Case& c : std::vector<Case>{
             // The right model: the chi-square near 1 says nothing of a misfit, and there is no warning
             {four + " --model abg", 0, {"reduced chi^2", "near 1", "cannot show a poor model", "rms in decades"},
              {misfit, noRobust, relativeScale, "warning:"},
              [](const nlohmann::json& j) {
                  EXPECT_EQ(j["relative"], false);
                  EXPECT_TRUE(j["parameters"]["g"]["robust_standard_error"].is_number());
                  EXPECT_TRUE(j["warnings"].empty());
              }},
             // A Gaussian on ABg data: a large rms against the data, refused with what to try
             {four + " --model gaussian", 1,
              {"the gaussian model does not describe the data", "the residual rms against the data is",
               "--weights equal", "--accept-misfit"},
              {"fitted to"}, nullptr},
             // The same accepted: a small chi-square, and the misfit said in the terminal and the JSON
             {four + " --model gaussian --accept-misfit", 0,
              {"warning: accepted with --accept-misfit", misfit, "below 1", "cannot show a poor model"}, {"near 1"},
              [&](const nlohmann::json& j) {
                  EXPECT_NE(j["warnings"].dump().find(misfit), std::string::npos) << j["warnings"];
                  EXPECT_NE(j["misfit"].dump().find("the residual rms against the data"), std::string::npos) << j;
              }},
             {" " + Path("scans") + " --model abg", 0, {"fitted to", "jackknife over 4 measurements"}, {"warning:"},
              [](const nlohmann::json& j) {
                  ASSERT_EQ(j["files"].size(), 4u);
                  EXPECT_NE(j["files"][3]["path"].get<std::string>().find("m30.txt"), std::string::npos) << j["files"];
              }},
             // A beam fitted as scatter: said, with the way to set it aside
             // (the model's x runs across the beam's foreshortened spot: a misfit in its tails, accepted here)
             {" " + Path("beam.txt") + " --model gaussian --accept-misfit", 0,
              {"of the fitted power lies within 0.25 deg", "--exclude-specular DEG"}, {},
              [](const nlohmann::json& j) {
                  EXPECT_NE(j["warnings"].dump().find("--exclude-specular"), std::string::npos) << j["warnings"];
              }},
             // One measurement: the robust error clustered by it is degenerate, so none is given
             {one + " --model abg", 0, {noRobust}, {"sandwich clustered"},
              [](const nlohmann::json& j) {
                  for (const char* p : {"A", "B", "g"}) {
                      EXPECT_TRUE(j["parameters"][p]["robust_standard_error"].is_null()) << p;
                      EXPECT_GT(j["parameters"][p]["standard_error"].get<double>(), 0.0) << p;
                  }
                  EXPECT_TRUE(j["robust_method"].is_null());
              }},
             // A parameter shaping the lobe that the points leave free: refused, naming it and the way out
             {kneeless + " --model abg", 1,
              {"the data do not determine the abg lobe's shape: B = ", "which the points do not determine",
               "--fix B=VALUE"},
              {"fitted to"}, nullptr},
             // Held at a value known otherwise, the rest fitted: fixed, with no error, and said
             {kneeless + " --model abg --fix B=1e-8", 0,
              {"fixed (--fix)", "warning: B is held at 1e-08 by --fix", "correlation (- for a parameter held by --fix)"},
              {"not determined by these points", "knee"},
              [](const nlohmann::json& j) {
                  EXPECT_EQ(j["parameters"]["B"]["fixed"], true) << j["parameters"];
                  EXPECT_EQ(Parameter(j, "B"), 1e-8);
                  EXPECT_TRUE(j["parameters"]["B"]["standard_error"].is_null()) << j["parameters"];
                  EXPECT_TRUE(j["parameters"]["B"]["robust_standard_error"].is_null()) << j["parameters"];
                  EXPECT_EQ(j["parameters"]["g"]["fixed"], false) << j["parameters"];
                  EXPECT_NEAR(Parameter(j, "g"), 1.8, 0.02) << j["parameters"];
                  EXPECT_TRUE(j["correlation"][0][2].is_number()) << j["correlation"];
                  EXPECT_TRUE(j["correlation"][0][1].is_null()) << j["correlation"];
              }},
             // A parameter that does not shape the lobe left free: no error and no correlation, rather than
             // figures beyond 1
             {floorless + " --model gaussian", 0,
              {"warning: the parameters are not separately determined by these points: C changes",
               "correlation: none"},
              {"correlation:\n"},
              [](const nlohmann::json& j) {
                  EXPECT_TRUE(j["correlation"].is_null()) << j["correlation"];
                  EXPECT_TRUE(j["parameters"]["C"]["standard_error"].is_null()) << j["parameters"];
                  EXPECT_TRUE(j["parameters"]["C"]["robust_standard_error"].is_null()) << j["parameters"];
                  EXPECT_TRUE(j["parameters"]["s"]["standard_error"].is_number()) << j["parameters"];
              }},
             // Two parameters told apart only just: their correlation, within [-1, 1], is warned of
             {flat + " --model abg", 0, {"warning: the correlation of A and B is 0.99", "correlation:\n"},
              {"not separately determined"},
              [](const nlohmann::json& j) {
                  ASSERT_TRUE(j["correlation"].is_array()) << j["correlation"];
                  for (const nlohmann::json& row : j["correlation"])
                      for (const nlohmann::json& c : row) EXPECT_LE(std::fabs(c.get<double>()), 1.0) << row;
                  EXPECT_GT(std::fabs(j["correlation"][0][1].get<double>()), 0.999) << j["correlation"];
              }},
             // A detector's unit, or --units relative: the scale is not calibrated, and the fit says so
             {relative + " --model abg", 0, {relativeScale, "(relative: in the files' unknown unit)"}, {},
              [](const nlohmann::json& j) { EXPECT_EQ(j["relative"], true); }},
             {dsf + " --model abg --units relative", 0, {relativeScale}, {},
              [](const nlohmann::json& j) { EXPECT_EQ(j["relative"], true); }},
         }) {
        SCOPED_TRACE(c.arguments);
        fs::remove(dir / "fit.json");
        ProbeRun fit = Probe("fit --measured" + c.arguments + json);
        ASSERT_EQ(fit.status, c.status) << fit.output;
        for (const std::string& s : c.said) EXPECT_NE(fit.output.find(s), std::string::npos) << s << "\n" << fit.output;
        for (const std::string& s : c.notSaid) EXPECT_EQ(fit.output.find(s), std::string::npos) << s << "\n" << fit.output;
        if (c.status != 0) EXPECT_FALSE(fs::exists(dir / "fit.json"));
        else c.check(nlohmann::json::parse(std::ifstream(dir / "fit.json")));
    }
    // The tables of a relative fit: W and T unknown in every bin, with the reason
    ASSERT_EQ(Probe("tables --out " + Path("relative") + " --fit " + Path("fit.json")).status, 0);
    nlohmann::json record = nlohmann::json::parse(std::ifstream(dir / "relative" / "table-set.json"));
    ASSERT_FALSE(record["bins"].empty());
    for (const nlohmann::json& b : record["bins"]) {
        SCOPED_TRACE(b["id"].dump());
        EXPECT_EQ(b["relative"], true);
        EXPECT_TRUE(b["window_power"].is_null());
        EXPECT_TRUE(b["total_power"].is_null());
        EXPECT_NE(b["warnings"].dump().find("\"relative\""), std::string::npos) << b["warnings"];
    }
    // Its report says where A and the integrated scatter are shown that their scale is unknown
    ProbeRun report = Probe("report " + Path("relative") + " --rays 1000 --threads 2 --out " + Path("relative.html"));
    ASSERT_EQ(report.status, 0) << report.output;
    std::string page = Bytes(dir / "relative.html");
    std::size_t section = page.find("<h2 id=\"fit\">The fitted model</h2>");
    ASSERT_NE(section, std::string::npos);
    for (const std::string& shown : {std::string("The fit was made from relative values"),
                                     std::string("(relative: the files' unknown unit)"),
                                     std::string("total integrated scatter at 0°")})
        EXPECT_NE(page.find(shown, section), std::string::npos) << shown;
}

TEST_F(ProbeCli, ACtrlCDuringAFitStopsItSoonAndWritesNothing) {
    // One measurement of about 1.4 million points: reading it and fitting it each take a while, and
    // the run says as each begins, so that every signal lands in the step it is meant for
    fs::create_directories(dir / "big");
    fixture::GaussLobe lobe{0.002, -0.001, 0.002, 0.0015};
    fixture::WriteGonioText(dir / "big" / "a.txt", 20.0, 0.0, fixture::LobeSamples(lobe, 20.0, 0.0, false, 3.2e-5, 0.019),
                            true);
    struct Case {
        const char* signal;
        const char* shown;  // the line after which it is sent
    };
    for (const Case& c : {Case{"INT", "reading 1 measured file"}, Case{"TERM", "fitting gaussian"},
                          Case{"INT", "fitting gaussian"}}) {
        SCOPED_TRACE(std::string("SIG") + c.signal + " once the run shows '" + c.shown + "'");
        auto [status, millis] = RunAndSignalWhenShown(ProbeCommand() + " fit --model gaussian --measured " +
                                                          Path("big/a.txt") + " --json " + Path("fit.json") +
                                                          " --png " + Path("fit.png"),
                                                      Path("run.txt"), c.signal, c.shown);
        std::string said = Bytes(dir / "run.txt");
        ASSERT_EQ(status, 130) << said;
        EXPECT_NE(said.find("interrupted: the fit was stopped"), std::string::npos) << said;
        // Generous: the stop itself takes milliseconds, but the machine may be busy
        EXPECT_LT(millis, 3000) << said;
        EXPECT_FALSE(fs::exists(dir / "fit.json"));
        EXPECT_FALSE(fs::exists(dir / "fit.png"));
        for (const fs::directory_entry& e : fs::directory_iterator(dir))
            EXPECT_NE(e.path().filename().string()[0], '.') << "a scratch file left: " << e.path();
    }
}
