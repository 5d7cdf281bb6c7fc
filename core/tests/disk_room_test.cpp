// Deleting on a full disk: what is retried, what is given up, and what a
// deletion answers when even the reserve does not make room. The disk itself
// is filled for real in tests/host/fulldisk.test.mjs; here the deletion
// reports a full disk so that the last resort can be reached every time.
#include "storage/disk_room.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "test_support.h"

namespace stashwell::testing {
namespace {

std::expected<void, std::string> full() { return std::unexpected(std::string("database or disk is full")); }

TEST(DiskRoom, ADeletionThatFindsTheDiskFullIsRetriedThenExplained) {
    TempDir dir;
    auto db = sql::Db::open((dir.path() / "stashwell.db").string(), sql::OpenMode::read_write_create);
    ASSERT_TRUE(db.has_value());
    auto zeroing = [&] {
        auto secure = db->prepare("PRAGMA secure_delete");
        EXPECT_TRUE(secure.has_value() && (*secure)->step().value_or(false));
        return secure ? (*secure)->int64(0) : -1;
    };
    const int64_t zeroing_before = zeroing();
    ASSERT_TRUE(keep_reserve(*db));
    EXPECT_EQ(std::filesystem::file_size(reserve_path(*db)), k_reserve_bytes);

    struct Case {
        std::vector<bool> attempts_fail;  // one entry per attempt made
        bool succeeds;
        bool reserve_left;
    };
    const std::vector<Case> cases = {
        {{false}, true, true},                    // room enough: one attempt
        {{true, false}, true, true},              // fits once freed pages are not zeroed
        {{true, true, false}, true, true},        // fits in the reserve, which is written again
        {{true, true, true}, false, false},       // not even then: the advice, reserve spent
        {{true, true}, false, false},             // no reserve left to give up
    };
    for (const auto& c : cases) {
        std::size_t calls = 0;
        auto result = with_room_to_delete(*db, [&]() -> std::expected<void, std::string> {
            const bool fail = calls < c.attempts_fail.size() && c.attempts_fail[calls];
            ++calls;
            return fail ? full() : std::expected<void, std::string>{};
        });
        EXPECT_EQ(calls, c.attempts_fail.size());
        EXPECT_EQ(result.has_value(), c.succeeds);
        if (!c.succeeds) {
            EXPECT_EQ(result.error(), k_disk_full_text);
        }
        EXPECT_EQ(std::filesystem::exists(reserve_path(*db)), c.reserve_left);
        EXPECT_EQ(zeroing(), zeroing_before);  // zeroing freed pages is back as it was
    }
    // Other failures are passed on unchanged, without retrying.
    std::size_t calls = 0;
    auto locked = with_room_to_delete(*db, [&]() -> std::expected<void, std::string> {
        ++calls;
        return std::unexpected(std::string("database is locked"));
    });
    EXPECT_EQ(calls, 1u);
    EXPECT_EQ(locked.error(), "database is locked");
}

}  // namespace
}  // namespace stashwell::testing
