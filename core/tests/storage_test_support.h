// A shelf database in a scratch folder, with helpers to fill it.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "storage/items.h"
#include "storage/shelf_db.h"
#include "test_support.h"

namespace stashwell::testing {

class ShelfFixture : public ::testing::Test {
protected:
    void SetUp() override { reopen(); }

    // Opens (again) the shelf in the same folder, as a new start does.
    void reopen(int64_t now = 1'700'000'000) {
        shelf.reset();
        auto opened = open_shelf_db(dir.path(), now);
        ASSERT_TRUE(opened.has_value()) << opened.error();
        shelf.emplace(std::move(*opened));
    }
    sql::Db& db() { return shelf->writer; }

    // Inserts a text item as capture does; answers its id (0 when skipped).
    int64_t add(const std::string& category, const std::string& text, int64_t created = 1'700'000'000,
                uint64_t hash = 0) {
        std::vector<unsigned char> data(text.begin(), text.end());
        if (hash == 0) hash = std::hash<std::string>{}(category + text) | 1;
        CapturedRow row{category, data, text, static_cast<int64_t>(data.size()), hash, created};
        auto id = insert_captured(db(), row);
        EXPECT_TRUE(id.has_value()) << id.error();
        return id && *id ? **id : 0;
    }
    void exec(const char* sql) {
        auto ok = db().exec(sql);
        ASSERT_TRUE(ok.has_value()) << ok.error();
    }
    int64_t scalar(const char* sql) {
        auto q = db().prepare(sql);
        EXPECT_TRUE(q.has_value());
        auto row = (*q)->step();
        EXPECT_TRUE(row.has_value() && *row);
        return (*q)->int64(0);
    }
    std::vector<int64_t> ids(const std::string& category) {
        auto items = list_category(db(), category, -1, 0);
        EXPECT_TRUE(items.has_value());
        std::vector<int64_t> out;
        for (auto& i : *items) out.push_back(i.id);
        return out;
    }

    TempDir dir;
    std::optional<ShelfDb> shelf;
};

}  // namespace stashwell::testing
