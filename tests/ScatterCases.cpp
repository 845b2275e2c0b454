// scatter-cases: runs one fixed table of scatter calls through the module,
// loaded by file name from beside this program as the host loads it, and
// writes what came back, so that two builds of the module can be compared.
//
//   scatter-cases tables DIR            write the fixture table set below DIR
//   scatter-cases run BASEDIR OUT       run the table, write results to OUT
//   scatter-cases compare A B TOL       compare two results files
//
// `run` also checks each call: the expected return code, a unit direction
// on a success, and elements 10 and 12. Exit status 0 means all held.
// `compare` allows no difference above TOL except on the lines marked as a
// documented bin-threshold case, which it reports without failing.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/ScatterEvent.h"
#include "tests/support/TableFixture.h"
#include "tools/probe/system/PluginLoader.h"

struct Call {
    double incidenceDeg, azimuthDeg, seed, normalZ, transmission;
    // A direction given as it stands, in place of the angles, when `given` is set
    bool given = false;
    double l = 0, m = 0, n = 0;
    // A documented difference between platforms: the math libraries' last
    // bits put this draw on the other side of a bin threshold
    bool thresholdCase = false;
};

static std::vector<Call> CaseTable() {
    std::vector<Call> calls;
    const double angles[] = {0, 0.0005, 1, 2.5, 4.9, 5, 7.5, 10, 12.5, 15, 17.5, 19.99, 20, 20.5, 45};
    const double azimuths[] = {0, 33, 90, 200, -75};
    const double seeds[] = {1, 12345, 4294967295.0, -1.0, 3.9e9, 2.5, 987654321};
    for (double angle : angles)
        for (double azimuth : azimuths)
            for (double seed : seeds) calls.push_back({angle, azimuth, seed, 1.0, 0.7});
    // Refused by the normal, a normal along -z, clamped transmissions
    for (double normalZ : {0.5, -1.0, 0.99999995, -0.99999989})
        for (double seed : seeds) calls.push_back({3.0, 10.0, seed, normalZ, 1.5});
    // acos(n) here differs by one unit in the last place between glibc and
    // msvcrt.dll, and this seed's draw sits exactly at the bin threshold
    Call threshold{0, 0, 19662, 1.0, 0.7, true, 0.3387922452842412, 0.0, 0.9408612089650963, true};
    calls.push_back(threshold);
    return calls;
}

static int Run(const std::string& baseDirectory, const std::string& outPath) {
    probe::Plugin plugin;
    std::string error;
    // Load by file name, as the host does, from the program's own folder
    std::string module = probe::ExecutableDirectory() + "/" + probe::PluginFileName;
#ifdef _WIN32
    module = probe::PluginFileName;
#endif
    if (!probe::LoadPlugin(module, &plugin, &error)) {
        std::cerr << error << "\n";
        return 2;
    }
    std::ofstream out(outPath);
    int faults = 0;
    for (const Call& c : CaseTable()) {
        fixture::ScatterEvent e(baseDirectory, c.incidenceDeg, c.azimuthDeg, c.seed);
        if (c.given) e.SetDirection(c.l, c.m, c.n);
        e.SetNormal(0.0, 0.0, c.normalZ);
        e.data[51] = c.transmission;
        int result = plugin.scatter(e.data);
        bool served = c.incidenceDeg <= 20.0 && c.normalZ > 0.9999999 - 1e-9;
        double norm = e.data[4] * e.data[4] + e.data[5] * e.data[5] + e.data[6] * e.data[6];
        double transmission = c.transmission > 1.0 ? 1.0 : c.transmission;
        if (result != (served ? 0 : -1) || (result == 0 && std::fabs(norm - 1.0) > 1e-12) ||
            e.data[10] != 1.0 || e.data[12] != transmission) {
            std::cerr << "unexpected result " << result << " at " << c.incidenceDeg << " degrees, seed "
                      << c.seed << ", normal z " << c.normalZ << "\n";
            ++faults;
        }
        char line[160];
        std::snprintf(line, sizeof line, "%d %.17g %.17g %.17g%s\n", result, e.data[4], e.data[5], e.data[6],
                      c.thresholdCase ? " threshold" : "");
        out << line;
    }
    probe::UnloadPlugin(&plugin);
    std::cout << CaseTable().size() << " calls, " << faults << " unexpected\n";
    return faults == 0 ? 0 : 1;
}

static int Compare(const std::string& a, const std::string& b, double tolerance) {
    std::ifstream inA(a), inB(b);
    std::string lineA, lineB;
    int line = 0, faults = 0, expected = 0;
    double worst = 0.0;
    while (std::getline(inA, lineA)) {
        ++line;
        if (!std::getline(inB, lineB)) {
            std::cerr << b << " ends at line " << line << "\n";
            return 1;
        }
        std::istringstream sa(lineA), sb(lineB);
        int ra, rb;
        double va[3], vb[3];
        sa >> ra >> va[0] >> va[1] >> va[2];
        sb >> rb >> vb[0] >> vb[1] >> vb[2];
        bool same = ra == rb;
        double largest = 0.0;
        for (int i = 0; i < 3; ++i) {
            double d = std::fabs(va[i] - vb[i]);
            largest = std::fmax(largest, d);
            same = same && d <= tolerance;
        }
        std::string tagA, tagB;
        sa >> tagA;
        sb >> tagB;
        if (!same && (tagA == "threshold" || tagB == "threshold")) {
            // A documented difference: reported, not counted
            std::cout << "line " << line << " (documented bin-threshold case): " << lineA << " | " << lineB << "\n";
            ++expected;
        } else {
            worst = std::fmax(worst, largest);
            if (!same) {
                std::cerr << "line " << line << ": " << lineA << " | " << lineB << "\n";
                ++faults;
            }
        }
    }
    if (std::getline(inB, lineB)) {
        std::cerr << a << " ends at line " << line << "\n";
        return 1;
    }
    std::cout << line << " calls compared, " << faults << " differ; largest difference " << worst
              << " (documented bin-threshold cases apart: " << expected << " differed as documented)\n";
    return line > 0 && faults == 0 ? 0 : 1;
}

int main(int argc, char** argv) {
    std::string command = argc > 1 ? argv[1] : "";
    if (command == "tables" && argc == 3) {
        fixture::WriteTableSet(argv[2], fixture::SkewedBin);
        return 0;
    }
    if (command == "run" && argc == 4) return Run(argv[2], argv[3]);
    if (command == "compare" && argc == 5) return Compare(argv[2], argv[3], std::atof(argv[4]));
    std::cerr << "usage: scatter-cases tables DIR | run BASEDIR OUT | compare A B TOLERANCE\n";
    return 2;
}
