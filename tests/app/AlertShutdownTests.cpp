// Alerts still open when the application ends are closed in order, newest first, while their
// windows still exist.

#include "platform/ui/Sheets.hpp"
#include "support/TestSupport.hpp"
#include "support/gui/Display.hpp"

#include <gtest/gtest.h>

using namespace vantora;

TEST(AlertShutdown, EndingAllAlertsClosesThemNewestFirstAndUnblocksTheirWindows) {
    VANTORA_REQUIRE_DISPLAY();
    GtkSheets sheets;
    Gtk::Window window;
    window.present();
    ASSERT_TRUE(test::runMainLoopUntil([&] { return window.get_mapped(); }));
    std::vector<std::pair<std::string, AlertResponse>> ended;
    sheets.runModal(AlertSpec::fromError({"First", ""}), [&](AlertResponse r) { ended.emplace_back("modal", r); });
    sheets.beginSheet(window, AlertSpec::fromError({"Second", ""}), [&](AlertResponse r) {
        ended.emplace_back("sheet", r);
        // A completion may still look at the window the sheet was on.
        EXPECT_FALSE(sheets.hasAttachedSheet(window));
    });
    ASSERT_EQ(GtkSheets::openAlertWindows().size(), 2u);
    sheets.endAllAlerts();
    ASSERT_EQ(ended.size(), 2u);
    EXPECT_EQ(ended[0], std::make_pair(std::string("sheet"), alertAbortResponse));
    EXPECT_EQ(ended[1], std::make_pair(std::string("modal"), alertAbortResponse));
    EXPECT_TRUE(GtkSheets::openAlertWindows().empty());
    EXPECT_FALSE(sheets.hasAttachedSheet(window));
    // A new alert on the same window works as before.
    bool answered = false;
    auto session = sheets.beginSheet(window, AlertSpec::fromError({"Third", ""}), [&](AlertResponse) { answered = true; });
    session->end(alertFirstButtonReturn);
    EXPECT_TRUE(answered);
    test::drainMainLoop();
}

TEST(AlertShutdown, ScriptedAlertsEndTheSameWay) {
    ScriptedSheets sheets;
    std::vector<std::string> ended;
    sheets.runModal(AlertSpec::fromError({"First", ""}), [&](AlertResponse r) {
        EXPECT_EQ(r, alertAbortResponse);
        ended.push_back("first");
    });
    sheets.runModal(AlertSpec::fromError({"Second", ""}), [&](AlertResponse r) {
        EXPECT_EQ(r, alertAbortResponse);
        ended.push_back("second");
    });
    sheets.endAllAlerts();
    EXPECT_EQ(ended, (std::vector<std::string>{"second", "first"}));
    EXPECT_EQ(sheets.pendingCount(), 0u);
}
