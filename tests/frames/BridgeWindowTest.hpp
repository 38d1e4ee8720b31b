#pragma once
// A native bridge whose frame layer stands in a real window, with a canvas of the test's own: the
// ground of the tests that load live frames through the bridge. Frames are created with a
// baseline and waited on until their page has loaded and run its script.

#include "canvas/FrameLayerView.hpp"
#include "frames/FrameManager.hpp"
#include "frames/NativeBridge.hpp"
#include "platform/Geometry.hpp"
#include "support/TestSupport.hpp"
#include "support/gui/AppEnvironment.hpp"
#include "support/gui/Display.hpp"
#include "support/gui/WebScript.hpp"

#include <gtest/gtest.h>
#include <gtkmm/window.h>
#include <webkit/webkit.h>

#include <chrono>
#include <memory>
#include <string>

namespace vantora::test {

template <class Canvas>
class BridgeWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        VANTORA_REQUIRE_DISPLAY();
        window = std::make_unique<Gtk::Window>();
        layer = Gtk::make_managed<FrameLayerView>();
        window->set_default_size(900, 700);
        window->set_child(*layer);
        window->present();
        ASSERT_TRUE(runMainLoopUntil([&] { return window->get_mapped() && layer->get_width() > 0; }));
        bridge.setCanvasHost(&canvas);
        bridge.setFrameLayer(layer);
    }
    void TearDown() override {
        bridge.destroyAllFrames();
        bridge.setFrameLayer(nullptr);
        bridge.setCanvasHost(nullptr);
        if (window) window->unset_child();
        window.reset();
        drainMainLoop();
    }

    FrameManager& manager() { return bridge.frameManager(); }

    // Creates frame `id` showing `url` (a 1280 × 800 page at half size) with a baseline, and
    // waits for its page.
    void open(const std::string& id, const std::string& url, double x = 20) {
        bridge.createFrameView(id, url, Rect{x, 20, 0.5 * 1282, 0.5 * 835}, Size{1280, 800}, FrameKind::webPage);
        bridge.setFrameCardBaseline(id, 1, id, "", url, 1280, 800, false, FrameKind::webPage, false);
        waitForLoad(id, url);
    }
    // Waits until frame `id` shows `url`, has stopped loading and its page script has run.
    void waitForLoad(const std::string& id, const std::string& url) {
        WebKitWebView* view = manager().webView(id);
        ASSERT_TRUE(runMainLoopUntil(
            [&] {
                const char* uri = webkit_web_view_get_uri(view);
                return uri && url == uri && !webkit_web_view_is_loading(view) && eval(id, "typeof window.__loadId") == "string";
            },
            std::chrono::seconds(30)))
            << url;
    }
    std::string eval(const std::string& id, const std::string& script) {
        return evaluateScript(manager().webView(id), script);
    }

    AppEnvironment env;
    std::unique_ptr<Gtk::Window> window;  // made once the display is open
    FrameLayerView* layer = nullptr;
    Canvas canvas;
    NativeBridge bridge;
};

} // namespace vantora::test
