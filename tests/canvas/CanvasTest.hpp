#pragma once
// The fixture of the canvas tests: a display (the test fails without one), cards without pages,
// in-memory preferences and an empty document; the canvas and its window are made by the test
// (makeCanvas, showInWindow) and taken down before the document, then the main loop is drained.

#include "canvas/CanvasHost.hpp"
#include "model/VantoraDocument.hpp"
#include "platform/Defaults.hpp"
#include "support/TestSupport.hpp"
#include "support/gui/AppEnvironment.hpp"
#include "support/gui/Display.hpp"

#include <gtest/gtest.h>
#include <gtkmm/window.h>

#include <memory>

namespace vantora::test {

class CanvasTest : public ::testing::Test {
protected:
    void SetUp() override {
        VANTORA_REQUIRE_DISPLAY();
        env.cardsWithoutPages();
        preferences = Defaults::inMemory();
        document = std::make_shared<VantoraDocument>();
    }
    void TearDown() override {
        if (window) {
            window->unset_child();
            window.reset();
        }
        canvas.reset();
        document.reset();
        drainMainLoop();
    }

    WorkspaceStore& store() { return document->workspace(); }
    CanvasHost& makeCanvas() {
        canvas = std::make_unique<CanvasHost>(document, *preferences);
        return *canvas;
    }
    // Puts the canvas into a mapped window of the given size.
    void showInWindow(int width = 900, int height = 700) {
        window = std::make_unique<Gtk::Window>();
        window->set_default_size(width, height);
        window->set_child(*canvas);
        window->present();
        ASSERT_TRUE(runMainLoopUntil([&] { return window->get_mapped() && canvas->get_width() > 0; }));
    }

    AppEnvironment env;  // first: torn down last
    std::unique_ptr<Defaults> preferences;
    std::shared_ptr<VantoraDocument> document;
    std::unique_ptr<CanvasHost> canvas;
    std::unique_ptr<Gtk::Window> window;
};

} // namespace vantora::test
