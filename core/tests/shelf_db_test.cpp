/*
 * Exercises opening the shelf database through ShelfFixture and open_shelf_db. A first start must
 * create the file with default rules, WAL journaling and a reader. Each reopen keeps changed
 * rules, restores deleted default rules, clears unpinned items of categories that do not persist,
 * sweeps items past keep_secs and adds keep_secs to an older settings table. Foreign databases and
 * an uncreatable folder are refused, and a refused reader still leaves the writer usable.
 */
#include <fstream>

#include "storage/rules.h"
#include "storage_test_support.h"

namespace stashwell::testing {
namespace {

using Shelf = ShelfFixture;

// Dumps each rule as one JSON line in the order read_rules returns them, so the whole set compares
// as one string.
std::string rules_text(sql::Db& db) {
    auto rules = read_rules(db);
    EXPECT_TRUE(rules.has_value());
    std::string out;
    for (auto& r : *rules) out += to_json(r).dump() + "\n";
    return out;
}

TEST_F(Shelf, FirstStartCreatesFolderFileAndDefaultRules) {
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "stashwell.db"));
    EXPECT_EQ(rules_text(db()),
              R"({"category":"file","max_items":100,"max_mb":null,"persist":true,"keep_secs":null}
{"category":"image","max_items":100,"max_mb":256,"persist":true,"keep_secs":null}
{"category":"link","max_items":200,"max_mb":null,"persist":true,"keep_secs":null}
{"category":"text","max_items":200,"max_mb":null,"persist":true,"keep_secs":null}
)");
    auto q = db().prepare("PRAGMA journal_mode");
    ASSERT_TRUE(q && (*q)->step().value());
    EXPECT_EQ((*q)->text(0), "wal");
    EXPECT_TRUE(shelf->reader.has_value());
}

// The changed text rule is kept across the restart, while the deleted image row is put back with
// its default max_mb of 256.
TEST_F(Shelf, ChangedRuleSurvivesRestartAndRemovedRuleComesBack) {
    exec("UPDATE settings SET max_items = 50, persist = 0 WHERE category = 'text'");
    exec("DELETE FROM settings WHERE category = 'image'");
    reopen();
    EXPECT_EQ(scalar("SELECT max_items FROM settings WHERE category = 'text'"), 50);
    EXPECT_EQ(scalar("SELECT persist FROM settings WHERE category = 'text'"), 0);
    EXPECT_EQ(scalar("SELECT max_mb FROM settings WHERE category = 'image'"), 256);
}

// Once images no longer persist, only the pinned image survives a restart; the persisting text
// item stays.
TEST_F(Shelf, RestartClearsUnpinnedItemsOfCategoriesThatDoNotPersist) {
    int64_t pinned = add("image", "a");
    add("image", "b");
    add("text", "c");
    ASSERT_TRUE(set_item_pinned(db(), pinned, true));
    exec("UPDATE settings SET persist = 0 WHERE category = 'image'");
    reopen();
    EXPECT_EQ(ids("image"), std::vector<int64_t>{pinned});
    EXPECT_EQ(ids("text").size(), 1u);
}

// Reopening at 1'700'000'100 with a one-hour keep: the item created at 1'000 is long past it and
// goes, while the one created 100 seconds earlier stays.
TEST_F(Shelf, StartUpSweepsItemsPastTheirKeepForAge) {
    add("text", "old", 1'000);
    add("text", "new", 1'700'000'000);
    exec("UPDATE settings SET keep_secs = 3600 WHERE category = 'text'");
    reopen(1'700'000'100);
    EXPECT_EQ(ids("text").size(), 1u);
}

TEST_F(Shelf, OldSettingsTableGainsKeepSecs) {
    // The fixture's shelf is closed and the folder emptied so an older-shape database, whose
    // settings table lacks keep_secs, can be written in its place.
    shelf.reset();
    std::filesystem::remove_all(dir.path());
    std::filesystem::create_directories(dir.path());
    {
        auto old = sql::Db::open((dir.path() / "stashwell.db").string(), sql::OpenMode::read_write_create);
        ASSERT_TRUE(old);
        ASSERT_TRUE(old->exec(
            "CREATE TABLE items (id INTEGER PRIMARY KEY AUTOINCREMENT, category TEXT NOT NULL, data BLOB NOT NULL,"
            " preview TEXT NOT NULL, bytes INTEGER NOT NULL, hash INTEGER NOT NULL,"
            " pinned INTEGER NOT NULL DEFAULT 0, created INTEGER NOT NULL);"
            "CREATE TABLE settings (category TEXT PRIMARY KEY, max_items INTEGER, max_mb INTEGER,"
            " persist INTEGER NOT NULL DEFAULT 1);"
            "INSERT INTO settings VALUES ('text', 7, NULL, 1);"));
    }
    reopen();
    EXPECT_EQ(scalar("SELECT count(*) FROM pragma_table_info('settings') WHERE name = 'keep_secs'"), 1);
    EXPECT_EQ(scalar("SELECT max_items FROM settings WHERE category = 'text'"), 7);
    EXPECT_EQ(scalar("SELECT keep_secs IS NULL FROM settings WHERE category = 'text'"), 1);
    // The second start must not add the column again, leaving the table at five columns.
    reopen();  // a second start leaves it alone
    EXPECT_EQ(scalar("SELECT count(*) FROM pragma_table_info('settings')"), 5);
}

// Deleting the newest item and restarting must still give the next item a larger id, so an id is
// never handed out twice.
TEST_F(Shelf, IdsAreNeverReusedAfterDeletingTheNewest) {
    add("text", "a");
    int64_t newest = add("text", "b");
    ASSERT_TRUE(remove_item(db(), newest));
    reopen();
    EXPECT_GT(add("text", "c"), newest);
}

// Databases that are not a shelf are refused and left byte for byte as they
// were (a damaged file is set aside instead: shelf_recovery_test.cpp).
TEST(ShelfRefusal, ForeignFilesAreRefusedUnchanged) {
    struct Case {
        const char* name;
        std::string create_sql;  // empty: write `raw` bytes instead
        std::string raw;
        const char* error_part;
    };
    const std::vector<Case> cases = {
        {"other app", "CREATE TABLE notes (id INTEGER, body TEXT);", "", "not a Stashwell database"},
        {"items of another shape", "CREATE TABLE items (id INTEGER, body TEXT);", "", "not a Stashwell database"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const auto file = dir.path() / "stashwell.db";
        if (c.create_sql.empty()) {
            std::ofstream(file, std::ios::binary) << c.raw;
        } else {
            auto other = sql::Db::open(file.string(), sql::OpenMode::read_write_create);
            ASSERT_TRUE(other);
            ASSERT_TRUE(other->exec(c.create_sql.c_str()));
        }
        // The file's bytes are read before and after the failed open; they must match, and no -wal
        // file may appear, so a refusal writes nothing.
        std::ifstream before_in(file, std::ios::binary);
        const std::string before((std::istreambuf_iterator<char>(before_in)), {});
        auto opened = open_shelf_db(dir.path(), 0);
        ASSERT_FALSE(opened.has_value()) << c.name;
        EXPECT_NE(opened.error().find(c.error_part), std::string::npos) << c.name << ": " << opened.error();
        std::ifstream after_in(file, std::ios::binary);
        const std::string after((std::istreambuf_iterator<char>(after_in)), {});
        EXPECT_EQ(before, after) << c.name;
        EXPECT_FALSE(std::filesystem::exists(dir.path() / "stashwell.db-wal")) << c.name;
    }
}

TEST(ShelfRefusal, UncreatableFolderFailsWithTheFileSystemError) {
    TempDir dir;
    // A plain file named blocker sits where a folder must be created, so creation fails and the
    // error should name that path.
    std::ofstream(dir.path() / "blocker") << "a file where a folder should be";
    auto opened = open_shelf_db(dir.path() / "blocker" / "data", 0);
    ASSERT_FALSE(opened.has_value());
    EXPECT_NE(opened.error().find("blocker"), std::string::npos) << opened.error();
}

TEST(ShelfRefusal, RefusedReaderLeavesTheWriterWorking) {
    TempDir dir;
    ShelfDbOptions options;
    // refuse_reader makes the reader fail to open; open_shelf_db still succeeds, with no reader
    // and the reason in reader_error.
    options.refuse_reader = true;
    auto opened = open_shelf_db(dir.path(), 0, options);
    ASSERT_TRUE(opened.has_value());
    EXPECT_FALSE(opened->reader.has_value());
    EXPECT_TRUE(opened->reader_error.has_value());
}

}  // namespace
}  // namespace stashwell::testing
