// table-set.json as the report reads it: every key may be missing, null or
// of the wrong type; text that is not JSON is named with its line and column.
#include <gtest/gtest.h>

#include "tools/probe/tableset/TableSetFacts.h"

using namespace probe;

TEST(TableSetFacts, ReadsWhatIsThereAndToleratesTheRest) {
    struct Case {
        const char* text;
        std::size_t bins;
        const char* source;
        std::optional<double> keptShare;  // of the first bin
        bool centre;                      // first bin's centre read
        std::size_t warnings;             // first bin's
    } cases[] = {
        {R"({"source": "gaussian", "bins": [{"id": 101, "angle_deg": 0, "kept_share": 0.99, "centre": [0.001, -0.002],
             "width": [0.003, 0.001], "warnings": ["clipped at the window"]}]})", 1, "gaussian", 0.99, true, 1},
        {R"({"bins": [{}, {"id": 201}]})", 2, "", std::nullopt, false, 0},
        {R"({"source": null, "bins": [{"kept_share": null, "centre": null, "warnings": null}]})", 1, "", std::nullopt, false, 0},
        {R"({"source": {"kind": "csv"}, "bins": [{"kept_share": "most", "centre": [1], "warnings": [3]}]})", 1,
         "{\n \"kind\": \"csv\"\n}", std::nullopt, false, 1},
        {R"({"bins": "none"})", 0, "", std::nullopt, false, 0},
        {R"({"bins": [7, {"id": -5}]})", 1, "", std::nullopt, false, 0},
        {R"({})", 0, "", std::nullopt, false, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.text);
        TableSetFacts f = ParseTableSetFacts(k.text, "table-set.json");
        EXPECT_EQ(f.error, "");
        EXPECT_EQ(f.source, k.source);
        ASSERT_EQ(f.bins.size(), k.bins);
        if (k.bins == 0) continue;
        EXPECT_EQ(f.bins[0].keptShare, k.keptShare);
        EXPECT_EQ(f.bins[0].moments.has_value(), k.centre);
        EXPECT_EQ(f.bins[0].warnings.size(), k.warnings);
    }

    // Warnings as 1.0.0 wrote them (strings) and as objects of a kind and a message, side by side
    TableSetFacts f = ParseTableSetFacts(
        R"({"bins": [{"warnings": ["clipped at the window", {"kind": "coverage", "message": "covers 90 %"},
                                   {"message": "no kind"}, {"kind": "odd"}]}]})",
        "table-set.json");
    ASSERT_EQ(f.bins.size(), 1u);
    ASSERT_EQ(f.bins[0].warnings.size(), 4u);
    EXPECT_EQ(f.bins[0].warnings[0].kind, "");
    EXPECT_EQ(f.bins[0].warnings[0].message, "clipped at the window");
    EXPECT_EQ(f.bins[0].warnings[1].kind, "coverage");
    EXPECT_EQ(f.bins[0].warnings[1].message, "covers 90 %");
    EXPECT_EQ(f.bins[0].warnings[2].message, "no kind");
    EXPECT_EQ(f.bins[0].warnings[3].message, R"({"kind":"odd"})");
}

TEST(TableSetFacts, NamesWhereTextIsNotAJsonObject) {
    auto nested = [](const std::string& key, std::size_t depth) {
        return "{\"" + key + "\": " + std::string(depth, '[') + std::string(depth, ']') + "}";
    };
    struct Case {
        std::string text;
        const char* message;
    } cases[] = {
        {"{\n  \"source\": \"x\",\n  oops\n}", "set/table-set.json:3:"},
        {nested("bins", 70000), "set/table-set.json: nested more than 64 deep"},
        {nested("source", 40000), "set/table-set.json: nested more than 64 deep"},
        {nested("source", 64), "set/table-set.json: nested more than 64 deep"},
        {"{\"source\": \"" + std::string((16 << 20) + 1, 'x') + "\"}", "set/table-set.json: longer than the 16 MB"},
        {"", "set/table-set.json:1:1: not JSON"},
        {"[1, 2]", "set/table-set.json: holds no JSON object"},
        {"{\"bins\": [", "set/table-set.json:1:"},
        {"{\"bins\": [{\"kept_share\": 1e99999}]}", "set/table-set.json: unreadable"},
        {"{\"source\": \"m\xe9sure\"}", "set/table-set.json:1:"},
    };
    for (const Case& k : cases) {
        TableSetFacts f = ParseTableSetFacts(k.text, "set/table-set.json");
        EXPECT_NE(f.error.find(k.message), std::string::npos) << k.text << "\n gave: " << f.error;
        EXPECT_TRUE(f.bins.empty());
    }
}

TEST(TableSetFacts, TextFromTheRecordIsBounded) {
    // A long source is cut, saying how much; 64 levels of nesting, the top object among them, are read
    std::string numbers = "[0";
    for (int i = 1; i < 20000; ++i) numbers += "," + std::to_string(i);
    struct Case {
        std::string text;
        std::size_t most;  // bytes of the source as shown
    } cases[] = {
        {"{\"source\": " + numbers + "]}", MaxRecordTextBytes + 40},
        {"{\"source\": \"" + std::string(100000, 'x') + "\"}", MaxRecordTextBytes + 40},
        {"{\"source\": " + std::string(63, '[') + std::string(63, ']') + "}", MaxRecordTextBytes},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.text.substr(0, 80));
        TableSetFacts f = ParseTableSetFacts(k.text, "table-set.json");
        EXPECT_EQ(f.error, "");
        EXPECT_LE(f.source.size(), k.most);
        EXPECT_FALSE(f.source.empty());
    }
}

TEST(TableSetFacts, ReadsBackEachBinAsItWasWritten) {
    // One bin of each shape a source makes: every figure, a relative one, a measured one with its
    // sampling and a figure of the source's own, one whose moments were never filled in
    MadeSet set = EmptySet();
    BinRecord& full = set.bins[0];
    full.windowPower = 0.012345678901234567, full.totalPower = 0.5, full.measuredPower = 1e-300, full.coverage = 0.93;
    full.keptShare = 1.0 / 3.0, full.totalPowerIsLowerBound = true;
    full.moments = LobeMoments{1e-4, -2.5e-3, 3.1e-3, 0.1 / 3.0};
    full.Warn("partial-coverage", "the points cover 93.0 % of the window; the rest is set to 0");
    full.Warn("noise", "ünïcode and \"quotes\"");
    BinRecord& relative = set.bins[1];
    relative.relative = true, relative.moments = LobeMoments{};
    relative.madeFrom = "blended from the files of 0 deg and 10 deg";
    BinRecord& measured = set.bins[2];
    measured.moments = LobeMoments{0.0, 0.0, 1e-3, 1e-3};
    measured.sampling = SamplingRecord{{1e-3, 2e-3}, {4e-3, 5e-3}, {0.01, -0.02}, 0.003, false, "abg"};
    measured.figures["total_integrated_scatter"] = 0.0042;
    measured.figures["smooth_surface_tis"] = nullptr;
    set.source = {{"kind", "csv"}};
    std::string text = TableSetJson(set);
    nlohmann::json written = nlohmann::json::parse(text);
    TableSetFacts facts = ParseTableSetFacts(text, "table-set.json");
    ASSERT_EQ(facts.error, "");
    ASSERT_EQ(facts.bins.size(), std::size_t(BinCount));
    for (int k = 0; k < BinCount; ++k)
        EXPECT_EQ(BinRecordJson(facts.bins[k]).dump(2), written["bins"][k].dump(2)) << "bin " << k;
    EXPECT_FALSE(facts.bins[3].moments.has_value());
    EXPECT_EQ(facts.bins[2].sampling->adequate, false);
    EXPECT_EQ(facts.bins[2].sampling->standIn, "abg");
    EXPECT_EQ(facts.bins[1].madeFrom, relative.madeFrom);

    // A set made by 1.1.0 has no stand_in in its sampling, which is read all the same
    nlohmann::json older = written;
    older["bins"][2]["sampling"].erase("stand_in");
    TableSetFacts old = ParseTableSetFacts(older.dump(), "table-set.json");
    ASSERT_EQ(old.bins.size(), std::size_t(BinCount));
    ASSERT_TRUE(old.bins[2].sampling.has_value());
    EXPECT_FALSE(old.bins[2].sampling->adequate);
    EXPECT_EQ(old.bins[2].sampling->standIn, "");
    EXPECT_DOUBLE_EQ(old.bins[2].sampling->powerError, 0.003);

    // The writer's additions, such as each bin's sha256, and keys a later version may add are kept on reading
    written["bins"][0]["sha256"] = std::string(64, 'a');
    written["bins"][0]["a_later_key"] = {1, 2};
    TableSetFacts more = ParseTableSetFacts(written.dump(), "table-set.json");
    ASSERT_EQ(more.bins.size(), std::size_t(BinCount));
    EXPECT_EQ(BinRecordJson(more.bins[0]), written["bins"][0]);
}
