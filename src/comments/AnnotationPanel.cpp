#include "comments/AnnotationPanel.hpp"

#include <string>

namespace vantora {

AnnotationPanel::AnnotationPanel(Defaults& preferences)
    : Gtk::Box(Gtk::Orientation::VERTICAL, 6), preferences_(preferences) {
    set_name("annotationPanel");
    add_css_class("vt-bg2");
    title_.set_text("Comments");
    title_.set_xalign(0);
    title_.add_css_class("vt-text");
    title_.set_margin_top(14);
    title_.set_margin_start(14);
    append(title_);
    summary_.set_xalign(0);
    summary_.add_css_class("vt-text3");
    summary_.set_margin_start(14);
    append(summary_);
    setAnnotations({});
}

AnnotationPanel::~AnnotationPanel() {
    remove(title_);
    remove(summary_);
}

void AnnotationPanel::setAnnotations(Rows rows) {
    rows_ = std::move(rows);
    ++setCount_;
    const std::string text = rows_.empty() ? "No comments yet" : std::to_string(rows_.size()) + (rows_.size() == 1 ? " comment" : " comments");
    if (summary_.get_text().raw() != text) summary_.set_text(text);
}

void AnnotationPanel::setVisible(bool visible, bool) {
    panelVisible_ = visible;
    set_visible(visible);
}

} // namespace vantora
