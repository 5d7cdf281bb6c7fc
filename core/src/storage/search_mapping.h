// The shelf file mapped into memory only while a search reads it.
//
// Search walks every text row, and reading rows in place from the mapped file
// is much cheaper than copying them through SQLite's page cache. A mapping
// left in place, though, keeps every page any statement touched resident in
// this process: the pages of each stored or fetched picture included. So the
// writer connection is mapped for the length of one search and unmapped
// afterwards; everything else reads through the small page cache.
#pragma once

#include "storage/sqlite.h"

namespace stashwell {

// Maps `db`'s file for its lifetime. Mapping is only a speed-up: when it
// fails the search reads as before. Construct it before the search's
// statements so that they are reset before it unmaps (SQLite keeps a mapping
// that a statement still holds pages of).
class SearchMapping {
public:
    explicit SearchMapping(sql::Db& db);
    ~SearchMapping();
    SearchMapping(const SearchMapping&) = delete;
    SearchMapping& operator=(const SearchMapping&) = delete;

private:
    sql::Db& db_;
};

}  // namespace stashwell
