// SeedCorpus - writes the seeds of the fuzz targets whose inputs are raw
// bytes (ScatterDataFuzz, BinFileFuzz) or written by the tool itself
// (SwapJournalFuzz, FitJsonFuzz), each built here from what it means, so that
// no opaque binary is kept in the source tree.
//
// Usage: SeedCorpus DIR   writes DIR/scatter-data/*, DIR/bin-file/*, DIR/fit-json/* and DIR/swap-journal/*.
// The layouts are those described at the top of each target.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "tables/BinFileFormat.h"
#include "tables/BinStore.h"
#include "tools/probe/tableset/SwapJournal.h"

namespace fs = std::filesystem;

using Bytes = std::vector<std::uint8_t>;

static void Append(Bytes* bytes, double value) {
    std::uint8_t raw[sizeof value];
    std::memcpy(raw, &value, sizeof value);
    bytes->insert(bytes->end(), raw, raw + sizeof raw);
}

static void Append(Bytes* bytes, const std::string& text) { bytes->insert(bytes->end(), text.begin(), text.end()); }

// ScatterDataFuzz: the mode byte, then elements 4 to 9 (direction, normal), 16 (seed)
// and 51 (transmission), then the base directory's bytes.
static Bytes ScatterCall(std::uint8_t mode, const double (&elements)[8], const std::string& baseDirectory = "") {
    Bytes bytes{mode};
    for (double e : elements) Append(&bytes, e);
    Append(&bytes, baseDirectory);
    return bytes;
}

// BinFileFuzz, raw: the first byte (its value mod 5 is the bin's index), the file's length in 4-byte units, and the bytes repeated to fill it.
static Bytes RawBinFile(std::uint8_t first, std::size_t bytes, const Bytes& pattern) {
    std::size_t units = bytes / 4;
    Bytes input{first, static_cast<std::uint8_t>(units & 0xff), static_cast<std::uint8_t>(units >> 8)};
    input.insert(input.end(), pattern.begin(), pattern.end());
    return input;
}

static Bytes Doubles(std::initializer_list<double> values) {
    Bytes bytes;
    for (double v : values) Append(&bytes, v);
    return bytes;
}

struct Patch {
    std::uint16_t slot;
    double value;
};

// BinFileFuzz, patched: bit 7 set in the first byte (its value mod 5 the bin's index), then records of a value's index and its new value.
static Bytes PatchedBinFile(std::uint8_t first, std::initializer_list<Patch> patches) {
    Bytes input{static_cast<std::uint8_t>(0x80 | first)};
    for (const Patch& p : patches) {
        input.push_back(static_cast<std::uint8_t>(p.slot & 0xff));
        input.push_back(static_cast<std::uint8_t>(p.slot >> 8));
        Append(&input, p.value);
    }
    return input;
}

// FitJsonFuzz: a fit's JSON as `fit --json` writes it, with `parameters` (NAME, value,
// standard error, robust standard error) and what follows them (`"key": value, ...` or "")
static Bytes FitJson(const std::string& model, const std::vector<std::string>& parameters, const std::string& rest) {
    std::string text = "{\n  \"model\": \"" + model + "\",\n  \"parameters\": {";
    for (std::size_t i = 0; i < parameters.size(); ++i)
        text += std::string(i ? "," : "") + "\n    " + parameters[i];
    text += "\n  },\n  \"residual_rms_decades\": 0.051,\n  \"reduced_chi_square\": 1.03,\n"
            "  \"relative_noise\": 0.115,\n  \"noise_floor\": 0.0002,\n  \"robust_method\": \"jackknife over 5 "
            "measurements\",\n  \"points_used\": 480,\n  \"measurements\": 5" +
            (rest.empty() ? "" : ",\n  " + rest) + "\n}\n";
    return Bytes(text.begin(), text.end());
}

static std::string Parameter(const std::string& name, const std::string& value, const std::string& error,
                             const std::string& robust) {
    return "\"" + name + "\": {\"value\": " + value + ", \"standard_error\": " + error +
           ", \"robust_standard_error\": " + robust + ", \"jackknife_standard_error\": null}";
}

// SwapJournalFuzz: journals as a swap writes them, from the writer's own text
static std::vector<std::pair<std::string, std::string>> JournalSeeds() {
    using probe::JournalEntry;
    const std::string a(64, 'a'), b = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
    std::vector<JournalEntry> replaceAll, firstSet, lastTwo;
    for (const fs::path& item : probe::OwnedFiles()) {
        replaceAll.push_back({item, a, b});
        firstSet.push_back({item, "none", b});
    }
    firstSet.back().newSha = "none";  // a set written without a record
    lastTwo.assign(replaceAll.end() - 2, replaceAll.end());
    std::string full = probe::JournalText(replaceAll);
    return {{"replace-all", full},
            {"first-set", probe::JournalText(firstSet)},
            {"two-files", probe::JournalText(lastTwo)},
            {"header-only", probe::JournalText({})},
            {"cut-short", full.substr(0, full.size() / 2)},
            {"crlf", "scatter-probe swap journal 1\r\nreplace KTZ/MVT93627101.bin old none new " + b + "\r\n"}};
}

static bool Write(const fs::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: SeedCorpus DIR\n");
        return 2;
    }
    const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
    const std::size_t full = mvt::BinFileBytes;
    struct Seed {
        const char* name;
        Bytes bytes;
    } scatterData[] = {
        // mode bit 0: the direction from two angles; bit 1: the base directory from the input; bit 2: paths composed
        {"normal-incidence", ScatterCall(0, {0, 0, 1, 0, 0, 1, 1, 0.5})},
        {"oblique-raw", ScatterCall(0, {0.2, 0.1, std::sqrt(0.95), 0, 0, 1, -1, 1.5})},
        {"oblique-angles", ScatterCall(1, {0.7, 2, 0, 0, 0, 1, 12345, 0.3})},
        {"normal-against-ray", ScatterCall(1, {0.3, 1, 0, 0, 0, -1, 7, 0.5})},
        {"n-past-one", ScatterCall(0, {0, 0, 1.0000000000000002, 0, 0, 0.9999999, 9.2e18, 0})},
        {"not-a-number", ScatterCall(0, {nan, 0, 1, 0, 0, 1, nan, nan})},
        {"infinities", ScatterCall(0, {0, inf, 1, 0, 0, inf, inf, -inf})},
        {"missing-directory", ScatterCall(2, {0, 0, 1, 0, 0, 1, 3, 0.5}, std::string("/nonexistent/place") + '\0')},
        {"unterminated-directory", ScatterCall(6, {0, 0, 1, 0, 0, 1, 3, 0.5}, std::string(mvt::BaseDirectoryBytes, 'a'))},
    }, binFile[] = {
        // bin 301, every value 63.5 (the grid's middle), at the file's length
        {"full-length-centred", RawBinFile(2, full, Doubles({63.5}))},
        // bin 501, values 0 and 127 by turns, longer than the file needs
        {"longer-than-needed", RawBinFile(4, 240000, Doubles({0.0, 127.0}))},
        // bin 201, 10.0 and three stray bytes over and over, 4 bytes short of the file
        {"one-byte-short", [&] {
             Bytes pattern = Doubles({10.0});
             pattern.insert(pattern.end(), {1, 2, 3});
             return RawBinFile(1, full - 4, pattern);
         }()},
        // bin 201 (0x83 mod 5 is 1) of a valid set with a NaN, a huge value, a negative and one past the grid
        {"patched-bad-values", PatchedBinFile(3, {{5, nan}, {200, 1e300}, {13030, -7.0}, {16000, 128.5}})},
    };
    Seed fitJson[] = {
        {"abg", FitJson("abg", {Parameter("A", "0.002", "1e-05", "2e-05"), Parameter("B", "0.0001", "3e-06", "5e-06"),
                                Parameter("g", "1.8", "0.004", "0.01")},
                        "\"weights\": \"noise\", \"side\": \"reflection\", \"files\": [{\"path\": \"a.txt\", "
                        "\"sha256\": \"00\"}], \"profile\": {\"x\": [0.001, 0.01, 0.1], \"curves\": [{\"angle_deg\": 0, "
                        "\"data_bsdf\": [19.5, 8.1, null], \"model_bsdf\": [19.6, 8.0, null]}, {\"angle_deg\": 10, "
                        "\"data_bsdf\": [null, 7.9, 0.12], \"model_bsdf\": [null, 8.0, 0.13]}]}")},
        {"harvey-shack", FitJson("harvey-shack", {Parameter("P", "10", "0.2", "0.3"), Parameter("L", "0.01", "1e-4", "2e-4"),
                                                  Parameter("S", "-2.2", "0.01", "0.02")}, "")},
        {"gaussian-equal-weights",
         FitJson("gaussian", {Parameter("A", "50", "1", "2"), Parameter("s", "0.02", "1e-4", "2e-4"),
                              Parameter("C", "0.01", "0.001", "0.002")},
                 "\"weights\": \"equal\", \"relative_noise\": null, \"noise_floor\": null")},
        {"k-correlation", FitJson("k-correlation", {Parameter("A", "0.001", "1e-5", "2e-5"), Parameter("B", "20", "0.5", "1"),
                                                    Parameter("C", "3", "0.02", "0.04")},
                                  "\"wavelength_um\": 0.5, \"reflectance\": 0.9, \"roughness_nm\": 1.2")},
        {"k-correlation-without-reflectance",
         FitJson("k-correlation", {Parameter("RA", "0.0009", "1e-5", "2e-5"), Parameter("B", "20", "0.5", "1"),
                                   Parameter("C", "3", "0.02", "0.04")},
                 "\"wavelength_um\": 0.5, \"reflectance\": null")},
        {"negative-error-huge-number",
         FitJson("abg", {Parameter("A", "1e400", "-1", "2"), Parameter("B", "-0", "1", "1"), Parameter("g", "2", "0", "0")},
                 "")},
        {"nested", [] {
             std::string text = "{\"model\": \"abg\", \"parameters\": " + std::string(40, '[') + std::string(40, ']') + "}";
             return Bytes(text.begin(), text.end());
         }()},
    };
    fs::path dir = argv[1];
    bool written = true;
    fs::create_directories(dir / "scatter-data");
    fs::create_directories(dir / "bin-file");
    for (const Seed& s : scatterData) written = Write(dir / "scatter-data" / s.name, s.bytes) && written;
    for (const Seed& s : binFile) written = Write(dir / "bin-file" / s.name, s.bytes) && written;
    fs::create_directories(dir / "fit-json");
    for (const Seed& s : fitJson) written = Write(dir / "fit-json" / s.name, s.bytes) && written;
    fs::create_directories(dir / "swap-journal");
    for (const auto& [name, text] : JournalSeeds())
        written = Write(dir / "swap-journal" / name, Bytes(text.begin(), text.end())) && written;
    if (!written) std::fprintf(stderr, "SeedCorpus: cannot write the seeds below %s\n", dir.string().c_str());
    return written ? 0 : 1;
}
