// The Store rating prompt: counting give-backs, deciding when the Store's own
// rating box may appear, and opening the program's review page.
#pragma once

#include "command_types.h"

namespace stashwell {

struct App;

// Counts one successful give-back (a copy back or a paste). Takes the writer
// lock itself; a marked lock or a database error leaves it uncounted.
void record_give_back(App& app);

CommandResult rating_moment(App& app, const Json& args);
CommandResult open_store_review(App& app, const Json& args);

}  // namespace stashwell
