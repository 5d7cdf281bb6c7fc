#include <fstream>

#include "capture/classify.h"
#include "storage/retention.h"
#include "storage/rules.h"
#include "storage_test_support.h"

namespace stashwell::testing {
namespace {

using Items = ShelfFixture;

// "t" + std::to_string(i), written as an append: GCC 12 at -O2 and above
// wrongly warns about `const char* + std::string&&` (-Wrestrict, GCC bug
// 105651), and warnings are errors.
std::string numbered(const char* prefix, int i) {
    std::string text = prefix;
    text += std::to_string(i);
    return text;
}

std::vector<std::string> previews(const StoreResult<std::vector<ShelfItem>>& items) {
    EXPECT_TRUE(items.has_value()) << items.error();
    std::vector<std::string> out;
    for (auto& i : *items) out.push_back(i.preview);
    return out;
}

TEST_F(Items, DuplicateOfTheNewestItemOfItsCategoryIsSkipped) {
    EXPECT_NE(add("text", "A", 1, 11), 0);
    EXPECT_EQ(add("text", "A", 2, 11), 0);  // same twice in a row: once
    EXPECT_NE(add("link", "A", 3, 11), 0);  // another category's newest is not compared
    EXPECT_NE(add("text", "B", 4, 12), 0);
    EXPECT_NE(add("text", "A", 5, 11), 0);  // A, B, A: three
    EXPECT_EQ(ids("text").size(), 3u);
}

// A capture must stay cheap however full the shelf is: none of the
// statements it runs (newest-item check, insert, limits, keep-for sweep) may
// walk the whole table.
TEST_F(Items, CaptureInsertDoesNotScanTheShelf) {
    exec("UPDATE settings SET max_items = 5000, max_mb = 1000, keep_secs = 3600");
    exec("BEGIN");
    for (int i = 0; i < 3000; ++i) add(i % 2 ? "text" : "link", "row " + std::to_string(i), 1'700'000'000 + i);
    exec("COMMIT");
    db().take_full_scan_steps();
    add("text", "one more", 1'700'010'000);
    // Only the four rule rows are stepped through, not 3,000 items.
    EXPECT_LT(db().take_full_scan_steps(), 20);
}

TEST_F(Items, PinnedNewestItemStillBlocksItsDuplicate) {
    int64_t id = add("text", "A", 1, 11);
    ASSERT_TRUE(set_item_pinned(db(), id, true));
    EXPECT_EQ(add("text", "A", 2, 11), 0);
}

TEST_F(Items, HashesKeepAllSixtyFourBits) {
    const uint64_t high = 0xF000'0000'0000'0001ULL;
    add("text", "A", 1, high);
    EXPECT_EQ(add("text", "A", 2, high), 0);
    EXPECT_EQ(static_cast<uint64_t>(scalar("SELECT hash FROM items")), high);
}

TEST_F(Items, ListingPutsPinnedFirstThenNewest) {
    std::vector<int64_t> all;
    for (int i = 0; i < 13; ++i) all.push_back(add("text", numbered("t", i)));
    for (int i : {2, 5, 7}) ASSERT_TRUE(set_item_pinned(db(), all[i], true));
    EXPECT_EQ(previews(list_category(db(), "text", 5, 0)),
              (std::vector<std::string>{"t7", "t5", "t2", "t12", "t11"}));
    EXPECT_EQ(previews(list_category(db(), "text", 2, 11)), (std::vector<std::string>{"t1", "t0"}));
    EXPECT_EQ(list_category(db(), "text", -1, -5)->size(), 13u);  // negative: no limit, offset 0
    EXPECT_EQ(list_category(db(), "text", INT64_MAX, 0)->size(), 13u);
    EXPECT_TRUE(list_category(db(), "video", 10, 0)->empty());
}

TEST_F(Items, SearchMatchesWholeTextIgnoringCaseAndSurroundingSpace) {
    // The preview is only the start; the word sits beyond it in the text.
    std::vector<unsigned char> long_text(300, 'x');
    const std::string tail = " needle";
    long_text.insert(long_text.end(), tail.begin(), tail.end());
    CapturedRow row{"text", long_text, "xxxx", 307, 99, 5};
    ASSERT_TRUE(insert_captured(db(), row));
    add("text", "100% sure");
    add("text", "100 percent");
    add("file", "report.txt");
    // Files are matched on their preview only, never on the stored list.
    const std::string file_list = R"(["/home/u/needle/plan.txt"])";
    const std::vector<unsigned char> list_bytes(file_list.begin(), file_list.end());
    ASSERT_TRUE(insert_captured(db(), CapturedRow{"file", list_bytes, "plan.txt", 9, 98, 6}));
    add("link", "https://example.com/NeedleWork");

    EXPECT_EQ(previews(search_shelf(db(), "text", "  NeEdLe \t", 10)), (std::vector<std::string>{"xxxx"}));
    EXPECT_EQ(previews(search_shelf(db(), std::nullopt, "needle", 10)),
              (std::vector<std::string>{"https://example.com/NeedleWork", "xxxx"}));
    EXPECT_EQ(previews(search_shelf(db(), std::nullopt, "%", 10)), (std::vector<std::string>{"100% sure"}));
    EXPECT_EQ(previews(search_shelf(db(), std::nullopt, "_", 10)), std::vector<std::string>{});
    EXPECT_TRUE(search_shelf(db(), std::nullopt, " \t\n", 10)->empty());
    EXPECT_TRUE(search_shelf(db(), std::nullopt, "needle", 0)->empty());
    EXPECT_EQ(previews(search_shelf(db(), "file", "REPORT", 10)), (std::vector<std::string>{"report.txt"}));
}

// Texts too large to read whole are read a piece at a time once the other
// rows are matched, yet answer as if matched in their turn: the same order,
// the same limit, case ignored across the pieces' seams.
TEST_F(Items, AShelfFromBeforeTheLargeTextMarkIsLookedThroughOnceAtOpening) {
    const auto mark = [&] {
        auto stored = read_pref(db(), "search.large_texts");
        EXPECT_TRUE(stored) << stored.error();
        return stored ? stored->value_or("none") : "error";
    };
    const auto forget_mark = [&] { ASSERT_TRUE(db().exec("DELETE FROM prefs WHERE key = 'search.large_texts'")); };
    const std::string big((std::size_t{1} << 20) + 1, 'b');
    const std::span<const unsigned char> big_data(reinterpret_cast<const unsigned char*>(big.data()), big.size());
    const auto add_big = [&](std::string_view category, uint64_t hash) {
        auto id = insert_captured(db(), CapturedRow{category, big_data, "big", static_cast<int64_t>(big.size()), hash, 7});
        ASSERT_TRUE(id && *id);
    };

    // Small texts and a large picture: nothing to read in pieces, and said
    // so, so the next opening does not look again.
    add("text", "small");
    add_big("image", 1);
    forget_mark();
    ASSERT_TRUE(mark_large_texts_once(db()));
    EXPECT_EQ(mark(), "0");
    // A large text stored later marks it whatever the opening found.
    add_big("text", 2);
    EXPECT_EQ(mark(), "1");
    // A large text stored by a version that kept no mark is found.
    forget_mark();
    ASSERT_TRUE(mark_large_texts_once(db()));
    EXPECT_EQ(mark(), "1");
}

TEST_F(Items, SearchReadsLargeTextsInPiecesInTheirTurn) {
    const std::size_t seam = std::size_t{256} << 10;  // where the search's first piece ends
    std::string german((std::size_t{1} << 20) + seam, 'x');
    german.replace(seam - 4, 8, "GRO\u1E9E" "E");  // capital sharp s across the seam
    std::string ascii((std::size_t{1} << 20) + seam, 'y');
    ascii.replace(seam - 3, 6, "NeEdLe");
    ascii.replace(ascii.size() - 7, 7, "TAILEND");
    const auto add_large = [&](const std::string& text, const char* preview, uint64_t hash) {
        const std::span<const unsigned char> data(reinterpret_cast<const unsigned char*>(text.data()), text.size());
        auto id = insert_captured(db(), CapturedRow{"text", data, preview, static_cast<int64_t>(text.size()), hash, 7});
        EXPECT_TRUE(id && *id);
        return id && *id ? **id : 0;
    };
    const int64_t small = add("text", "gro\u00DFe and small");
    const int64_t large_german = add_large(german, "large german", 901);
    add("text", "neither");
    const int64_t large_ascii = add_large(ascii, "large ascii", 902);

    const auto ids_of = [](const StoreResult<std::vector<ShelfItem>>& items) {
        EXPECT_TRUE(items.has_value()) << items.error();
        std::vector<int64_t> out;
        if (items)
            for (const auto& item : *items) out.push_back(item.id);
        return out;
    };
    using Ids = std::vector<int64_t>;
    EXPECT_EQ(ids_of(search_shelf(db(), std::nullopt, "GROSSE", 10)), Ids{});
    EXPECT_EQ(ids_of(search_shelf(db(), std::nullopt, "Gro\u00DFe", 10)), (Ids{large_german, small}));
    EXPECT_EQ(ids_of(search_shelf(db(), "text", "gro\u00DFe", 1)), Ids{large_german});
    EXPECT_EQ(ids_of(search_shelf(db(), std::nullopt, "needle", 10)), Ids{large_ascii});
    EXPECT_EQ(ids_of(search_shelf(db(), std::nullopt, "yTailEnd", 10)), Ids{large_ascii});
    EXPECT_EQ(ids_of(search_shelf(db(), std::nullopt, "needles", 10)), Ids{});
    auto found = search_shelf(db(), std::nullopt, "tailend", 1);
    ASSERT_TRUE(found && found->size() == 1);
    EXPECT_EQ(found->front().preview, "large ascii");
    // Pinned first: the small text, found in the first run, comes before
    // the large one even with room for one.
    ASSERT_TRUE(set_item_pinned(db(), small, true));
    EXPECT_EQ(ids_of(search_shelf(db(), std::nullopt, "gro\u00DFe", 1)), Ids{small});
}

// A text's preview differs from the text where tabs and line breaks became
// spaces and where it was cut with an ellipsis. A needle that only the
// preview holds is still found, and every match answers with its preview.
TEST_F(Items, SearchFindsWhatOnlyThePreviewHoldsAndAnswersWithPreviews) {
    const std::string greek_cut = [] {
        std::string t;
        for (int i = 0; i < 199; ++i) t += "\u0391";  // capital alpha
        return t + "\u03A3\u0391";                     // capital sigma, cut after it
    }();
    int64_t hash = 500;
    for (const std::string& text : {std::string("alpha\nBeta\tgamma"), std::string(250, 'z') + " tail", greek_cut}) {
        const Classified c = classify(ClipContent::of_text(text));
        ASSERT_TRUE(insert_captured(db(), CapturedRow{c.category, c.data(), c.preview,
                                                      static_cast<int64_t>(c.data().size()), static_cast<uint64_t>(++hash),
                                                      7}));
    }
    const std::string long_preview = std::string(200, 'z') + "\u2026";
    const std::string greek_preview = greek_cut.substr(0, 2 * 200) + "\u2026";
    struct Case {
        const char* needle;
        std::vector<std::string> previews;
    };
    const std::vector<Case> cases = {
        {"BETA", {"alpha Beta gamma"}},                  // in both; the preview is fetched for the answer
        {"alpha beta", {"alpha Beta gamma"}},            // a space where the text has a line break
        {"zz\u2026", {long_preview}},                    // the ellipsis of a cut
        {"zzz tail", {long_preview}},                    // in the text beyond the cut
        {"beta  gamma", {}},                             // in neither
        {"\u03B1\u03C2", {greek_preview}},              // final sigma: the cut ended the word
        {"\u03C3\u03B1", {greek_preview}},              // the text's own sigma before alpha
    };
    for (const Case& c : cases)
        for (std::optional<std::string_view> category : {std::optional<std::string_view>("text"),
                                                         std::optional<std::string_view>()})
            EXPECT_EQ(previews(search_shelf(db(), category, c.needle, 10)), c.previews) << c.needle;
}

// Pinned rows, unpinned rows and oddly pinned rows (written by hand) are
// read in "pin value descending, then newest" order with the limit counted
// across them; the answer then puts every non-zero pin first.
TEST_F(Items, SearchKeepsOneOrderAcrossPinStates) {
    for (const char* t : {"m1", "m2", "m3", "m4", "m5"}) add("text", t);
    exec("UPDATE items SET pinned = 1 WHERE preview = 'm2'");
    exec("UPDATE items SET pinned = -1 WHERE preview = 'm5'");
    for (std::optional<std::string_view> category : {std::optional<std::string_view>("text"),
                                                     std::optional<std::string_view>()}) {
        EXPECT_EQ(previews(search_shelf(db(), category, "m", 10)),
                  (std::vector<std::string>{"m5", "m2", "m4", "m3", "m1"}));
        EXPECT_EQ(previews(search_shelf(db(), category, "m", 2)), (std::vector<std::string>{"m2", "m4"}));
    }
}

// A category holding a small share of a full shelf is searched through its
// index, not by walking every row, with the same rows in the same order.
TEST_F(Items, SearchOfASmallCategoryGoesThroughItsIndex) {
    exec("UPDATE settings SET max_items = NULL, max_mb = NULL");
    exec("BEGIN");
    for (int i = 0; i < 2000; ++i) {
        if (i % 100 == 0) add("link", "Link " + std::to_string(i), 1'700'000'000 + i);
        else add("text", "filler " + std::to_string(i), 1'700'000'000 + i);
    }
    exec("COMMIT");
    exec("UPDATE items SET pinned = 1 WHERE preview = 'Link 500'");
    exec("UPDATE items SET pinned = -1 WHERE preview = 'Link 700'");

    db().take_full_scan_steps();
    std::vector<std::string> all_links = {"Link 700", "Link 500"};
    for (int i = 1900; i >= 0; i -= 100)
        if (i != 500 && i != 700) all_links.push_back("Link " + std::to_string(i));
    EXPECT_EQ(previews(search_shelf(db(), "link", "link", 30)), all_links);
    EXPECT_EQ(previews(search_shelf(db(), "link", "LINK 1", 3)),
              (std::vector<std::string>{"Link 1900", "Link 1800", "Link 1700"}));
    // 20 links read, not 2,000 rows.
    EXPECT_LT(db().take_full_scan_steps(), 50);

    // The texts, most of the shelf, are read by walking the table.
    EXPECT_EQ(previews(search_shelf(db(), "text", "filler 199", 3)),
              (std::vector<std::string>{"filler 1999", "filler 1998", "filler 1997"}));
    EXPECT_GT(db().take_full_scan_steps(), 0);
}

TEST_F(Items, FileItemsMatchOnTheirPreviewOnly) {
    const std::string paths = R"(["/home/u/secretword/a.txt"])";
    std::vector<unsigned char> data(paths.begin(), paths.end());
    CapturedRow row{"file", data, "a.txt", static_cast<int64_t>(data.size()), 7, 1};
    ASSERT_TRUE(insert_captured(db(), row));
    EXPECT_TRUE(search_shelf(db(), std::nullopt, "secretword", 10)->empty());
}

TEST_F(Items, SearchOverAllCategoriesMergesPinnedFirstNewestFirstUpToTheLimit) {
    int64_t img_old = add("image", "Image 10 x 10");
    add("text", "an image of a cat");
    int64_t img_new = add("image", "Image 20 x 20");
    add("text", "no match");
    int64_t text_pinned = add("text", "image pinned");
    ASSERT_TRUE(set_item_pinned(db(), text_pinned, true));
    auto all = search_shelf(db(), std::nullopt, "image", 10);
    EXPECT_EQ(previews(all), (std::vector<std::string>{"image pinned", "Image 20 x 20", "an image of a cat",
                                                       "Image 10 x 10"}));
    auto two = search_shelf(db(), std::nullopt, "image", 2);
    EXPECT_EQ(previews(two), (std::vector<std::string>{"image pinned", "Image 20 x 20"}));
    EXPECT_EQ(previews(search_shelf(db(), "image", "image", 10)),
              (std::vector<std::string>{"Image 20 x 20", "Image 10 x 10"}));
    (void)img_old;
    (void)img_new;
}

// The lines of /proc/self/maps that map `file` (empty where there is no
// such listing, as under Wine).
std::vector<std::string> mappings_of(const std::filesystem::path& file) {
    std::ifstream maps("/proc/self/maps");
    std::vector<std::string> found;
    const std::string name = std::filesystem::weakly_canonical(file).string();
    for (std::string line; std::getline(maps, line);)
        if (line.ends_with(" " + name)) found.push_back(line);
    return found;
}

// A mapping left in place keeps every page a statement touched resident in
// the process, so a stored or fetched picture would stay in memory for good.
TEST_F(Items, NoPageOfTheShelfStaysMappedAfterPicturesAreStoredFetchedOrSearched) {
    if (!std::ifstream("/proc/self/maps")) GTEST_SKIP() << "no /proc/self/maps here";
    const auto file = dir.path() / k_shelf_file_name;
    std::vector<unsigned char> picture(3 << 20);
    for (int i = 0; i < 3; ++i) {
        std::fill(picture.begin(), picture.end(), static_cast<unsigned char>(i + 1));
        CapturedRow row{"image", picture, "picture", static_cast<int64_t>(picture.size()), 100u + i, 1'700'000'000};
        ASSERT_TRUE(insert_captured(db(), row).has_value());
        add("text", numbered("needle ", i));
    }
    for (int64_t id : ids("image")) {
        auto stored = fetch_item(db(), id);
        ASSERT_TRUE(stored && *stored);
        EXPECT_EQ((*stored)->data.size(), picture.size());
    }
    EXPECT_EQ(previews(search_shelf(db(), std::nullopt, "needle", 10)),
              (std::vector<std::string>{"needle 2", "needle 1", "needle 0"}));
    EXPECT_EQ(previews(search_shelf(db(), "text", "needle 1", 10)), std::vector<std::string>{"needle 1"});
    EXPECT_EQ(mappings_of(file), std::vector<std::string>{});
}

TEST_F(Items, SearchedDataThatIsNotABlobIsAColumnTypeError) {
    exec("INSERT INTO items (category, data, preview, bytes, hash, created) VALUES ('text', 'plain', 'p', 5, 1, 1)");
    EXPECT_FALSE(search_shelf(db(), "text", "zzz", 10).has_value());
}

TEST_F(Items, CountsIncludePinnedItems) {
    add("text", "abc");
    int64_t pinned = add("text", "de");
    ASSERT_TRUE(set_item_pinned(db(), pinned, true));
    EXPECT_EQ(*count_category(db(), "text"), (std::pair<int64_t, int64_t>{2, 5}));
    EXPECT_EQ(*count_category(db(), "image"), (std::pair<int64_t, int64_t>{0, 0}));
}

TEST_F(Items, ClearKeepsPinnedItems) {
    std::vector<int64_t> all;
    for (int i = 0; i < 7; ++i) all.push_back(add("text", std::to_string(i)));
    set_item_pinned(db(), all[0], true);
    set_item_pinned(db(), all[3], true);
    EXPECT_EQ(*clear_unpinned(db(), "text"), 5);
    EXPECT_EQ(ids("text"), (std::vector<int64_t>{all[3], all[0]}));
}

TEST(LiveFileSize, SumsPlainFilesThatExistNow) {
    TempDir dir;
    const auto a = dir.path() / "a", b = dir.path() / "b";
    std::ofstream(a) << std::string(10, 'a');
    std::ofstream(b) << std::string(20, 'b');
    std::ofstream(dir.path() / "empty");
    auto list = [](std::vector<std::filesystem::path> paths) {
        Json array = Json::array();
        for (auto& p : paths) array.push_back(p.string());
        std::string text = array.dump();
        return std::vector<unsigned char>(text.begin(), text.end());
    };
    struct Case {
        std::vector<unsigned char> data;
        int64_t size;
    };
    const std::string broken = "[\"/a\",";
    const std::string numbers = "[1,2]";
    const std::vector<Case> cases = {
        {list({a, b, dir.path() / "missing"}), 30},
        {list({dir.path() / "gone", dir.path() / "also-gone"}), -1},
        {list({dir.path()}), -1},  // a folder is not measured
        {list({dir.path() / "empty"}), 0},
        {list({}), -1},
        {std::vector<unsigned char>(broken.begin(), broken.end()), -1},
        {std::vector<unsigned char>(numbers.begin(), numbers.end()), -1},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(live_file_size(cases[i].data), cases[i].size) << i;
}

using Retention = ShelfFixture;

TEST_F(Retention, CountLimitRemovesOldestUnpinnedOnly) {
    struct Case {
        int pinned, unpinned;
        int64_t max_items;
        int left;
    };
    // Pinned items count against the limit but are never removed.
    const std::vector<Case> cases = {{0, 200, 200, 200}, {0, 201, 200, 200}, {3, 5, 4, 4},
                                     {5, 2, 4, 5},       {1, 3, 0, 1},       {1, 3, -7, 1},
                                     {0, 3, INT64_MIN, 0}, {0, 3, INT64_MAX, 3}};
    for (const auto& c : cases) {
        exec("DELETE FROM items");
        exec("UPDATE settings SET max_items = NULL WHERE category = 'text'");
        std::vector<int64_t> made;
        for (int i = 0; i < c.pinned + c.unpinned; ++i) made.push_back(add("text", numbered("i", i)));
        for (int i = 0; i < c.pinned; ++i) set_item_pinned(db(), made[i], true);
        auto q = db().prepare("UPDATE settings SET max_items = ?1 WHERE category = 'text'");
        (*q)->bind(1, c.max_items);
        ASSERT_TRUE((*q)->run());
        ASSERT_TRUE(apply_limits(db(), "text"));
        auto left = ids("text");
        EXPECT_EQ(static_cast<int>(left.size()), c.left) << c.pinned << "/" << c.unpinned << " max " << c.max_items;
        // The newest unpinned item is the last to go.
        if (c.left > c.pinned) {
            EXPECT_NE(std::find(left.begin(), left.end(), made.back()), left.end());
        }
    }
}

TEST_F(Retention, SizeLimitRemovesOldestUnpinnedUntilTheTotalFits) {
    exec("UPDATE settings SET max_items = NULL, max_mb = NULL WHERE category = 'image'");
    std::vector<int64_t> made;
    for (int i = 0; i < 6; ++i) {
        // Stated sizes of 100 MiB each; the stored bytes stay small.
        std::vector<unsigned char> data(8, static_cast<unsigned char>(i));
        CapturedRow row{"image", data, "Image", int64_t{100} << 20, static_cast<uint64_t>(100 + i), i};
        made.push_back(**insert_captured(db(), row));
    }
    set_item_pinned(db(), made[0], true);
    exec("UPDATE settings SET max_mb = 300 WHERE category = 'image'");
    ASSERT_TRUE(apply_limits(db(), "image"));
    // Exactly at the limit is not reduced: pinned 0 plus the two newest.
    EXPECT_EQ(ids("image"), (std::vector<int64_t>{made[0], made[5], made[4]}));
    exec("UPDATE settings SET max_mb = 0 WHERE category = 'image'");
    ASSERT_TRUE(apply_limits(db(), "image"));
    EXPECT_EQ(ids("image"), (std::vector<int64_t>{made[0]}));  // only pinned left, loop ends
}

TEST(RetentionMath, HugeSizeLimitsSaturateInsteadOfWrapping) {
    EXPECT_EQ(mebibytes_to_bytes(256), int64_t{256} << 20);
    EXPECT_EQ(mebibytes_to_bytes(-1), -(int64_t{1} << 20));
    EXPECT_EQ(mebibytes_to_bytes(int64_t{1} << 44), INT64_MAX);  // would wrap to 0 and empty the category
    EXPECT_EQ(mebibytes_to_bytes(INT64_MIN), INT64_MIN);
}

TEST_F(Retention, CategoryWithoutRuleIsAnError) {
    EXPECT_FALSE(apply_limits(db(), "video").has_value());
}

TEST_F(Retention, KeepForSweepUsesStrictAgeAndSparesPinned) {
    exec("UPDATE settings SET keep_secs = 3600 WHERE category = 'text'");
    const int64_t now = 1'700'003'600;
    int64_t older = add("text", "older", now - 3601);
    int64_t exact = add("text", "exact", now - 3600);
    int64_t pinned = add("text", "pinned", now - 999999);
    int64_t other = add("link", "other category", now - 999999);  // no keep-for limit there
    set_item_pinned(db(), pinned, true);
    EXPECT_EQ(*sweep_kept_for(db(), now), 1);
    EXPECT_EQ(ids("text"), (std::vector<int64_t>{pinned, exact}));
    EXPECT_EQ(ids("link"), std::vector<int64_t>{other});
    (void)older;
    exec("UPDATE settings SET keep_secs = NULL");
    EXPECT_EQ(*sweep_kept_for(db(), now + 10'000'000), 0);
    exec("UPDATE settings SET keep_secs = -9223372036854775807 WHERE category = 'link'");
    EXPECT_EQ(*sweep_kept_for(db(), now), 1);  // a negative age keeps nothing unpinned
}

TEST_F(Retention, InsertAppliesLimitsAndSweepsWithItsOwnTime) {
    exec("UPDATE settings SET max_items = 2, keep_secs = 100 WHERE category = 'text'");
    add("text", "a", 1000);
    add("text", "b", 1001);
    add("text", "c", 1002);  // count limit: a goes
    EXPECT_EQ(previews(list_category(db(), "text", -1, 0)), (std::vector<std::string>{"c", "b"}));
    add("text", "d", 1103);  // the count limit takes b, the sweep at 1103 takes c (1002 < 1003)
    EXPECT_EQ(previews(list_category(db(), "text", -1, 0)), (std::vector<std::string>{"d"}));
}

using Rules = ShelfFixture;

TEST_F(Rules, UpdateChangesOnlyKnownCategories) {
    CategorySettings rule{"text", 10, std::nullopt, true, std::nullopt};
    EXPECT_EQ(*update_rule(db(), rule), 1);
    rule.category = "video";
    EXPECT_EQ(*update_rule(db(), rule), 0);
    EXPECT_EQ(scalar("SELECT count(*) FROM settings"), 4);
}

TEST_F(Rules, PreferencesUpsertOneRowPerKey) {
    EXPECT_EQ(*read_pref(db(), "guard_iban"), std::nullopt);
    ASSERT_TRUE(write_pref(db(), "guard_iban", "1"));
    ASSERT_TRUE(write_pref(db(), "guard_iban", "0"));
    EXPECT_EQ(*read_pref(db(), "guard_iban"), "0");
    EXPECT_EQ(scalar("SELECT count(*) FROM prefs WHERE key = 'guard_iban'"), 1);
}

TEST(RuleDecoding, RequiredAndOptionalFields) {
    struct Case {
        const char* json;
        const char* error;  // nullptr: decodes
    };
    const std::vector<Case> cases = {
        {R"({"category":"text","persist":true})", nullptr},
        {R"({"category":"text","persist":false,"max_items":null,"max_mb":5,"keep_secs":60,"extra":1})", nullptr},
        {R"({"category":"text"})", "missing field `persist`"},
        {R"({"persist":true})", "missing field `category`"},
        {R"({"category":"text","persist":1})", "boolean"},
        {R"({"category":"text","persist":true,"max_items":"5"})", "max_items"},
        {R"({"category":"text","persist":true,"max_mb":1.5})", "max_mb"},
        {R"({"category":"text","persist":true,"keep_secs":18446744073709551615})", "keep_secs"},
        {R"("text")", "expected"},
    };
    for (const auto& c : cases) {
        auto decoded = category_settings_from_json(Json::parse(c.json));
        if (!c.error) {
            EXPECT_TRUE(decoded.has_value()) << c.json;
        } else {
            ASSERT_FALSE(decoded.has_value()) << c.json;
            EXPECT_NE(decoded.error().find(c.error), std::string::npos) << decoded.error();
        }
    }
    auto missing = category_settings_from_json(Json::parse(R"({"category":"text","persist":true})"));
    EXPECT_FALSE(missing->max_items || missing->max_mb || missing->keep_secs);
}

}  // namespace
}  // namespace stashwell::testing
