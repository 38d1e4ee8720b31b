// The project window's toolbar under the real pointer: resting on a button shows its tooltip.

#include "ProjectWindowTest.hpp"

#include "support/gui/WidgetLookup.hpp"

#include <gtest/gtest.h>
#include <gtkmm/label.h>

#include <string>

using namespace vantora;

namespace {

// Looks for a tooltip among the window's direct children, by type name because GTK's public
// headers do not declare the tooltip window's type. The test moves the real pointer and then polls
// this lookup while the main loop runs, as a tooltip shows after a delay.
class ToolbarTooltipTest : public test::ProjectWindowTest {
protected:
    // The text of the tooltip shown now over `window`, empty when none shows.
    static std::string shownTooltip(Gtk::Window& window) {
        for (Gtk::Widget* child = window.get_first_child(); child; child = child->get_next_sibling()) {
            // A tooltip window can stay a child after it is hidden, so one that is not mapped
            // counts as not showing.
            if (std::string(G_OBJECT_TYPE_NAME(child->gobj())) != "GtkTooltipWindow" || !child->get_mapped()) continue;
            std::string text;
            collectLabels(*child, text);
            return text;
        }
        return "";
    }
    // Walks the tree depth first and appends each mapped label's text with no separator between
    // them.
    static void collectLabels(Gtk::Widget& widget, std::string& text) {
        if (auto* label = dynamic_cast<Gtk::Label*>(&widget); label && label->get_mapped()) text += label->get_text();
        for (Gtk::Widget* child = widget.get_first_child(); child; child = child->get_next_sibling()) collectLabels(*child, text);
    }
};

} // namespace

TEST_F(ToolbarTooltipTest, TheReloadButtonSaysItReloadsAllFrames) {
    openProject("Tooltips", {});
    Gtk::Widget* reload = test::findNamed(controller->toolbar(), "reloadAllFrames");
    ASSERT_TRUE(reload);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return reload->get_mapped() && reload->get_width() > 0; }));
    Gtk::Window& window = controller->window();
    input->moveTo(*reload, reload->get_width() / 2.0, reload->get_height() / 2.0);
    // A second move, one pixel to the right, gives the button a motion inside it as well as the
    // pointer's arrival.
    input->moveTo(*reload, reload->get_width() / 2.0 + 1, reload->get_height() / 2.0);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return !shownTooltip(window).empty(); })) << "no tooltip showed";
    EXPECT_EQ(shownTooltip(window), "Reload all frames");
}
