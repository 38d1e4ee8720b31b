#include "layers/DockView.hpp"

#include "platform/ui/Symbols.hpp"

#include <gtkmm/image.h>
#include <gtkmm/separator.h>

#include <string>

namespace vantora {

DockView::DockView() : row_(Gtk::Orientation::HORIZONTAL, 2) {
    set_name("dock");
    setCornerRadius(14);
    row_.set_margin_start(6);
    row_.set_margin_end(6);
    row_.set_margin_top(5);
    row_.set_margin_bottom(5);

    auto addButton = [&](Action action, std::string_view symbol, const char* tooltip, const char* name) {
        auto* button = Gtk::make_managed<Gtk::Button>();
        auto* image = Gtk::make_managed<Gtk::Image>();
        Symbols::setImage(*image, symbol, 16);
        button->set_child(*image);
        button->add_css_class("flat");
        button->set_tooltip_text(tooltip);
        button->set_name(name);
        button->set_focus_on_click(false);
        button->signal_clicked().connect([this, action] { perform(action); });
        buttons_[static_cast<std::size_t>(action)] = button;
        row_.append(*button);
    };
    auto separator = [&] {
        auto* line = Gtk::make_managed<Gtk::Separator>(Gtk::Orientation::VERTICAL);
        line->set_margin_start(4);
        line->set_margin_end(4);
        row_.append(*line);
    };
    addButton(Action::add, "plus", "Add frame", "dock.add");
    separator();
    addButton(Action::cursor, "cursorarrow", "Select", "dock.cursor");
    addButton(Action::pan, "hand.raised", "Hand tool", "dock.pan");
    separator();
    addButton(Action::zoomOut, "minus.magnifyingglass", "Zoom out", "dock.zoomOut");
    zoomLabel_.set_name("dock.zoomLabel");
    zoomLabel_.set_width_chars(5);
    zoomLabel_.add_css_class("vt-text2");
    zoomLabel_.set_text("100%");
    row_.append(zoomLabel_);
    addButton(Action::zoomIn, "plus.magnifyingglass", "Zoom in", "dock.zoomIn");
    addButton(Action::zoomFit, "arrow.up.left.and.arrow.down.right", "Zoom to fit", "dock.zoomFit");
    separator();
    addButton(Action::annotation, "plus.bubble", "Comment mode", "dock.annotation");
    setContentView(&row_);
    refreshToolButtons();
}

DockView::~DockView() {
    setContentView(nullptr);
    row_.remove(zoomLabel_);
}

Gtk::Button* DockView::button(Action action) { return buttons_[static_cast<std::size_t>(action)]; }

void DockView::perform(Action action) {
    if (delegate_) delegate_->dockDidPerform(*this, action);
}

void DockView::setZoomPercent(long long percent) {
    const std::string text = std::to_string(percent) + "%";
    if (zoomLabel_.get_text().raw() != text) zoomLabel_.set_text(text);
}

void DockView::setPanMode(bool on) {
    panMode_ = on;
    refreshToolButtons();
}

void DockView::setAnnotationMode(bool on) {
    annotationMode_ = on;
    refreshToolButtons();
}

void DockView::refreshToolButtons() {
    auto mark = [](Gtk::Button* button, bool active) {
        if (!button) return;
        if (active) button->add_css_class("vt-dock-active");
        else button->remove_css_class("vt-dock-active");
    };
    mark(button(Action::annotation), annotationMode_);
    mark(button(Action::pan), panMode_);
    mark(button(Action::cursor), !panMode_ && !annotationMode_);
}

} // namespace vantora
