#pragma once
// The transparent layer above the cards that draws every flow link as an orthogonal arrow from
// one card's side to another's, draws the rubber band of a link being dragged out of a card's
// handle, and handles the pointer over links: hit testing (8 points either side of a route),
// hover, selection by click, dragging one interior segment to bend a route by hand and a double
// click back to the automatic route. It never writes the store: clicks, hovers and new bends go
// to its delegate (the canvas).
//
// Automatic routes come from LinkRouteCache (screen points without the pan: a pan never routes
// again); manual routes are rebuilt from the stored bends on every draw. Only points within 8
// points of a route belong to the layer (contains), so every other press reaches the views
// below. Main thread only.

#include "layers/LinkPreview.hpp"
#include "layers/LinkRouteCache.hpp"
#include "model/LinkSide.hpp"
#include "model/StoreViewModels.hpp"
#include "platform/Geometry.hpp"
#include "platform/ui/DoubleClickCounter.hpp"

#include <gtkmm/widget.h>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

typedef struct _GskRenderNode GskRenderNode;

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
    // How far from a route a point still hits the link, in screen points.
    static constexpr double hitTolerance = 8;

    LinkLayerView();
    ~LinkLayerView() override;

    LinkLayerViewDelegate* delegate() const { return delegate_; }
    void setDelegate(LinkLayerViewDelegate* delegate) { delegate_ = delegate; }

    // New links (store order) and card rectangles (world units); redraws.
    void setLinks(std::vector<NativeLink> links, std::vector<Rect> obstacles);
    // Shows, updates or (nothing) removes the rubber band.
    void setPreview(std::optional<LinkPreview> preview);
    // Nothing when all three values are unchanged. A pan only moves the cached routes.
    void setView(double scale, double px, double py);
    // While a pan or zoom is shown before it is written: the links as last drawn, moved by
    // this transform (a translation, then a scale about the origin), neither routed nor drawn
    // again; points under the pointer are read through it. (0, 0, 1) ends it.
    void setViewTransform(double tx, double ty, double scale);
    // The link whose route passes within 8 points of a point of the layer; the later link in
    // the list wins where routes overlap.
    std::optional<std::string> linkId(Point at) const;

    // Set by the canvas during a live gesture: the links with an end on a card the gesture
    // moves or resizes. The others keep their routes while cards move.
    void setLiveRouteIDs(std::optional<std::set<std::string>> ids);

    // The route of a link as drawn, in the layer's coordinates, and its screen bends (nothing
    // for a route without interior segments). `overriding`: world bends used instead of the
    // link's own.
    struct ScreenRoute {
        std::vector<Point> points;
        std::optional<std::vector<double>> bends;
    };
    ScreenRoute screenRoute(const NativeLink& link, const std::optional<std::vector<double>>& overriding = {}) const;
    // The rubber band's route in the layer's coordinates, and the side it enters.
    std::pair<std::vector<Point>, LinkSide> previewRoute(const LinkPreview& preview) const;

    Point toScreen(Point world) const { return {world.x * scale_ + px_, world.y * scale_ + py_}; }
    // Screen bends of a link leaving `fromSide` back to world units (each with its own axis's pan).
    std::vector<double> toWorld(const std::vector<double>& screenBends, LinkSide fromSide) const;

    const std::vector<NativeLink>& links() const { return links_; }
    const std::vector<Rect>& obstacles() const { return obstacles_; }
    const std::optional<LinkPreview>& preview() const { return preview_; }
    double scale() const { return scale_; }
    double px() const { return px_; }
    double py() const { return py_; }
    LinkRouteCache& routeCache() { return cache_; }
    const LinkRouteCache& routeCache() const { return cache_; }
    // Whether every automatic route drawn is exact for the current links, cards and scale.
    bool routesAreExact() const;
    // Routes worked out again since the layer was made (not counting cached ones reused).
    int resolveCount() const { return resolveCount_; }

    // The pointer as the layer handles it (the event controllers call these; tests may too).
    void pointerMoved(Point at);
    void pointerLeft();
    // A primary press: returns whether the layer took it (a link was under it).
    bool pressed(Point at, int clickCount);
    void dragged(Point at);
    void released();
    bool isDraggingBend() const { return bendDrag_.has_value(); }

protected:
    void measure_vfunc(Gtk::Orientation, int, int& minimum, int& natural, int& minimumBaseline,
                       int& naturalBaseline) const override;
    void snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) override;
    bool contains_vfunc(double x, double y) const override;

private:
    Point fromShown(Point at) const { return {(at.x - shownTX_) / shownScale_, (at.y - shownTY_) / shownScale_}; }
    bool transformed() const { return shownTX_ != 0 || shownTY_ != 0 || shownScale_ != 1; }
    double shownTX_ = 0, shownTY_ = 0, shownScale_ = 1;
    GskRenderNode* lastDrawing_ = nullptr;  // the links as last drawn (owned)
    struct BendDrag {
        NativeLink link;  // as found at the press (its look stays while dragging)
        int segment = 0;
        bool horizontal = false;
        std::vector<double> screenBends;
        bool moved = false;
    };

    // `knownIndex`: the link's position in links_ when the caller knows it.
    ScreenRoute screenRoute(const NativeLink& link, const std::optional<std::vector<double>>& overriding,
                            std::size_t knownIndex) const;
    // Works out the automatic routes (through the cache) of the links without usable bends.
    void resolveRoutes();
    void setCursorFor(Point at, const std::string& id);

    LinkLayerViewDelegate* delegate_ = nullptr;  // borrowed
    std::vector<NativeLink> links_;
    std::vector<Rect> obstacles_;
    LinkRouteCache::Obstacles sharedObstacles_;
    std::optional<LinkPreview> preview_;
    double scale_ = 1;
    double px_ = 80;
    double py_ = 80;
    std::optional<std::set<std::string>> liveRouteIDs_;
    std::optional<std::string> hoverId_;
    LinkRouteCache cache_;
    // The automatic route of each link (by position in links_), world × scale without the pan,
    // and whether it is exact.
    std::vector<std::vector<Point>> autoRoutes_;
    std::vector<LinkRouteCache::Quality> autoQuality_;
    std::optional<std::pair<std::string, std::vector<double>>> draggingBends_;  // id, world bends
    std::optional<BendDrag> bendDrag_;
    int resolveCount_ = 0;
    std::string cursorName_;
    DoubleClickCounter clicks_;
};

} // namespace vantora
