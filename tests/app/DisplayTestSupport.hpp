#pragma once
// Set-up for tests that open real windows (they run under Xvfb through scripts/test).

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <gtkmm/init.h>

namespace vantora::test {

inline bool displayAvailable() {
    static const bool ok = [] {
        if (!gtk_init_check()) return false;
        Gtk::init_gtkmm_internals();
        return true;
    }();
    return ok;
}

} // namespace vantora::test

#define VANTORA_REQUIRE_DISPLAY() \
    ASSERT_TRUE(::vantora::test::displayAvailable()) << "this test needs a display (scripts/test runs it under Xvfb)"
