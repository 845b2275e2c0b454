// scatter-probe tables from models and surfaces, and scatter-probe fit, run as
// their users run them: what is refused and how, and a fit's tables against
// the model's own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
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
    // A fitted scale no passive surface has: T = 2.17 at 0 deg
    std::ofstream(dir / "bright.json")
        << "{\"model\": \"abg\", \"parameters\": {\"A\": {\"value\": 0.05, \"standard_error\": 1e-4}, "
           "\"B\": {\"value\": 1e-6, \"standard_error\": 1e-8}, \"g\": {\"value\": 2, \"standard_error\": 0.01}}}";
    // A measured lobe of W = 5 (2 pi peak sdAlpha sdBeta)
    fixture::GaussLobe bright{0.0, 0.0, 0.002, 0.002, 5.0 / (2 * 3.14159265358979 * 4e-6)};
    fixture::WriteGonioText(dir / "bright.txt", 10.0, 0.0, fixture::LobeSamples(bright, 10.0, 0.0, false), false);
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
        // A W or T above 1 by more than a calibration's 2 %, from each source, with what most likely made it
        {"tables" + out + " --abg 0.05 1e-6 2", 1, "bin 101: the total power T = 2.17"},
        {"tables" + out + " --abg 0.05 1e-6 2", 1, "the model's scale is too large for the surface"},
        {"tables" + out + " --harvey-shack 1000 0.01 -2", 1, "no table set was written: the model's scale"},
        {"tables" + out + " --k-correlation 1e4 20 3 --wavelength 0.5", 1, "bin 101: the window power W = "},
        {"tables" + out + " --fit " + Path("bright.json"), 1,
         "the fitted model most likely does not describe its points"},
        {"tables" + out + " --extend nearest --measured " + Path("bright.txt"), 1,
         "the values are likely not in the units read"},
        {"tables" + out + " --extend nearest --measured " + Path("bright.txt"), 1, "bin 301: the window power W = 5"},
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
                                     std::string("data at 30°"),
                                     std::string("95 % interval (Student's t 3.182 on 3 degrees of freedom)"),
                                     std::string("% of it from beyond the measured x")})
        EXPECT_NE(page.find(shown, section), std::string::npos) << shown;
    // The page's title and the verdict name the model and its values in words, not the fit's JSON
    char named[200];
    std::snprintf(named, sizeof named, "ABg fit A = %.4g, B = %.4g, g = %.4g (fit.json)",
                  j["parameters"]["A"]["value"].get<double>(), j["parameters"]["B"]["value"].get<double>(),
                  j["parameters"]["g"]["value"].get<double>());
    EXPECT_NE(page.find("<title>Scatter tables report: " + std::string(named)), std::string::npos)
        << page.substr(0, 400);
    EXPECT_NE(report.output.find("Verdict on " + dir.string() + "/fitted (" + named + ")"), std::string::npos)
        << report.output;
    EXPECT_EQ(page.find("report: {"), std::string::npos);
}

TEST_F(ProbeCli, AFitSaysWhatItsFiguresCanAndCannotShow) {
    std::string four = WriteAbgFiles(dir, "m", {0, 10, 20, 30}), one = WriteAbgFiles(dir, "one", {10});
    std::string two = WriteAbgFiles(dir, "two", {0, 20});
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
             // Its 95 % intervals from the robust errors, with Student's t on 3 degrees of freedom; the
             // median the fit in logarithms gives, and the bias were the noise Gaussian
             {four + " --model abg", 0, {"reduced chi^2", "near 1", "cannot show a poor model", "rms in decades",
                                      "95 % intervals: Student's t 3.182 on 3 degrees of freedom times the robust",
                                      "gives the median BSDF", "low by about r^2 / 2 = 0.1"},
              {misfit, noRobust, relativeScale, "warning:"},
              [](const nlohmann::json& j) {
                  EXPECT_EQ(j["relative"], false);
                  EXPECT_TRUE(j["parameters"]["g"]["robust_standard_error"].is_number());
                  EXPECT_TRUE(j["warnings"].empty());
                  EXPECT_EQ(j["degrees_of_freedom"], 3);
                  EXPECT_EQ(j["interval_standard_errors"], "robust");
                  double g = j["parameters"]["g"]["value"], s = j["parameters"]["g"]["robust_standard_error"];
                  const nlohmann::json& interval = j["parameters"]["g"]["interval_95"];
                  // On the logarithmic scale: g exp(-+t s / g)
                  EXPECT_NEAR(interval[0].get<double>(), g * std::exp(-3.182446 * s / g), 1e-6 * g) << interval;
                  EXPECT_NEAR(interval[1].get<double>(), g * std::exp(3.182446 * s / g), 1e-6 * g) << interval;
                  double r = j["relative_noise"];
                  EXPECT_DOUBLE_EQ(j["gaussian_noise_scale_bias"].get<double>(), -r * r / 2);
              }},
             // Two measurements: t on 1 degree of freedom is 12.7, and the intervals barely bound a parameter
             {two + " --model abg", 0,
              {"warning: from two measurements the 95 % intervals span +-12.7 robust standard"},
              {},
              [](const nlohmann::json& j) {
                  EXPECT_EQ(j["degrees_of_freedom"], 1);
                  EXPECT_NEAR(j["t_quantile_95"].get<double>(), 12.706, 1e-3);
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
              {"fixed (--fix)", "warning: B is held at 1e-08 by --fix",
               "correlation (- for a parameter held by --fix)"},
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

namespace {

// The rms in decades of the points about `model` over those above three times `floor`, NaN where none is, and the
// share of the points at or below it: the fit's residual rms against the data, worked out from the points written
std::pair<double, double> RmsAboveFloor(const std::vector<RadialPoint>& points,
                                        const std::function<double(double)>& model, double floor) {
    double squares = 0.0;
    std::size_t above = 0;
    for (const RadialPoint& p : points)
        if (p.y > 3.0 * floor && p.y > 0.0) {
            double e = std::log10(p.y) - std::log10(model(p.x));
            squares += e * e, ++above;
        }
    return {above > 0 ? std::sqrt(squares / above) : NAN, 1.0 - static_cast<double>(above) / points.size()};
}

// The BSDF of a fitted Harvey-Shack or Gaussian model, from its JSON
std::function<double(double)> ModelOf(const nlohmann::json& fit) {
    if (fit["model"] == "gaussian") {
        double a = Parameter(fit, "A"), s = Parameter(fit, "s"), c = Parameter(fit, "C");
        return [=](double x) { return a * std::exp(-x * x / (2 * s * s)) + c; };
    }
    double p = Parameter(fit, "P"), l = Parameter(fit, "L"), s = Parameter(fit, "S");
    return [=](double x) { return p * std::pow(1.0 + (x / l) * (x / l), s / 2.0); };
}

double MedianOf(std::vector<double> v) {
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return v[v.size() / 2];
}

}  // namespace

TEST_F(ProbeCli, AFitIsJudgedAgainstTheDataAsMeasured) {
    // A paint's table: a diffuse level of 0.0084 per sr and a gloss peak of 30 per sr, 2 deg wide, sparsely
    // sampled, which Harvey-Shack cannot follow: the large residuals at the peak put the noise floor above the data
    RadialFiles paint = WriteRadialFiles(
        dir, "paint", {8}, [](double x) { return 0.0084 * (1.0 + 0.3 * x) + 30.0 * std::exp(-x * x / (2 * 1e-4)); },
        {0.002, 0.01, 0.03, 0.05, 0.1, 0.15, 0.2, 0.25, 0.3, 0.35, 0.4, 0.45, 0.5, 0.55, 0.6, 0.65, 0.7, 0.75, 0.8,
         0.85, 0.9, 0.95, 1.0, 1.05, 1.1, 1.15, 1.2, 1.25, 1.3, 1.35, 1.4, 1.45},
        2, 0.01);
    // A digitised curve with power-law wings, 58 per sr at its peak, which no Gaussian describes
    RadialFiles wings = WriteRadialFiles(
        dir, "wings", {0}, [](double x) { return 58.0 * std::pow(1.0 + (x / 0.004) * (x / 0.004), -1.3); },
        LogSpaced(1e-4, 0.9, 40), 1, 0.03);
    // Harvey-Shack's own lobe (P = 10, L = 0.01, S = -2.2) over an additive noise of 3e-3 per sr, which the
    // wings beyond x = 0.3 fall below: a floor rightly above part of the data
    RadialFiles additive = WriteRadialFiles(
        dir, "additive", {0, 10, 20, 30}, [](double x) { return 10.0 * std::pow(1.0 + (x / 0.01) * (x / 0.01), -1.1); },
        LogSpaced(1e-3, 0.6, 20), 12, 0.02, 3e-3);
    struct Case {
        const char* name;
        std::string arguments;
        int status;  // 1: refused, and no JSON written
        std::vector<std::string> said, notSaid;
        const std::vector<RadialPoint>* points;
        std::function<void(const nlohmann::json&)> check;
    };
    const std::string floorAbove = "lies above the median";
    const std::vector<Case> cases = {
        {"harvey-shack to the paint: the floor above the data, refused", paint.arguments + " --model harvey-shack", 1,
         {"the harvey-shack model does not describe the data: the noise floor", floorAbove, "--weights equal",
          "--accept-misfit", "nothing was written"},
         {"fitted to"}, nullptr, nullptr},
        {"the same with equal weights: its rms over the lit points, refused", paint.arguments +
         " --model harvey-shack --weights equal", 1,
         {"the residual rms against the data is", "over the lit points", "another --model"},
         {"--weights equal", floorAbove}, nullptr, nullptr},
        {"the same accepted: the flat lobe it fits leaves L free, and that is refused still",
         paint.arguments + " --model harvey-shack --accept-misfit", 1,
         {"the data do not determine the harvey-shack lobe's shape: L = ", "--fix L=VALUE"}, {}, nullptr, nullptr},
        {"the paint with a Gaussian and its floor C: described", paint.arguments + " --model gaussian", 0,
         {"fitted to"}, {"warning:"}, &paint.points,
         [&](const nlohmann::json& j) {
             EXPECT_TRUE(j["misfit"].empty()) << j["misfit"];
             EXPECT_NEAR(Parameter(j, "C"), 0.0084 * 1.3, 0.003) << j["parameters"];
             std::vector<double> values;
             for (const RadialPoint& p : paint.points) values.push_back(p.y);
             EXPECT_LT(j["noise_floor"].get<double>(), MedianOf(values)) << j["noise_floor"];
         }},
        {"a Gaussian to a curve with power-law wings, refused", wings.arguments + " --model gaussian", 1,
         {"the gaussian model does not describe the data", "the residual rms against the data is"}, {"fitted to"},
         nullptr, nullptr},
        {"the same accepted: written with the reservation, its rms against the data",
         wings.arguments + " --model gaussian --accept-misfit", 0,
         {"warning: accepted with --accept-misfit: the gaussian model does not describe the data"}, {},
         &wings.points,
         [](const nlohmann::json& j) {
             EXPECT_GT(j["residual_rms_decades"].get<double>(), 0.2) << j["residual_rms_decades"];
             EXPECT_NE(j["misfit"].dump().find("the residual rms against the data"), std::string::npos) << j["misfit"];
         }},
        {"harvey-shack to its own lobe over an additive floor: no misfit", additive.arguments + " --model harvey-shack",
         0, {"fitted to", "of the points above 3 times the noise floor"}, {"warning:"}, &additive.points,
         [](const nlohmann::json& j) {
             EXPECT_TRUE(j["misfit"].empty()) << j["misfit"];
             EXPECT_GT(j["share_near_floor"].get<double>(), 0.05) << j["share_near_floor"];
             EXPECT_LT(j["share_near_floor"].get<double>(), 0.5) << j["share_near_floor"];
             EXPECT_NEAR(j["noise_floor"].get<double>(), 3e-3, 1e-3) << j["noise_floor"];
             EXPECT_NEAR(Parameter(j, "P"), 10.0, 0.3) << j["parameters"];
             EXPECT_NEAR(Parameter(j, "L"), 0.01, 3e-4) << j["parameters"];
             EXPECT_NEAR(Parameter(j, "S"), -2.2, 0.03) << j["parameters"];
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(dir / "fit.json");
        ProbeRun fit = Probe("fit --measured" + c.arguments + " --json " + Path("fit.json"));
        ASSERT_EQ(fit.status, c.status) << fit.output;
        for (const std::string& s : c.said) EXPECT_NE(fit.output.find(s), std::string::npos) << s << "\n" << fit.output;
        for (const std::string& s : c.notSaid)
            EXPECT_EQ(fit.output.find(s), std::string::npos) << s << "\n" << fit.output;
        if (c.status != 0) {
            EXPECT_FALSE(fs::exists(dir / "fit.json"));
            continue;
        }
        nlohmann::json j = nlohmann::json::parse(std::ifstream(dir / "fit.json"));
        c.check(j);
        // The rms and the share of the points it leaves out, against the points as written (to 1e-6: their x
        // comes back from the file's angles)
        auto [rms, share] = RmsAboveFloor(*c.points, ModelOf(j), j["noise_floor"].get<double>());
        if (std::isnan(rms)) EXPECT_TRUE(j["residual_rms_decades"].is_null()) << j["residual_rms_decades"];
        else EXPECT_NEAR(j["residual_rms_decades"].get<double>(), rms, 1e-6 * rms) << j["residual_rms_decades"];
        EXPECT_NEAR(j["share_near_floor"].get<double>(), share, 1e-12);
        fs::copy_file(dir / "fit.json", dir / (std::string(c.status == 0 && j["misfit"].empty() ? "sound" : "misfit") +
                                                 ".json"), fs::copy_options::overwrite_existing);
    }
    // The tables of the accepted misfit say so, in every bin and on the page
    ProbeRun tables = Probe("tables --out " + Path("accepted") + " --fit " + Path("misfit.json"));
    ASSERT_EQ(tables.status, 0) << tables.output;
    EXPECT_NE(tables.output.find("warning: the fit warned: accepted with --accept-misfit"), std::string::npos)
        << tables.output;
    EXPECT_NE(tables.output.find("warning: fit-misfit on bins 101, 201, 301, 401, 501: W and T are those of a "
                                 "gaussian fit that does not describe its data, accepted with --accept-misfit "
                                 "when it was fitted"),
              std::string::npos)
        << tables.output;
    ProbeRun report = Probe("report " + Path("accepted") + " --rays 1000 --threads 2 --out " + Path("accepted.html"));
    ASSERT_EQ(report.status, 0) << report.output;
    std::string page = Bytes(dir / "accepted.html");
    EXPECT_NE(page.find("The fit warned: accepted with --accept-misfit"), std::string::npos);
    EXPECT_NE(page.find("against the data over the "), std::string::npos);
}

TEST_F(ProbeCli, ALobeParameterThePointsLeaveFreeIsRefusedUnlessHeld) {
    // ABg scatter with its knee at x = 1.4e-4 (A = 3.36e-3, B = 1e-8, g = 2.07) under a specular beam 0.17 deg
    // wide; --exclude-specular 0.8 sets the beam aside, and with it every point that sees B
    RadialFiles specular = WriteRadialFiles(
        dir, "specular", {10, 20, 30},
        [](double x) { return 3.36e-3 / (1e-8 + std::pow(x, 2.07)) + 200.0 * std::exp(-x * x / (2 * 9e-6)); },
        LogSpaced(1e-4, 0.8, 40), 12, 0.02);
    std::string fit = "fit --measured" + specular.arguments + " --model abg --exclude-specular 0.8";
    ProbeRun refused = Probe(fit + " --json " + Path("fit.json"));
    EXPECT_EQ(refused.status, 1) << refused.output;
    for (const std::string& s : {std::string("the data do not determine the abg lobe's shape: B = "),
                                 std::string("which the points do not determine"), std::string("--fix B=VALUE")})
        EXPECT_NE(refused.output.find(s), std::string::npos) << s << "\n" << refused.output;
    EXPECT_FALSE(fs::exists(dir / "fit.json"));
    // B held at its value: A and g fitted, B reported as fixed with no error
    ProbeRun held = Probe(fit + " --fix B=1e-8 --json " + Path("fit.json"));
    ASSERT_EQ(held.status, 0) << held.output;
    EXPECT_NE(held.output.find("B            1e-08  fixed (--fix)"), std::string::npos) << held.output;
    nlohmann::json j = nlohmann::json::parse(std::ifstream(dir / "fit.json"));
    EXPECT_NEAR(Parameter(j, "A"), 3.36e-3, 0.02 * 3.36e-3) << j["parameters"];
    EXPECT_NEAR(Parameter(j, "g"), 2.07, 0.01) << j["parameters"];
    EXPECT_EQ(j["parameters"]["B"]["fixed"], true);
    EXPECT_TRUE(j["parameters"]["B"]["standard_error"].is_null());
    // Its tables say in every bin that W and T rest on the value held, and the page shows it as fixed
    ProbeRun tables = Probe("tables --out " + Path("held") + " --fit " + Path("fit.json"));
    ASSERT_EQ(tables.status, 0) << tables.output;
    nlohmann::json record = nlohmann::json::parse(std::ifstream(dir / "held" / "table-set.json"));
    for (const nlohmann::json& b : record["bins"])
        EXPECT_NE(b["warnings"].dump().find("\"kind\":\"fixed-parameter\",\"message\":\"W and T rest on B = 1e-08"),
                  std::string::npos)
            << b["warnings"];
    ASSERT_EQ(Probe("report " + Path("held") + " --rays 1000 --threads 2 --out " + Path("held.html")).status, 0);
    EXPECT_NE(Bytes(dir / "held.html").find("fixed (--fix)"), std::string::npos);
    // What --fix refuses, before any file is read
    std::string files = " --measured" + specular.arguments;
    ExpectOutcomes({
        {"fit" + files + " --model abg --fix Q=1", 2, "--fix Q=1: the abg model has no parameter Q; its parameters "
                                                      "are A, B and g"},
        {"fit" + files + " --model abg --fix B", 2, "--fix B: give NAME=VALUE"},
        {"fit" + files + " --model abg --fix B=lots", 2, "\"lots\" is not a number"},
        {"fit" + files + " --model abg --fix B=-1e-8", 2, "-1e-08 cannot hold B: the abg model's B is above 0"},
        {"fit" + files + " --model harvey-shack --fix S=2", 2, "the harvey-shack model's S is below 0"},
        {"fit" + files + " --model abg --fix B=1e-8 --fix B=2e-8", 2, "--fix B is given twice"},
        {"fit" + files + " --model abg --fix A=1 --fix B=1 --fix g=2", 2, "leave at least one to fit"},
        {"fit" + files + " --model k-correlation --wavelength 0.5 --reflectance 0.9 --fix RA=1", 2,
         "its parameters are A, B and C"},
    });
}

TEST_F(ProbeCli, TablesOfAFitJudgeItsJsonByWhatItHolds) {
    // Fits' JSON as fit wrote it before fits were judged against the data (no "misfit", no "share_near_floor"),
    // each changed in one figure from a sound ABg fit
    struct Case {
        const char* name;
        std::string parameters, figures;  // JSON members
        std::string options;
        int status;
        std::vector<std::string> said, notSaid;
    };
    const std::string sound = "\"A\": {\"value\": 3.36e-3, \"standard_error\": 1e-5}, \"B\": {\"value\": 4.3e-6, "
                              "\"standard_error\": 1e-7}, \"g\": {\"value\": 2.07, \"standard_error\": 0.01}";
    const std::string profile = "\"profile\": {\"x\": [0.01, 0.1], \"curves\": [{\"angle_deg\": 10, \"data_bsdf\": "
                                "[0.0084, 0.0081], \"model_bsdf\": [0.0084, 0.0081]}]}";
    const std::string tis = "\"total_integrated_scatter\": [{\"angle_deg\": 10, \"value\": 0.157}]";
    const std::string noise = "\"weights\": \"noise\", \"relative_noise\": 0.05, \"residual_rms_decades\": 0.06";
    const std::string warned =
        "\"warnings\": [\"the correlation of A and B is 0.9991: the data do not tell them apart\"]";
    const std::string rmsUnjudged = "tables --fit could not judge the residual rms against the data";
    const std::string refused = "no table set was written";
    const std::vector<Case> cases = {
        {"sound, its warning printed, what it cannot show said", sound,
         noise + ", \"noise_floor\": 1e-4, " + tis + ", " + profile + ", " + warned, "", 0,
         {"warning: the fit warned: the correlation of A and B is 0.9991", rmsUnjudged},
         {"could not judge the noise floor", "fit-misfit"}},
        {"no profile: its floor cannot be judged", sound, noise + ", \"noise_floor\": 1e-4, " + tis, "", 0,
         {"could not judge the noise floor against the data (the JSON has no profile of the data)"}, {}},
        {"B left free by the points", "\"A\": {\"value\": 3.36e-3, \"standard_error\": 1e-5}, \"B\": {\"value\": "
         "5.6e-309, \"standard_error\": null}, \"g\": {\"value\": 2.07, \"standard_error\": 0.01}",
         noise + ", " + tis, "", 1, {"B = 5.6e-309 is not determined by the fit's points", refused, "--fix"}, {}},
        {"g with a relative error of 500 %",
         "\"A\": {\"value\": 3.36e-3, \"standard_error\": 1e-5}, \"B\": {\"value\": 4.3e-6, \"standard_error\": "
         "1e-7}, \"g\": {\"value\": 0.01, \"standard_error\": 0.05}",
         noise + ", " + tis, "", 1, {"g = 0.01 has a relative standard error of 500 %", refused}, {}},
        {"a total integrated scatter far above 1", sound,
         noise + ", \"total_integrated_scatter\": [{\"angle_deg\": 10, \"value\": 1.3e13}]", "", 1,
         {"the total integrated scatter at 10 deg is 1.3e+13, above 1", refused}, {}},
        {"a floor above its profile's data", sound, noise + ", \"noise_floor\": 0.847, " + tis + ", " + profile, "", 1,
         {"the noise floor 0.847 per sr lies above the median 0.0084 per sr of its profile's data", refused,
          "--accept-misfit"}, {}},
        {"the same accepted", sound, noise + ", \"noise_floor\": 0.847, " + tis + ", " + profile, " --accept-misfit",
         0, {"warning: fit-misfit on bins 101, 201, 301, 401, 501", "accepted with --accept-misfit by tables --fit"},
         {}},
        {"a relative noise above 1", sound,
         "\"weights\": \"noise\", \"relative_noise\": 1.7, \"noise_floor\": 1e-4, " + tis + ", " + profile, "", 1,
         {"the relative noise 1.7 is above 1", refused}, {}},
        {"equal weights: its rms is against the data, and judged", sound,
         "\"weights\": \"equal\", \"residual_rms_decades\": 0.68, " + tis, "", 1,
         {"the residual rms is 0.68 decades, above 0.2", refused}, {rmsUnjudged}},
        {"a parameter held by --fix is no fault", "\"A\": {\"value\": 3.36e-3, \"standard_error\": 1e-5}, \"B\": "
         "{\"value\": 1e-8, \"fixed\": true, \"standard_error\": null}, \"g\": {\"value\": 2.07, "
         "\"standard_error\": 0.01}",
         "\"weights\": \"equal\", \"residual_rms_decades\": 0.02, " + tis + ", \"misfit\": []", "", 0,
         {"warning: fixed-parameter on bins 101, 201, 301, 401, 501: W and T rest on B = 1e-08"},
         {"could not judge"}},
    };
    for (std::size_t k = 0; k < cases.size(); ++k) {
        const Case& c = cases[k];
        SCOPED_TRACE(c.name);
        std::string name = "older" + std::to_string(k);
        std::ofstream(dir / (name + ".json"))
            << "{\"model\": \"abg\", \"parameters\": {" << c.parameters << "}, " << c.figures << "}";
        ProbeRun run = Probe("tables --out " + Path(name) + " --fit " + Path(name + ".json") + c.options);
        EXPECT_EQ(run.status, c.status) << run.output;
        for (const std::string& s : c.said) EXPECT_NE(run.output.find(s), std::string::npos) << s << "\n" << run.output;
        for (const std::string& s : c.notSaid)
            EXPECT_EQ(run.output.find(s), std::string::npos) << s << "\n" << run.output;
        EXPECT_EQ(fs::exists(dir / name / "table-set.json"), c.status == 0);
    }
    // The page of the sound one shows the warning its fit recorded, and what its rms was taken over
    ASSERT_EQ(Probe("report " + Path("older0") + " --rays 1000 --threads 2 --out " + Path("older0.html")).status, 0);
    std::string page = Bytes(dir / "older0.html");
    EXPECT_NE(page.find("The fit warned: the correlation of A and B is 0.9991"), std::string::npos);
    EXPECT_NE(page.find("over the values held at the noise floor"), std::string::npos);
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
