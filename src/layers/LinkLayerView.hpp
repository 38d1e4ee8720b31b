#pragma once
// The layer that draws flow links above the cards. For now it keeps what the canvas pushes
// (links, obstacles, viewport, rubber band) and draws nothing; routing and drawing arrive with
// the link feature. It is never hit by the mouse meanwhile. Its value types (NativeLink,
// LinkPreview) live in GTK-free headers.

#include "layers/LinkPreview.hpp"
#include "model/LinkSide.hpp"
#include "model/StoreViewModels.hpp"
#include "platform/Geometry.hpp"

#include <gtkmm/widget.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vantora {

class LinkLayerView;

class LinkLayerViewDelegate {
public:
    virtual ~LinkLayerViewDelegate() = default;
    virtual void linkLayerDidClickLink(LinkLayerView& layer, const std::string& id) = 0;
    virtual void linkLayerDidHoverLink(LinkLayerView& layer, const std::optional<std::string>& id) = 0;
    virtual void linkLayerDidSetBends(LinkLayerView& layer, const std::optional<std::vector<double>>& bends,
                                      const std::string& linkID) = 0;
};

class LinkLayerView : public Gtk::Widget {
public:
    LinkLayerView();
    ~LinkLayerView() override;

    LinkLayerViewDelegate* delegate() const { return delegate_; }
    void setDelegate(LinkLayerViewDelegate* delegate) { delegate_ = delegate; }

    void setLinks(std::vector<NativeLink> links, std::vector<Rect> obstacles);
    void setPreview(std::optional<LinkPreview> preview);
    // Nothing when all three values are unchanged.
    void setView(double scale, double px, double py);
    // The link whose route passes within 8 points of a point of the layer; none while nothing
    // is drawn.
    std::optional<std::string> linkId(Point at) const;

    std::optional<std::set<std::string>> liveRouteIDs;

    const std::vector<NativeLink>& links() const { return links_; }
    const std::vector<Rect>& obstacles() const { return obstacles_; }
    const std::optional<LinkPreview>& preview() const { return preview_; }
    double scale() const { return scale_; }
    double px() const { return px_; }
    double py() const { return py_; }

private:
    LinkLayerViewDelegate* delegate_ = nullptr;  // borrowed
    std::vector<NativeLink> links_;
    std::vector<Rect> obstacles_;
    std::optional<LinkPreview> preview_;
    double scale_ = 1;
    double px_ = 0;
    double py_ = 0;
};

} // namespace vantora
