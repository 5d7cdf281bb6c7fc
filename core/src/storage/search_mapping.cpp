#include "storage/search_mapping.h"

namespace stashwell {

SearchMapping::SearchMapping(sql::Db& db) : db_(db) {
    (void)db_.exec("PRAGMA mmap_size = 268435456");  // 256 MiB, more than any text shelf
}

SearchMapping::~SearchMapping() { (void)db_.exec("PRAGMA mmap_size = 0"); }

}  // namespace stashwell
