// scatter-probe tables from models and surfaces, and scatter-probe fit, run as
// their users run them: what is refused and how, and a fit's tables against
// the model's own.
#include <gtest/gtest.h>

#include <fstream>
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

}  // namespace

TEST_F(ProbeCli, ModelSourcesRefuseWhatTheyCannotMake) {
    std::ofstream(dir / "bare.psd") << "0.1 1\n0.2 0.5\n";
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
    });
}

TEST_F(ProbeCli, TablesOfAFitAreThoseOfTheModelWithTheFittedValues) {
    // ABg data at four incidences with 5 % noise; the fit's tables against --abg with its values
    std::mt19937_64 random(7);
    std::normal_distribution<double> noise(0.0, 0.02);
    std::string files;
    for (int theta : {0, 10, 20, 30}) {
        fs::path path = dir / ("m" + std::to_string(theta) + ".txt");
        std::ofstream out(path);
        double u = std::sin(theta * fixture::Degree);
        int n = 0;
        std::ostringstream points;
        for (int t = 1; t < 86; t += 2)
            for (int p = 0; p < 360; p += 30, ++n) {
                double bx = std::sin(t * fixture::Degree) * std::cos(p * fixture::Degree) + u;
                double by = std::sin(t * fixture::Degree) * std::sin(p * fixture::Degree);
                double y = 2e-3 / (1e-4 + std::pow(std::hypot(bx, by), 1.8)) * std::pow(10.0, noise(random));
                points << t << " " << p << " " << y << "\n";
            }
        out << "#format: theta phi BSDF\n#intheta " << theta << "\n#inphi 0\n#datapoints_in_file: " << n << "\n"
            << points.str();
        files += " " + Path(path.filename().string());
    }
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
