// scatter-digest: one number that changes if any result of the module does.
//
//   scatter-digest [MODULE]
//
// Writes two fixture table sets in the build tree (bench-work/, removed at
// the end; smooth tables,
// and tables with entries at and beyond the grid's edges), runs 2 000 000
// calls on each through a fresh load of the module (angles 0 to 21.5 degrees,
// varied azimuths and seeds, every 97th call with a normal against the ray)
// and prints an FNV-1a digest of every return code and direction, bit for
// bit. Run it before and after a change that must not alter results.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "tests/support/ScatterEvent.h"
#include "tests/support/Folders.h"
#include "tests/support/TableFixture.h"
#include "tools/probe/system/PluginLoader.h"

namespace fs = std::filesystem;

// Tables with every seventh entry moved onto or past the grid's edges.
static fixture::BinValues EdgeBin(int index) {
    fixture::BinValues values = fixture::SkewedBin(index);
    for (std::size_t i = 0; i < values.size(); i += 7) values[i] = i % 3 == 0 ? 127.0 : i % 3 == 1 ? -0.75 : 127.5 + index;
    return values;
}

int main(int argc, char** argv) {
    std::string module = argc > 1 ? argv[1] : probe::ExecutableDirectory() + "/" + probe::PluginFileName;
    // Say what is wanted, rather than fail on a module that is not there
    std::error_code error;
    if (argc > 2 || !fs::is_regular_file(module, error)) {
        std::fprintf(stderr, "usage: scatter-digest [MODULE]\n"
                             "  prints a digest of 4 000 000 results of MODULE (default: the module beside this "
                             "program)\n%s", argc > 2 || module.rfind("-", 0) == 0 ? "" : (module + ": no such file\n").c_str());
        return 2;
    }
    struct Set {
        const char* name;
        fixture::BinValues (*make)(int);
    } sets[] = {{"smooth", fixture::SkewedBin}, {"edges", EdgeBin}};
    ScratchFolder scratch("scatter-digest");
    for (const Set& set : sets) {
        fs::path base = scratch.path / set.name;
        fixture::WriteTableSet(base, set.make);
        // A private copy of the module, so that it loads this set
        fs::path copy = scratch.path / (std::string("module-") + set.name + fs::path(module).extension().string());
        fs::copy_file(module, copy, fs::copy_options::overwrite_existing);
        probe::Plugin plugin;
        std::string error;
        if (!probe::LoadPlugin(copy.string(), &plugin, &error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
        std::uint64_t digest = 1469598103934665603ull;
        long long served = 0;
        for (long long i = 0; i < 2000000; ++i) {
            fixture::ScatterEvent event(base.string(), (i % 2150) / 100.0, (i * 7919 % 3600) / 10.0,
                                        i * 2654435761.0 + 17.0);
            if (i % 97 == 0) event.SetNormal(0.0, 0.0, -1.0);
            int result = plugin.scatter(event.data);
            served += result == 0;
            const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&event.data[4]);
            for (int k = 0; k < 24; ++k) digest = (digest ^ bytes[k]) * 1099511628211ull;
            digest = (digest ^ static_cast<unsigned>(result)) * 1099511628211ull;
        }
        std::printf("%-7s %016llx  (%lld of 2000000 served)\n", set.name, static_cast<unsigned long long>(digest), served);
        probe::UnloadPlugin(&plugin);
    }
    return 0;
}
