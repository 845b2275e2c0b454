/*
 * Checks the loading of bin files into a BinStore, the composing of their paths, and the selection
 * of one bin through WorkingTables. The fixture writes a complete table set into a test folder
 * before each of its tests, with numbers that reveal their own bin and position, so a misplaced
 * value shows up as a wrong number. Tests then lengthen or spoil a single file and load again. The
 * path and selection tests need no files and work on buffers and an unloaded store.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/support/TableFixture.h"
#include "tests/support/TestFolder.h"
#include "tables/BinStore.h"
#include "tables/WorkingTables.h"

using namespace mvt;
namespace fs = std::filesystem;

// A bin whose every value tells its bin index and position in the file.
static fixture::BinValues NumberedBin(int index) {
    fixture::BinValues values(BinFileValues);
    // Whole numbers of this size are exact in a double, so tests can compare them without
    // tolerance: value 7 of bin index 2 is 2000007.
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = index * 1e6 + static_cast<double>(i);
    return values;
}

// The base directory text as the host hands it over: 400 bytes.
struct BaseDirectory {
    explicit BaseDirectory(const std::string& text) {
        std::memset(bytes, 0, sizeof bytes);
        // Shorter text is followed by zeros and so is terminated. Text of 400 bytes or more fills
        // the buffer and leaves no terminator, which the path test relies on.
        std::memcpy(bytes, text.data(), std::min(text.size(), sizeof bytes));
    }
    char bytes[BaseDirectoryBytes];
};

class BinStoreTest : public testing::Test {
protected:
    void SetUp() override {
        dir = fixture::TestFolder("");
        fixture::WriteTableSet(dir, NumberedBin);
    }
    fs::path BinPath(int id) const { return dir / "KTZ" / fixture::BinFileName(id); }
    // The temporary BaseDirectory lives until the call returns, so the pointer to its bytes stays
    // valid throughout the load.
    bool Load() { return LoadBinStore(store.get(), BaseDirectory(dir.string()).bytes); }

    fs::path dir;
    std::unique_ptr<BinStore> store = std::make_unique<BinStore>();
};

TEST_F(BinStoreTest, LoadsEveryFieldOfEveryBin) {
    ASSERT_TRUE(Load());
    for (int k = 0; k < BinCount; ++k) {
        SCOPED_TRACE(testing::Message() << "bin index " << k);
        const BinTables& bin = store->bin[k];
        double base = k * 1e6;
        EXPECT_EQ(bin.block[0].marginal[0], base);
        EXPECT_EQ(bin.block[0].marginal[100], base + 100);
        EXPECT_EQ(bin.block[0].scalar, base + 101);
        EXPECT_EQ(bin.block[0].conditional[0], base + 102);
        // An entry from the middle of the table: a transposed load would leave the first and last
        // entries in place but move this one.
        EXPECT_EQ(bin.block[0].conditional[3 * Levels + 7], base + 102 + 3 * Levels + 7);
        EXPECT_EQ(bin.block[1].marginal[0], base + BlockValues);
        EXPECT_EQ(bin.block[1].scalar, base + BlockValues + 101);
        EXPECT_EQ(bin.block[1].conditional[ConditionalEntries - 1], base + BinFileValues - 1);
    }
}

TEST_F(BinStoreTest, BytesPastTheDataAreIgnored) {
    // Replaces the file of bin index 2 with a longer one. The last value must still be found at
    // its usual place, so the data is counted from the start of the file and not from its end.
    fixture::WriteBinFile(BinPath(301), NumberedBin(2), BinFileBytes + 4096);
    ASSERT_TRUE(Load());
    EXPECT_EQ(store->bin[2].block[1].conditional[ConditionalEntries - 1], 2e6 + BinFileValues - 1);
}

// The short files stop at different points: before any value, inside the second block, and one
// byte before the end. A folder needs its own case because some systems let it be opened and fail
// only when it is read.
TEST_F(BinStoreTest, UnreadableSetsFail) {
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> spoil;
    } cases[] = {
        {"a missing file", [](const fs::path& p) { fs::remove(p); }},
        {"a file one byte short", [](const fs::path& p) { fixture::WriteBinFile(p, NumberedBin(4), BinFileBytes - 1); }},
        {"an empty file", [](const fs::path& p) { fixture::WriteBinFile(p, {}, 0); }},
        {"a short second block", [](const fs::path& p) { fixture::WriteBinFile(p, NumberedBin(4), 150000); }},
        {"a folder in place of the file", [](const fs::path& p) { fs::remove(p); fs::create_directory(p); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts again from a whole set, since the previous case may have left a damaged file or a
        // folder behind. Only bin 501 is then spoiled, so a failed load can be blamed on that file
        // alone.
        fs::remove_all(dir / "KTZ");
        fixture::WriteTableSet(dir, NumberedBin);
        c.spoil(BinPath(501));
        EXPECT_FALSE(Load());
    }
}

TEST(BinPath, ComposesTheFileNameAndRefusesUnusableDirectories) {
    const std::string part = std::string(BinFilePart);
    struct Case {
        const char* what;
        std::string base;
        int id;
        bool ok;
    } cases[] = {
        {"empty", "", 101, true},
        {"plain", "/data/host", 301, true},
        {"longest that fits", std::string(MaxBaseDirectoryLength, 'a'), 501, true},
        {"one too long", std::string(MaxBaseDirectoryLength + 1, 'a'), 101, false},
        {"the whole buffer", std::string(399, 'a'), 101, false},
        {"unterminated", std::string(BaseDirectoryBytes, 'a'), 101, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BaseDirectory base(c.base);
        char path[PathBytes];
        // Filled with a non-zero byte so that the terminator must come from ComposeBinPath. A
        // refusal must also leave an empty string, not the old contents.
        std::memset(path, 'x', sizeof path);
        ASSERT_EQ(ComposeBinPath(path, base.bytes, c.id), c.ok);
        std::string expected = c.ok ? c.base + part + std::to_string(c.id) + ".bin" : "";
        EXPECT_EQ(std::string(path), expected);
    }
    // Pins the limit itself, because the rows above are built from the constant and would follow
    // it if it changed.
    EXPECT_EQ(MaxBaseDirectoryLength, 379u);
}

// The steps share one WorkingTables and depend on their order: a refused id is checked against the
// bin held by the step before. 102 lies between the first and last ids, so a range check alone
// would let it through; it fails because its index does not lead back to 102.
TEST(WorkingTables, SelectionRepointsOnlyOnAChangeOfBin) {
    auto store = std::make_unique<BinStore>();
    WorkingTables tables = {nullptr, 0};
    struct Step {
        int id;
        bool accepted;
        int heldIndex;  // -1: nothing held yet
    } steps[] = {
        {0, false, -1},    // names no bin, though it matches the empty start
        {101, true, 0},    // the first selection takes effect, even for 101
        {101, true, 0},
        {201, true, 1},
        {101, true, 0},
        {501, true, 4},
        {601, false, 4},   // no such bin: the held one stays
        {100, false, 4},
        {102, false, 4},
        {-399, false, 4},
        {301, true, 2},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(testing::Message() << "id " << s.id);
        EXPECT_EQ(SelectWorkingTables(&tables, *store, s.id), s.accepted);
        if (s.heldIndex < 0) {
            EXPECT_EQ(tables.bin, nullptr);
        } else {
            EXPECT_EQ(tables.bin, &store->bin[s.heldIndex]);
            // Turns the index back into its id: index 4 gives 100 * 5 + 1 = 501.
            EXPECT_EQ(tables.cachedBinId, 100 * (s.heldIndex + 1) + 1);
        }
    }
}
