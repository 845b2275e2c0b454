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
    std::string out = " --out " + Path("out");
    struct Case {
        std::string arguments;
        int status;
        std::string message;
    } cases[] = {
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
        {"fit --measured " + Path("bare.psd") + " --model k-correlation", 2, "needs --wavelength"},
        {"fit --measured " + Path("bare.psd") + " --model abg --reflectance 0.5", 2, "--reflectance is for --model"},
        {"fit --measured " + Path("bare.psd") + " --model lambert", 2, "--model"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        ProbeRun run = Probe(c.arguments);
        EXPECT_EQ(run.status, c.status) << run.output;
        EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
        EXPECT_FALSE(fs::exists(dir / "out")) << "a refused run left files behind";
    }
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
}
