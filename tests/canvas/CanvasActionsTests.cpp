// The canvas's commands as named actions: the rules, the routes by which a command is run, and
// the commands the features put in the canvas's group.

#include "canvas/CanvasActions.hpp"
#include "canvas/CanvasFixtures.hpp"
#include "canvas/CanvasHost.hpp"
#include "canvas/CanvasTest.hpp"
#include "canvas/sections/SectionToolInteraction.hpp"
#include "canvas/selection/MarqueeInteraction.hpp"

#include <giomm/init.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace vantora;
using test::webFrame;

namespace {

// The two roads to a command: the canvas's own activate(), and the action group a window or a
// menu holds.
enum class Route { byName, throughTheGroup };

void run(CanvasActions& actions, Route route, const std::string& name) {
    if (route == Route::byName) actions.activate(name);
    else actions.group()->activate_action(name);
}

} // namespace

TEST(CanvasActions, ACommandRunsOnlyWhileItsRuleHoldsWhicheverRoadReachesIt) {
    Gio::init();  // the group's actions are GObjects, also when this test runs alone
    for (Route route : {Route::byName, Route::throughTheGroup}) {
        CanvasActions actions;
        bool allowed = false;
        int runs = 0;
        actions.add("act", [&] { ++runs; }, [&] { return allowed; });
        actions.refresh();
        EXPECT_FALSE(actions.group()->get_action_enabled("act"));
        run(actions, route, "act");
        EXPECT_EQ(runs, 0) << "a disabled command does nothing";

        allowed = true;
        EXPECT_TRUE(actions.isEnabled("act")) << "the rule is read afresh";
        EXPECT_TRUE(actions.group()->get_action_enabled("act")) << "and the group shows it";
        run(actions, route, "act");
        EXPECT_EQ(runs, 1);

        // The group still says enabled, but the rule is asked again when the command runs.
        allowed = false;
        run(actions, route, "act");
        EXPECT_EQ(runs, 1) << "the rule is checked again when the command runs";
    }
}

TEST(CanvasActions, CommandsTakeTheirArgumentAndUnknownNamesDoNothing) {
    Gio::init();  // the group's actions are GObjects, also when this test runs alone
    CanvasActions actions;
    std::vector<std::string> reloaded;
    int plain = 0;
    actions.addTakingString("reload", [&](const std::string& id) { reloaded.push_back(id); });
    actions.add("plain", [&] { ++plain; });

    EXPECT_TRUE(actions.activate("reload", "a"));
    actions.group()->activate_action("reload", Glib::Variant<Glib::ustring>::create("b"));
    EXPECT_EQ(reloaded, (std::vector<std::string>{"a", "b"}));

    struct Case {
        const char* what;
        bool ran;
    };
    const Case cases[] = {
        {"a command taking a string, without one", actions.activate("reload")},
        {"a plain command, with a string", actions.activate("plain", "x")},
        {"an unknown name", actions.activate("missing")},
        {"an unknown name, with a string", actions.activate("missing", "x")},
    };
    for (const Case& c : cases) EXPECT_FALSE(c.ran) << c.what;
    EXPECT_FALSE(actions.isEnabled("missing"));
    EXPECT_EQ(reloaded.size(), 2u);
    EXPECT_EQ(plain, 0);
    EXPECT_TRUE(actions.activate("plain"));
    EXPECT_EQ(plain, 1);
}

TEST(CanvasActions, AGroupHeldElsewhereLosesTheCommandsWhenTheyGo) {
    Gio::init();  // the group's actions are GObjects, also when this test runs alone
    auto actions = std::make_unique<CanvasActions>();
    actions->add("act", [] {});
    actions->addTakingString("take", [](const std::string&) {});
    Glib::RefPtr<Gio::SimpleActionGroup> held = actions->group();
    EXPECT_TRUE(held->has_action("act"));
    actions.reset();
    EXPECT_FALSE(held->has_action("act"));
    EXPECT_FALSE(held->has_action("take"));
}

namespace {
class CanvasActionsTest : public test::CanvasTest {};
} // namespace

TEST_F(CanvasActionsTest, TheFeaturesFillTheCanvasGroupWithTheCommandsTheWindowNames) {
    makeCanvas();
    std::vector<std::string> names = {"newFrame", "dismissAddFrame", "zoomInCanvas", "zoomOutCanvas", "zoomCanvasToFit",
                                      "zoomCanvasToSelection", "selectCursorTool", "selectHandTool", "toggleHandTool",
                                      "toggleCommentMode", "reloadAllFrames", "reloadFrame",
                                      "createSection", "refreshSelectedScreenshots", "refreshAllScreenshots",
                                      "selectAllFrames", "cancelOperation", "deleteSelection", "pasteOnCanvas"};
    for (int tag = 0; tag < 9; ++tag) names.push_back(CanvasActions::name("arrangeFrames", tag));
    for (int tag = 0; tag < 4; ++tag) names.push_back(CanvasActions::name("restackFrames", tag));
    for (const auto& name : names) {
        EXPECT_TRUE(canvas->actions().contains(name)) << name;
        EXPECT_TRUE(canvas->actions().group()->has_action(name)) << name;
    }
    EXPECT_EQ(canvas->actions().group()->list_actions().size(), names.size()) << "no command the window does not know";
}

TEST_F(CanvasActionsTest, SelectAllAndCancelActOnTheSelectionAndEscapesChain) {
    store().apply(test::payload({webFrame("a", "https://a.test", 0, 0, 300, 200),
                                 webFrame("b", "https://b.test", 400, 0, 300, 200)}));
    makeCanvas();
    CanvasActions& actions = canvas->actions();
    EXPECT_FALSE(actions.isEnabled("cancelOperation")) << "nothing to cancel";
    EXPECT_FALSE(actions.activate("cancelOperation"));

    ASSERT_TRUE(actions.activate("selectAllFrames"));
    EXPECT_EQ(canvas->selection().frameIDs(), (std::vector<std::string>{"a", "b"}));

    // An armed section drawing goes first; the selection stays until the next cancel.
    canvas->sectionTool().setDrawArmed(true);
    ASSERT_TRUE(actions.activate("cancelOperation"));
    EXPECT_FALSE(canvas->sectionTool().isDrawArmed());
    EXPECT_EQ(canvas->selection().frameIDs().size(), 2u);
    ASSERT_TRUE(actions.activate("cancelOperation"));
    EXPECT_TRUE(canvas->selection().frameIDs().empty());
    EXPECT_FALSE(actions.isEnabled("cancelOperation"));
}
