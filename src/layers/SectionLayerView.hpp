#pragma once
// The layer that draws sections under the cards. For now it keeps the sections and viewport
// the canvas pushes and draws nothing; the section views arrive with the section feature. It
// is never hit by the mouse meanwhile.

#include "layers/NativeSection.hpp"
#include "platform/Geometry.hpp"

#include <gtkmm/widget.h>

#include <optional>
#include <string>
#include <vector>

namespace vantora {

class SectionLayerView;

class SectionLayerViewDelegate {
public:
    virtual ~SectionLayerViewDelegate() = default;
    virtual void sectionLayerDidRenameSection(SectionLayerView& layer, const std::string& id, const std::string& name) = 0;
};

class SectionLayerView : public Gtk::Widget {
public:
    SectionLayerView();
    ~SectionLayerView() override;

    SectionLayerViewDelegate* delegate() const { return delegate_; }
    void setDelegate(SectionLayerViewDelegate* delegate) { delegate_ = delegate; }

    void setSections(std::vector<NativeSection> sections);
    // Nothing when all three values are unchanged.
    void setView(double scale, double px, double py);
    // Whether a point of the layer lies on a section's title or border; never while nothing is
    // drawn.
    bool isInteractive(Point at) const;
    void beginRenaming(const std::string& sectionID);

    const std::vector<NativeSection>& sections() const { return sections_; }
    double scale() const { return scale_; }
    double px() const { return px_; }
    double py() const { return py_; }

private:
    SectionLayerViewDelegate* delegate_ = nullptr;  // borrowed
    std::vector<NativeSection> sections_;
    double scale_ = 1;
    double px_ = 0;
    double py_ = 0;
};

} // namespace vantora
