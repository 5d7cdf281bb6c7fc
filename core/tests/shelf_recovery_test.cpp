// A damaged shelf: set aside unchanged, what can be read recovered into a new
// shelf, the start goes on, and the next start finds a sound shelf.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>
#include <functional>
#include <random>

#include "storage/items.h"
#include "storage/rules.h"
#include "storage/shelf_db.h"
#include "test_support.h"

namespace stashwell::testing {
namespace {

namespace fs = std::filesystem;

constexpr int64_t k_now = 1'765'700'000;  // 2025-12-14T08:13:20Z
// Page size the damage cases rely on; pages are overwritten or cut at offsets of this size.
constexpr std::size_t k_page = 4096;

// One items row with every column; the defaulted == compares them all, so a recovered row must
// match its written row exactly.
struct Row {
    int64_t id = 0;
    std::string category;
    std::vector<unsigned char> data;
    std::string preview;
    int64_t bytes = 0;
    int64_t hash = 0;
    int64_t pinned = 0;
    int64_t created = 0;
    bool operator==(const Row&) const = default;
};

// Rows come back in id order so lists compare position by position; a failing step ends the loop
// like the last row.
std::vector<Row> read_rows(sql::Db& db) {
    auto q = db.prepare("SELECT id, category, data, preview, bytes, hash, pinned, created FROM items ORDER BY id");
    EXPECT_TRUE(q.has_value());
    std::vector<Row> rows;
    while ((*q)->step().value_or(false)) {
        auto blob = (*q)->blob(2);
        rows.push_back({(*q)->int64(0), (*q)->text(1), {blob.begin(), blob.end()}, (*q)->text(3), (*q)->int64(4),
                        (*q)->int64(5), (*q)->int64(6), (*q)->int64(7)});
    }
    return rows;
}

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

void write_file(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

// Seeded bytes: the same size and seed always give the same string, which lets a test rebuild the
// exact bytes it wrote.
std::string noise(std::size_t size, unsigned seed) {
    std::mt19937 gen(seed);
    std::string out(size, '\0');
    for (auto& c : out) c = static_cast<char>(gen());
    return out;
}

// A shelf of 240 items in four categories, every seventh pinned, every tenth
// large enough to spill onto overflow pages; a changed rule and a preference.
// Answers the rows as written; the shelf is closed (and its log emptied).
std::vector<Row> fill_shelf(const fs::path& folder) {
    auto shelf = open_shelf_db(folder, k_now);
    EXPECT_TRUE(shelf.has_value());
    const char* categories[] = {"text", "image", "link", "file"};
    for (int i = 0; i < 240; ++i) {
        // Every tenth item is 9000 bytes, more than one 4096-byte page, so it spills onto overflow
        // pages; the others are 200 to 249 bytes, padded with letters after the item number.
        const std::size_t size = i % 10 == 0 ? 9000 : 200 + i % 50;
        std::string text = "item " + std::to_string(i) + " ";
        while (text.size() < size) text += static_cast<char>('a' + (i + text.size()) % 26);
        std::vector<unsigned char> data(text.begin(), text.end());
        const std::string preview = text.substr(0, 40);
        // hash and created differ per item, created lying up to 1000 seconds before k_now, so a
        // mixed-up row shows in the comparison.
        CapturedRow row{categories[i % 4], data, preview, static_cast<int64_t>(data.size()),
                        0x1000u + static_cast<uint64_t>(i), k_now - 1000 + i};
        auto id = insert_captured(shelf->writer, row);
        EXPECT_TRUE(id && *id);
        if (i % 7 == 0) {
            EXPECT_TRUE(set_item_pinned(shelf->writer, **id, true));
        }
    }
    // A changed text rule and a stored preference give recovery more than items to carry over; the
    // index test checks both.
    EXPECT_TRUE(shelf->writer.exec("UPDATE settings SET max_items = 150, keep_secs = 86400 WHERE category = 'text'"));
    EXPECT_TRUE(write_pref(shelf->writer, "summon_shortcut", "Control+Alt+K"));
    return read_rows(shelf->writer);
}

// The log of another program's database, with every change still in it.
std::string foreign_log(const fs::path& folder) {
    const auto file = folder / "other.db";
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(file.string().c_str(), &db), SQLITE_OK);
    // WAL mode with automatic checkpoints off keeps all 500 inserted notes in the log, and
    // NO_CKPT_ON_CLOSE stops the close from folding them into other.db, so the -wal file survives
    // to be copied.
    sqlite3_exec(db,
                 "PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0;"
                 "CREATE TABLE notes (id INTEGER PRIMARY KEY, body TEXT);"
                 "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 500)"
                 " INSERT INTO notes SELECT i, printf('note %d %.*c', i, 300, 'x') FROM n;",
                 nullptr, nullptr, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    sqlite3_close(db);
    return read_file(folder / "other.db-wal");
}

// Counts set-aside main files by their prefix, ignoring their -wal and -shm companions, and
// expects exactly one.
fs::path only_kept_file(const fs::path& folder) {
    fs::path kept;
    int count = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const auto name = entry.path().filename().string();
        if (name.rfind("stashwell.db.damaged-", 0) == 0 && name.find("-wal") == std::string::npos &&
            name.find("-shm") == std::string::npos) {
            kept = entry.path();
            ++count;
        }
    }
    EXPECT_EQ(count, 1);
    return kept;
}

TEST(ShelfRecovery, EachDamagedFileIsKeptAndItsReadableRowsRecovered) {
    struct Case {
        const char* name;
        // Damages the closed shelf `file` (whose bytes are `sound`).
        std::function<void(const fs::path& file, const std::string& sound)> damage;
        std::size_t at_least;  // items that must come back
    };
    // The lower bounds follow the damage: half the file must still yield 90 rows and all but the
    // last page 220, while a foreign log leaves every shelf page intact, so all 240 rows must
    // return even though the shelf is still set aside.
    const std::vector<Case> cases = {
        {"zero bytes", [](const fs::path& f, const std::string&) { write_file(f, ""); }, 0},
        {"100 bytes", [](const fs::path& f, const std::string& s) { write_file(f, s.substr(0, 100)); }, 0},
        {"header page only", [](const fs::path& f, const std::string& s) { write_file(f, s.substr(0, k_page)); }, 0},
        {"half the file", [](const fs::path& f, const std::string& s) { write_file(f, s.substr(0, s.size() / 2)); },
         90},
        {"every page but the last",
         [](const fs::path& f, const std::string& s) { write_file(f, s.substr(0, s.size() - k_page)); }, 220},
        {"garbage", [](const fs::path& f, const std::string& s) { write_file(f, noise(s.size(), 7)); }, 0},
        {"one page overwritten",
         [](const fs::path& f, const std::string& s) {
             std::string bytes = s;
             const std::size_t page = bytes.size() / k_page / 3;  // among the items' pages
             bytes.replace(page * k_page, k_page, noise(k_page, 11));
             write_file(f, bytes);
         },
         230},
        {"a log of another database",
         [](const fs::path& f, const std::string&) {
             TempDir other;
             write_file(fs::path(f.string() + "-wal"), foreign_log(other.path()));
         },
         240},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const auto written = fill_shelf(dir.path());
        const auto file = dir.path() / "stashwell.db";
        // fill_shelf emptied the log on close, so a -wal file found after damage can only come
        // from the damage itself.
        ASSERT_FALSE(fs::exists(dir.path() / "stashwell.db-wal"));
        c.damage(file, read_file(file));
        const std::string damaged = read_file(file);
        // The log is captured before opening so it can be compared with the copy set aside beside
        // the kept file.
        const auto damaged_log = fs::exists(dir.path() / "stashwell.db-wal")
                                     ? std::optional(read_file(dir.path() / "stashwell.db-wal"))
                                     : std::nullopt;

        auto opened = open_shelf_db(dir.path(), k_now);
        ASSERT_TRUE(opened.has_value()) << opened.error();
        ASSERT_TRUE(opened->recovered.has_value());

        // The damaged file, byte for byte, under a name with the time.
        const auto kept = only_kept_file(dir.path());
        EXPECT_EQ(kept, opened->recovered->kept);
        // The kept name's prefix carries k_now's UTC time in compact form.
        EXPECT_EQ(kept.filename().string().rfind("stashwell.db.damaged-20251214T081320Z", 0), 0u) << kept;
        EXPECT_EQ(read_file(kept), damaged);
        if (damaged_log) {
            EXPECT_EQ(read_file(kept.string() + "-wal"), *damaged_log);
        } else {
            EXPECT_FALSE(fs::exists(kept.string() + "-wal"));
        }

        // Every recovered row is one that was written, unchanged.
        const auto rows = read_rows(opened->writer);
        EXPECT_EQ(static_cast<int64_t>(rows.size()), opened->recovered->items);
        EXPECT_GE(rows.size(), c.at_least);
        // Recovery may lose rows but never alters one: each recovered id must exist among the
        // written rows with identical columns.
        for (const auto& row : rows) {
            auto it = std::find_if(written.begin(), written.end(), [&](const Row& w) { return w.id == row.id; });
            ASSERT_NE(it, written.end()) << row.id;
            EXPECT_EQ(row, *it) << row.id;
        }
        // The notice waits for the window.
        EXPECT_EQ(read_pref(opened->writer, k_pref_recovered_items).value(), std::to_string(rows.size()));
        const auto kept_text = kept.u8string();
        EXPECT_EQ(read_pref(opened->writer, k_pref_recovered_kept).value(),
                  std::string(kept_text.begin(), kept_text.end()));

        // A second start finds a sound shelf: nothing is set aside again.
        opened = std::unexpected(std::string("closed"));
        auto again = open_shelf_db(dir.path(), k_now + 5);
        ASSERT_TRUE(again.has_value()) << again.error();
        EXPECT_FALSE(again->recovered.has_value());
        EXPECT_EQ(read_rows(again->writer), rows);
        only_kept_file(dir.path());
    }
}

TEST(ShelfRecovery, RulesPreferencesAndIdsSurviveADamagedIndex) {
    TempDir dir;
    const auto written = fill_shelf(dir.path());
    const auto file = dir.path() / "stashwell.db";
    // An index page damaged: every row is still readable through the table.
    std::string bytes = read_file(file);
    {
        auto db = sql::Db::open(file.string(), sql::OpenMode::read_only);
        ASSERT_TRUE(db);
        // sqlite_master gives the index's root page number; SQLite numbers pages from 1, so that
        // page's bytes begin at (root - 1) * k_page.
        auto q = db->prepare("SELECT rootpage FROM sqlite_master WHERE name = 'idx_items_meta'");
        ASSERT_TRUE(q && (*q)->step().value());
        const auto root = static_cast<std::size_t>((*q)->int64(0));
        bytes.replace((root - 1) * k_page, k_page, noise(k_page, 3));
    }
    write_file(file, bytes);

    // Only the index is broken, so every row, the changed rule and the preference must survive.
    auto opened = open_shelf_db(dir.path(), k_now);
    ASSERT_TRUE(opened.has_value()) << opened.error();
    ASSERT_TRUE(opened->recovered.has_value());
    EXPECT_EQ(read_rows(opened->writer), written);
    auto& db = opened->writer;
    auto scalar = [&](const char* sql) {
        auto q = db.prepare(sql);
        EXPECT_TRUE(q && (*q)->step().value_or(false)) << sql;
        return (*q)->int64(0);
    };
    EXPECT_EQ(scalar("SELECT max_items FROM settings WHERE category = 'text'"), 150);
    EXPECT_EQ(scalar("SELECT keep_secs FROM settings WHERE category = 'text'"), 86400);
    EXPECT_EQ(read_pref(db, "summon_shortcut").value(), "Control+Alt+K");
    // Ids go on growing from where the damaged shelf was.
    const std::vector<unsigned char> fresh = {'n', 'e', 'w'};
    CapturedRow row{"text", fresh, "new", 3, 99, k_now};
    auto id = insert_captured(db, row);
    ASSERT_TRUE(id && *id);
    // The next id follows the largest written id, so the id sequence carries over into the new
    // shelf.
    EXPECT_EQ(**id, written.back().id + 1);
}

TEST(ShelfRecovery, ASoundShelfAnotherProgramsDatabaseAndAMissingFileAreNotRecovered) {
    TempDir dir;
    fill_shelf(dir.path());
    // shelf_damage answers nothing for a sound shelf, a file that does not exist and another
    // program's database alike.
    EXPECT_FALSE(shelf_damage(dir.path() / "stashwell.db").has_value());
    EXPECT_FALSE(shelf_damage(dir.path() / "absent.db").has_value());
    auto other = sql::Db::open((dir.path() / "other.db").string(), sql::OpenMode::read_write_create);
    ASSERT_TRUE(other && other->exec("CREATE TABLE notes (id INTEGER, body TEXT)"));
    EXPECT_FALSE(shelf_damage(dir.path() / "other.db").has_value());
}

TEST(ShelfRecovery, NoTwoDamagedFilesShareAName) {
    TempDir dir;
    for (int round = 0; round < 2; ++round) {
        write_file(dir.path() / "stashwell.db", noise(8192, round));
        // Both rounds use the same k_now, so the second kept name collides and gets a -2 suffix;
        // each kept file must hold that round's exact noise.
        auto opened = open_shelf_db(dir.path(), k_now);  // the same second both times
        ASSERT_TRUE(opened.has_value()) << opened.error();
        ASSERT_TRUE(opened->recovered.has_value());
        EXPECT_EQ(read_file(opened->recovered->kept), noise(8192, round));
    }
    EXPECT_TRUE(fs::exists(dir.path() / "stashwell.db.damaged-20251214T081320Z"));
    EXPECT_TRUE(fs::exists(dir.path() / "stashwell.db.damaged-20251214T081320Z-2"));
}

}  // namespace
}  // namespace stashwell::testing
