#include "layers/SectionLayerView.hpp"

namespace vantora {

SectionLayerView::SectionLayerView() {
    set_name("sectionLayer");
    set_can_target(false);
}

SectionLayerView::~SectionLayerView() = default;

void SectionLayerView::setSections(std::vector<NativeSection> sections) { sections_ = std::move(sections); }

void SectionLayerView::setView(double scale, double px, double py) {
    if (scale == scale_ && px == px_ && py == py_) return;
    scale_ = scale;
    px_ = px;
    py_ = py;
}

bool SectionLayerView::isInteractive(Point) const { return false; }

void SectionLayerView::beginRenaming(const std::string&) {}

} // namespace vantora
