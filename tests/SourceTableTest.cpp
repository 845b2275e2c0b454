// The record's source on the page: a row per quantity with its unit, files
// as a table of their own, plain text as itself.
#include <gtest/gtest.h>

#include <string>

#include "tools/probe/report/SourceTable.h"

using namespace probe;

// Runs SourceTable over recorded sources held as JSON objects, plain text and an empty string, and
// searches the returned HTML for fragments. Each case lists markup that must appear and text that
// must not, so raw JSON keys or brackets left on the page fail as surely as a missing row. Plain
// text must come back escaped and, like the empty record, without a table.
TEST(SourceTable, ShowsEachQuantityWithItsUnit) {
    struct Case {
        const char* name;
        std::string recorded;
        std::vector<std::string> present, absent;
    } cases[] = {
        {"gaussian", R"({"centre_alpha": -0.002, "kind": "gaussian", "widen": 1.6})",
         {"<th>kind</th><td>gaussian</td>", "<th>centre α at 0°</th><td class=\"n\">\u22120.002</td><td>direction cosine</td>",
          "<td>ratio</td>"},
         {"{", "centre_alpha"}},
        {"measured files", R"({"kind": "measured", "files": [{"path": "a b.txt", "sha256": "ab12", "incidence_deg": [[0, 0], [10, 0]]},
                                {"path": "c.txt", "layout": "grid"}], "measured_angles_deg": [0, 10], "extend": null,
                                "resolution_deg": null})",
         {"<th>incidence angles measured</th><td>0, 10</td><td>°</td>", "<th>extension with --extend</th><td>none</td>",
          "<th>instrument resolution given with --resolution</th><td>none</td><td></td>",
          "<th>path</th><th>incidence θ, φ (°)</th><th>SHA-256</th><th>layout</th>", "<td><code>a b.txt</code></td>",
          "<td>0, 0; 10, 0</td>", "<td>—</td>"},
         {"\"path\"", "[["}},
        {"plain text", "a gaussian lobe <made by hand>", {"a gaussian lobe &lt;made by hand&gt;"}, {"<table"}},
        {"nothing", "", {"not recorded"}, {"<table"}},
    };
    for (const Case& k : cases) {
        std::string html = SourceTable(k.recorded);
        // The trace carries the whole page, so it is set after the call; a fragment that fails can
        // then be looked up in the HTML it was missing from.
        SCOPED_TRACE(testing::Message() << k.name << ":\n" << html);
        for (const std::string& s : k.present) EXPECT_NE(html.find(s), std::string::npos) << s;
        for (const std::string& s : k.absent) EXPECT_EQ(html.find(s), std::string::npos) << s;
    }
}
