#include "layers/LinkLayerView.hpp"

namespace vantora {

LinkLayerView::LinkLayerView() {
    set_name("linkLayer");
    set_can_target(false);
}

LinkLayerView::~LinkLayerView() = default;

void LinkLayerView::setLinks(std::vector<NativeLink> links, std::vector<Rect> obstacles) {
    links_ = std::move(links);
    obstacles_ = std::move(obstacles);
}

void LinkLayerView::setPreview(std::optional<LinkPreview> preview) { preview_ = std::move(preview); }

void LinkLayerView::setView(double scale, double px, double py) {
    if (scale == scale_ && px == px_ && py == py_) return;
    scale_ = scale;
    px_ = px;
    py_ = py;
}

std::optional<std::string> LinkLayerView::linkId(Point) const { return std::nullopt; }

} // namespace vantora
