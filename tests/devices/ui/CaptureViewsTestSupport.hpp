#pragma once
// What the device-capture view tests share: a window to put a view in, the view's rendering to a
// PNG, and running a task to its end on the main loop.

#include "model/SimulatorCaptureFailure.hpp"
#include "platform/Task.hpp"
#include "support/TestSupport.hpp"
#include "support/gui/AppEnvironment.hpp"
#include "support/gui/Display.hpp"
#include "support/gui/RenderToPng.hpp"

#include <gtest/gtest.h>
#include <gtkmm/window.h>

#include <exception>
#include <memory>
#include <optional>
#include <string>

namespace vantora::test {

// The text of a failure: a SimulatorCaptureFailure's message, "cancelled", or "other: <what>".
inline std::string failureText(std::exception_ptr error) {
    if (!error) return "";
    try {
        std::rethrow_exception(error);
    } catch (const SimulatorCaptureFailure& failure) {
        return failure.message;
    } catch (const CancelledError&) {
        return "cancelled";
    } catch (const std::exception& other) {
        return std::string("other: ") + other.what();
    }
}

struct TaskOutcome {
    bool done = false;
    std::string failure;
};

// Starts `task`; the outcome fills in when it ends.
template <typename T>
std::shared_ptr<TaskOutcome> startTask(Task<T> task) {
    auto outcome = std::make_shared<TaskOutcome>();
    if constexpr (std::is_void_v<T>) {
        spawn(std::move(task), [outcome](std::exception_ptr error) {
            outcome->done = true;
            outcome->failure = failureText(error);
        });
    } else {
        spawn(std::move(task), [outcome](auto, std::exception_ptr error) {
            outcome->done = true;
            outcome->failure = failureText(error);
        });
    }
    return outcome;
}

// A window with the application's theme, for one view.
class ViewWindow {
public:
    ViewWindow(int width, int height) {
        window_ = std::make_unique<Gtk::Window>();
        window_->add_css_class("vt-dark");
        window_->set_default_size(width, height);
    }
    ~ViewWindow() {
        if (window_) window_->destroy();
    }
    Gtk::Window& window() { return *window_; }
    // Shows `view` (owned by the caller) as the window's content, with a margin, and waits until
    // it has a size.
    [[nodiscard]] bool show(Gtk::Widget& view, int margin = 16) {
        view.set_margin(margin);
        window_->set_child(view);
        window_->present();
        return runMainLoopUntil([&] { return view.get_width() > 0 && view.get_height() > 0; });
    }
    // Renders the window to <render dir>/<name>.png; the path.
    std::filesystem::path render(const std::string& name) {
        const auto file = renderOutputDir() / (name + ".png");
        EXPECT_TRUE(waitForRepaint(*window_));
        EXPECT_TRUE(renderWidgetToPng(*window_, file)) << "could not render " << name;
        return file;
    }

private:
    std::unique_ptr<Gtk::Window> window_;
};

// Whether the widget and all its ancestors are visible.
inline bool showsOnScreen(const Gtk::Widget& widget) {
    for (const Gtk::Widget* at = &widget; at; at = at->get_parent()) {
        if (!at->get_visible()) return false;
    }
    return true;
}

} // namespace vantora::test
