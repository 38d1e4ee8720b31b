#pragma once
// The comments panel shown in a project window's comments inspector. For now it shows its
// header and how many comments the project holds; the list, filters, export and the agent fix
// arrive with the comments feature. Rows come in as shared immutable values, so the canvas
// can hand over thousands of rows (with decoded screenshots) on every change without copying.

#include "model/StoreViewModels.hpp"

#include <gtkmm/box.h>
#include <gtkmm/label.h>

#include <memory>
#include <vector>

namespace vantora {

class AnnotationPanel;
class Defaults;

class AnnotationPanelDelegate {
public:
    virtual ~AnnotationPanelDelegate() = default;
    // The panel's close button.
    virtual void annotationPanelDidRequestClose(AnnotationPanel& panel) = 0;
};

class AnnotationPanel : public Gtk::Box {
public:
    using Rows = std::vector<std::shared_ptr<const AnnotationInfo>>;

    // `preferences` is borrowed and outlives the panel.
    explicit AnnotationPanel(Defaults& preferences);
    ~AnnotationPanel() override;

    AnnotationPanelDelegate* delegate() const { return delegate_; }
    void setDelegate(AnnotationPanelDelegate* delegate) { delegate_ = delegate; }

    void setAnnotations(Rows rows);
    const Rows& annotations() const { return rows_; }
    int setAnnotationsCount() const { return setCount_; }

    void setVisible(bool visible, bool animated);
    bool isPanelVisible() const { return panelVisible_; }

private:
    Defaults& preferences_;
    AnnotationPanelDelegate* delegate_ = nullptr;  // borrowed
    Rows rows_;
    int setCount_ = 0;
    bool panelVisible_ = false;
    Gtk::Label title_;
    Gtk::Label summary_;
};

} // namespace vantora
