/*
 * Checks how a startup task's state becomes the status shown to the user. Each known state and two
 * unknown ones go through status_of, and the JSON form is compared byte for byte so its key order
 * stays fixed.
 */
#include "autostart/autostart.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace stashwell {
namespace {

TEST(Autostart, EveryTaskStateMapsToItsStatus) {
    const std::string by_user = R"(i18n:{"key":"error.autostart.blockedByUser.windows","vars":{}})";
    const std::string by_policy = R"(i18n:{"key":"error.autostart.blockedByPolicy","vars":{}})";
    struct Case {
        int task_state;
        AutostartStatus expected;
    };
    // Each row is a state, then the expected state name, note and locked flag. Only the two
    // blocked states carry a note and are locked.
    const std::vector<Case> cases = {
        {0, {"off", std::nullopt, false}},
        {1, {"blockedByUser", by_user, true}},
        {2, {"on", std::nullopt, false}},
        {3, {"blockedByPolicy", by_policy, true}},
        {4, {"on", std::nullopt, false}},
        // Values a later system might add read as off.
        {5, {"off", std::nullopt, false}},
        {-1, {"off", std::nullopt, false}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(status_of(static_cast<StartupTaskState>(c.task_state)), c.expected) << "state " << c.task_state;
}

TEST(Autostart, StatusJsonKeepsItsKeyOrder) {
    EXPECT_EQ(to_json(status_of(StartupTaskState::disabled)).dump(), R"({"state":"off","note":null,"locked":false})");
    EXPECT_EQ(to_json(status_of(StartupTaskState::disabled_by_policy)).dump(),
              R"({"state":"blockedByPolicy","note":"i18n:{\"key\":\"error.autostart.blockedByPolicy\",\"vars\":{}}","locked":true})");
}

}  // namespace
}  // namespace stashwell
