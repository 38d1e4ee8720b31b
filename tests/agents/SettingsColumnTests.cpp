// The settings window's scrolling column and the canvas's section layer let go of their children
// when GTK disposes them: closing a window never leaves GTK finalizing a widget with children
// left (it warns on every quit otherwise).

#include "agents/SettingsUI.hpp"
#include "layers/SectionLayerView.hpp"
#include "support/TestSupport.hpp"
#include "support/gui/Display.hpp"

#include <gtest/gtest.h>
#include <gtkmm/box.h>
#include <gtkmm/label.h>
#include <gtkmm/overlay.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/window.h>

#include <string>
#include <vector>

using namespace vantora;

namespace {

// Collects GTK's warnings while it lives; everything else goes on to the default writer.
struct WarningsSeen {
    std::vector<std::string> texts;
    WarningsSeen() {
        g_log_set_writer_func(
            [](GLogLevelFlags level, const GLogField* fields, gsize count, gpointer data) {
                if (level & (G_LOG_LEVEL_WARNING | G_LOG_LEVEL_CRITICAL)) {
                    for (gsize i = 0; i < count; ++i) {
                        if (std::string(fields[i].key) == "MESSAGE" && fields[i].length < 0)
                            static_cast<WarningsSeen*>(data)->texts.emplace_back(static_cast<const char*>(fields[i].value));
                    }
                    return G_LOG_WRITER_HANDLED;
                }
                return g_log_writer_default(level, fields, count, nullptr);
            },
            this, nullptr);
    }
    bool any(const std::string& part) const {
        for (const auto& text : texts) {
            if (text.find(part) != std::string::npos) return true;
        }
        return false;
    }
};

} // namespace

TEST(WidgetOwnership, AColumnAndASectionLayerInAClosedWindowLeaveNoChildrenBehind) {
    VANTORA_REQUIRE_DISPLAY();
    static WarningsSeen seen;  // the writer can be set once per process
    {
        auto* window = new Gtk::Window();
        auto* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
        auto* cards = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL);
        cards->append(*Gtk::make_managed<Gtk::Label>("a card"));
        scroller->set_child(*Gtk::make_managed<SettingsColumn>(*cards));
        window->set_child(*scroller);
        window->present();
        ASSERT_TRUE(test::runMainLoopUntil([&] { return cards->get_width() > 0; }));
        window->destroy();
        delete window;
    }
    {
        Gtk::Window window;
        auto* canvas = Gtk::make_managed<Gtk::Overlay>();
        auto layer = std::make_unique<SectionLayerView>();
        canvas->add_overlay(*layer);
        canvas->add_overlay(layer->titleLayer());
        NativeSection section;
        section.id = "s1";
        section.name = "Checkout";
        section.worldRect = Rect{0, 0, 300, 200};
        layer->setSections({section});
        window.set_child(*canvas);
        window.present();
        ASSERT_TRUE(test::runMainLoopUntil([&] { return layer->title("s1") && layer->title("s1")->get_width() > 0; }));
        canvas->remove_overlay(layer->titleLayer());
        canvas->remove_overlay(*layer);
        layer.reset();
    }
    test::runMainLoopFor(std::chrono::milliseconds(100));
    EXPECT_FALSE(seen.any("still has children left")) << (seen.texts.empty() ? "" : seen.texts.front());
}
