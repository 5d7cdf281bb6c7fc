// The core's JSON type. Ordered, because the wire format fixes the key order
// of several objects (items, rules, the autostart status).
#pragma once

#include <nlohmann/json.hpp>

namespace stashwell {
using Json = nlohmann::ordered_json;
}
