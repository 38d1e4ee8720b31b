// A widget's release step runs once, while the widget's members are whole, whichever way the
// widget goes: deleted as a C++ object (the gtkmm base destructor emits "destroy" only after the
// members are gone) or disposed by GTK first (a managed widget whose parent goes).
#include "platform/ui/WidgetRelease.hpp"
#include "support/gui/Display.hpp"

#include <gtest/gtest.h>
#include <gtkmm/box.h>
#include <gtkmm/label.h>

#include <memory>
#include <string>
#include <vector>

namespace vantora {
namespace {

// What the release steps saw: one entry per run, the widget's member text at that moment.
using Runs = std::vector<std::string>;

class ReleasingWidget : public Gtk::Widget {
public:
    explicit ReleasingWidget(Runs& runs) : runs_(runs) {
        label_.set_parent(*this);
        release_.connect(*this, [this] { release(); });
    }
    ~ReleasingWidget() override {
        release_.run();
        marker_ = "destroyed";
    }

private:
    void release() {
        runs_.push_back(marker_);
        if (gobj() && label_.gobj() && label_.get_parent()) label_.unparent();
    }

    Runs& runs_;
    const char* marker_ = "whole";
    Gtk::Label label_{"content"};
    WidgetRelease release_;
};

// Deleted as a C++ object, the step runs from the destructor and the base destructor's
// "destroy" must not run it again on the destroyed object; disposed by its parent (a managed
// widget), it runs on "destroy" and the C++ object that goes afterwards does not run it again.
TEST(WidgetRelease, TheStepRunsOnceWhileTheWidgetIsWholeWhicheverWayItGoes) {
    VANTORA_REQUIRE_DISPLAY();
    for (const bool managed : {false, true}) {
        const char* way = managed ? "disposed by its parent" : "deleted as a C++ object";
        Runs runs;
        auto box = std::make_unique<Gtk::Box>();
        std::unique_ptr<ReleasingWidget> owned;
        ReleasingWidget* widget = nullptr;
        if (managed) {
            widget = Gtk::make_managed<ReleasingWidget>(runs);
            box->append(*widget);
        } else {
            owned = std::make_unique<ReleasingWidget>(runs);
            widget = owned.get();
        }
        GtkWidget* label = gtk_widget_get_first_child(GTK_WIDGET(widget->gobj()));
        ASSERT_NE(label, nullptr) << way;
        g_object_ref(label);
        if (managed) box.reset();
        else owned.reset();
        EXPECT_EQ(runs, Runs{"whole"}) << way;
        EXPECT_EQ(gtk_widget_get_parent(label), nullptr) << way << ": the child left";
        g_object_unref(label);
    }
}

TEST(WidgetRelease, RunningTheStepEarlyLeavesNothingForDestroy) {
    VANTORA_REQUIRE_DISPLAY();
    int runs = 0;
    auto box = std::make_unique<Gtk::Box>();
    WidgetRelease release;
    release.connect(*box, [&runs] { ++runs; });
    release.run();
    EXPECT_TRUE(release.done());
    release.run();
    box.reset();
    EXPECT_EQ(runs, 1);
}

} // namespace
} // namespace vantora
