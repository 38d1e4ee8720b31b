#pragma once
// The pure parts of projecting a workspace store onto the canvas: the card set to create,
// reload and destroy after a change, the image pages to load, a card's screen rectangle, the
// small source label of its chrome, and the links and sections as their layers draw them.
// No GTK; the canvas host applies the results.

#include "canvas/CanvasSelection.hpp"
#include "frames/FrameKindTraits.hpp"
#include "layers/NativeSection.hpp"
#include "model/FrameModel.hpp"
#include "model/LinkModel.hpp"
#include "model/StoreViewModels.hpp"
#include "model/ViewportModel.hpp"
#include "platform/Geometry.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace vantora {
class WorkspaceStore;
}

namespace vantora::CanvasProjection {

// What the canvas remembers of the cards between refreshes.
struct CardBookkeeping {
    std::unordered_set<std::string> liveFrameIds;                  // frames that have (or were asked to have) a card
    std::unordered_map<std::string, FrameLoader> liveFrameLoaders; // the kind's loader when the card was last reconciled
    std::unordered_map<std::string, std::string> mappedSourceURLs; // url as last seen
    // The picture loaded in each image card. Data addresses are large (a picture each) and
    // shared with the store's records, so they are kept by their shared storage and compared
    // by identity first.
    std::unordered_map<std::string, std::shared_ptr<const std::string>> liveFrameImageURLs;
};

// One refresh's changes to the card set, in the order they are applied.
struct CardSetPlan {
    std::vector<std::string> destroy;  // stale ids (gone from the store), then kind changes in store order
    std::vector<std::string> reload;   // kept cards whose address changed, in store order
    std::vector<std::string> create;   // new or recreated cards, in store order
    std::unordered_set<std::string> createSet;

    bool empty() const { return destroy.empty() && reload.empty() && create.empty(); }
};

// Reconciles the store's frames with the cards of the last refresh (set differences: a
// refresh that changes nothing creates, destroys and reloads nothing) and updates the id,
// kind and address bookkeeping. Stale ids are listed in sorted order.
CardSetPlan reconcileCardSet(const std::vector<FrameModel>& frames, CardBookkeeping& bookkeeping);

// The image pages to (re)load after reconciling: image frames with a non-empty "imgUrl",
// in store order, that are new or whose picture changed; updates liveFrameImageURLs.
std::vector<const FrameModel*> imagePagesToLoad(const std::vector<FrameModel>& frames, const CardSetPlan& plan,
                                                CardBookkeeping& bookkeeping);

// A frame's non-empty "imgUrl", or nothing.
const std::string* imageDataURL(const FrameModel& frame);

// A grid over the frames' card rectangles (world units) that answers which cards meet a
// rectangle in time that grows with the cards found, not with every card. Built on a full
// refresh; a pan or zoom only queries it. Cells are about one typical card in size; their
// number is capped near 4 per frame. A frame whose card has no usable rectangle (not finite,
// negative or beyond 10^12) is found by every query, so it is placed as before.
class CardSpatialIndex {
public:
    // One frame as indexed: its id and geometry (x, y, w, h of the record).
    struct Entry {
        std::string id;
        double x = 0, y = 0, w = 0, h = 0;
    };

    void rebuild(const std::vector<FrameModel>& frames);
    std::size_t size() const { return entries_.size(); }
    const Entry& entry(std::size_t index) const { return entries_[index]; }
    // The position of an id, or nothing.
    std::optional<std::size_t> find(std::string_view id) const;
    // The entries whose card rectangle meets `world` (touching edges count), ascending.
    void query(const Rect& world, std::vector<std::size_t>& found) const;

private:
    std::vector<Entry> entries_;
    std::vector<Rect> cards_;
    std::unordered_map<std::string_view, std::size_t> byId_;
    std::vector<std::vector<std::uint32_t>> cells_;
    std::vector<std::uint32_t> unplaced_;  // no usable rectangle: found by every query
    double originX_ = 0, originY_ = 0, cell_ = 1;
    int columns_ = 0, rows_ = 0;
    mutable std::vector<std::uint32_t> seen_;  // query stamps, one per entry
    mutable std::uint32_t stamp_ = 0;
};

// The world rectangle that a layer of width × height points shows at `viewport`, grown by
// `margin` points on every side (the chrome around a card reaches past the card). Empty when
// the scale is not a positive finite number.
Rect visibleWorldRect(const ViewportModel& viewport, double width, double height, double margin);

// The cards kept placed and shown near the screen, so that a pan or zoom that brings them on
// screen finds them drawn (a card that came back from off screen had its page drawn anew by
// its web process and its still texture made again). The band is the layer's own size on every
// side of `screen` (the world rectangle the layer shows, margin included). Limits: at most
// `cards` cards and `textureBytes` of their still textures (4 bytes a device pixel of the card,
// at most `texturePixels` a card).
struct NearCardLimits {
    std::size_t cards = 48;
    double textureBytes = 64.0 * 1024 * 1024;
    double texturePixels = 1024.0 * 1024.0;
};
// `screen` grown by one `width` × `height` layer (points) on each side, in world units.
Rect nearBandWorldRect(const Rect& screen, const ViewportModel& viewport, double width, double height);
// Of `candidates` (entries of `index` that meet the band), those not in `screen`, nearest to it
// first, while they fit the limits at `viewport` and `deviceScale`. Ties go by position in the
// index (store order), so the choice does not depend on the query's order.
std::vector<std::size_t> nearCardsToKeep(const CardSpatialIndex& index, const std::vector<std::size_t>& candidates,
                                         const Rect& screen, const ViewportModel& viewport, double deviceScale,
                                         const NearCardLimits& limits);

// The card's rectangle on screen for a frame geometry and a viewport.
Rect screenRect(double x, double y, double w, double h, const ViewportModel& viewport);

// The grey label of a card's chrome: "finder" for pictures and files, "local" or "local:PORT"
// for this machine, the host without "www.", the address itself when it has no host, and
// nothing when it does not parse.
std::string sourceLabel(const FrameModel& frame);

// What the link layer gets.
struct LinkDrawing {
    std::vector<NativeLink> links;
    std::vector<Rect> obstacles;
};

// The links as drawn, from the live frames (the store's frames as a running drag or resize
// shows them): one NativeLink per link in store order, skipping links with a missing end,
// selected and hovered from the selection (a selected link is never hovered); the obstacles
// are the live frames' card rectangles.
LinkDrawing projectLinks(const std::vector<FrameModel>& liveFrames, const std::vector<LinkModel>& links,
                         const CanvasSelection& selection);

// The sections as drawn, in store order: selected when the section is the selected one or
// when it has members and every member is selected; the reference frame's label, or
// "Reference unavailable" when it is gone or has left the section; hasTask for a non-empty
// task. Collapsed sections are drawn like any other.
std::vector<NativeSection> projectSections(const WorkspaceStore& store, const CanvasSelection& selection);

// The dock's zoom percentage: scale × 100 rounded half away from zero (0 when it cannot be
// written as a whole number).
long long zoomPercent(double scale);

} // namespace vantora::CanvasProjection
