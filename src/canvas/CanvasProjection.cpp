/*
 * Works out from the workspace model what the canvas has to show: which cards to create, destroy
 * or reload, which pictures to load, which cards meet a rectangle, and the links, sections and
 * labels to draw. reconcileCardSet runs first in a refresh, and imagePagesToLoad then takes its
 * plan; both compare the frames with the same CardBookkeeping and update it. CardSpatialIndex must
 * be rebuilt before it is queried, and its results are positions in the frame list it was built
 * from. nearCardsToKeep takes such positions as its candidates.
 */
#include "canvas/CanvasProjection.hpp"

#include "frames/CardGeometry.hpp"
#include "frames/FrameKindTraits.hpp"
#include "model/JSONValue.hpp"
#include "model/WorkspaceStore.hpp"

#include <glib.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

namespace vantora::CanvasProjection {

// Compares the frames with what the last refresh recorded. A frame whose loader changed is listed
// in both destroy and create, so the destroy list has to be carried out first. With a and b live,
// and a store that now holds b with another loader and a new c, destroy is a, b and create is b,
// c.
CardSetPlan reconcileCardSet(const std::vector<FrameModel>& frames, CardBookkeeping& bookkeeping) {
    CardSetPlan plan;
    // The views point at the ids inside frames, which must not change during this call.
    std::unordered_set<std::string_view> current;
    current.reserve(frames.size());
    for (const auto& frame : frames) current.insert(frame.id);

    for (const auto& id : bookkeeping.liveFrameIds) {
        if (!current.contains(id)) plan.destroy.push_back(id);
    }
    // Makes the order independent of how the live ids are iterated. Frames that changed loader are
    // appended after this, in store order.
    std::sort(plan.destroy.begin(), plan.destroy.end());

    std::unordered_set<std::string_view> kindChanged;
    for (const auto& frame : frames) {
        auto it = bookkeeping.liveFrameLoaders.find(frame.id);
        if (it != bookkeeping.liveFrameLoaders.end() && it->second != FrameKindTraits::of(frame).loader) {
            kindChanged.insert(frame.id);
            plan.destroy.push_back(frame.id);
        }
    }

    // Reads the bookkeeping as the last refresh left it, so the reload and create lists must be
    // complete before the updates below. A card that is not kept goes to create and never to
    // reload, even if its address changed too.
    auto kept = [&](const std::string& id) { return bookkeeping.liveFrameIds.contains(id) && !kindChanged.contains(id); };
    for (const auto& frame : frames) {
        auto it = bookkeeping.mappedSourceURLs.find(frame.id);
        if (it != bookkeeping.mappedSourceURLs.end() && it->second != frame.url && kept(frame.id)) {
            plan.reload.push_back(frame.id);
        }
    }
    for (const auto& frame : frames) {
        if (!kept(frame.id)) {
            plan.create.push_back(frame.id);
            plan.createSet.insert(frame.id);
        }
    }

    // Bookkeeping for the next refresh. Entries are rewritten only when they change, so a
    // refresh that changes nothing allocates nothing here.
    if (!plan.destroy.empty() || bookkeeping.mappedSourceURLs.size() != frames.size()) {
        // When one frame leaves as another arrives the sizes stay equal, and the destroy list is
        // what shows that an entry is stale.
        std::erase_if(bookkeeping.mappedSourceURLs, [&](const auto& entry) { return !current.contains(entry.first); });
        std::erase_if(bookkeeping.liveFrameLoaders, [&](const auto& entry) { return !current.contains(entry.first); });
    }
    for (const auto& frame : frames) {
        auto url = bookkeeping.mappedSourceURLs.find(frame.id);
        if (url == bookkeeping.mappedSourceURLs.end()) bookkeeping.mappedSourceURLs.emplace(frame.id, frame.url);
        else if (url->second != frame.url) url->second = frame.url;
        bookkeeping.liveFrameLoaders[frame.id] = FrameKindTraits::of(frame).loader;
    }
    if (bookkeeping.liveFrameIds.size() != frames.size() || !plan.destroy.empty() || !plan.create.empty()) {
        bookkeeping.liveFrameIds.clear();
        for (const auto& frame : frames) bookkeeping.liveFrameIds.insert(frame.id);
    }
    return plan;
}

// Null when the frame has no picture entry, when the entry is not text and when the text is empty.
// The caller does not own the string.
const std::string* imageDataURL(const FrameModel& frame) {
    auto it = frame.extras.find("imgUrl");
    if (it == frame.extras.end()) return nullptr;
    const std::string* text = it->second.asString();
    return text && !text->empty() ? text : nullptr;
}

// Picks the image frames whose picture must be loaded: new to the map, changed in content, or
// shown by a card this plan creates. The returned pointers point into frames and last only as long
// as that vector is unchanged. Each frame is added at most once, because the first two cases skip
// the last check.
std::vector<const FrameModel*> imagePagesToLoad(const std::vector<FrameModel>& frames, const CardSetPlan& plan,
                                                CardBookkeeping& bookkeeping) {
    std::vector<const FrameModel*> loads;
    std::size_t imageCount = 0;
    for (const auto& frame : frames) {
        if (FrameKindTraits::of(frame).picture != FramePicture::storedDataURL) continue;
        auto value = frame.extras.find("imgUrl");
        if (value == frame.extras.end()) continue;
        // Shared, not copied: while the frame keeps the same string object, comparing pointers
        // settles that the picture is unchanged without reading its bytes.
        std::shared_ptr<const std::string> dataURL = value->second.sharedString();
        if (!value->second.isString() || !dataURL || dataURL->empty()) continue;
        ++imageCount;
        auto it = bookkeeping.liveFrameImageURLs.find(frame.id);
        if (it == bookkeeping.liveFrameImageURLs.end()) {
            bookkeeping.liveFrameImageURLs.emplace(frame.id, std::move(dataURL));
            loads.push_back(&frame);
            continue;
        }
        if (it->second != dataURL) {
            // Another storage: the same picture only when the bytes are equal (sizes first).
            const bool samePicture = it->second && *it->second == *dataURL;
            // Taken over even when the bytes are equal, so the next refresh can go by the pointer
            // again.
            it->second = std::move(dataURL);
            if (!samePicture) {
                loads.push_back(&frame);
                continue;
            }
        }
        // An unchanged picture still has to be loaded into a card that is being created anew.
        if (plan.createSet.contains(frame.id)) loads.push_back(&frame);
    }
    // Image frames that left the store, or lost their picture, drop out of the map.
    if (bookkeeping.liveFrameImageURLs.size() != imageCount) {
        // Each frame counted above has an entry by now, so a differing size means that entries of
        // other frames are left over.
        std::unordered_set<std::string_view> withPicture;
        for (const auto& frame : frames) {
            if (FrameKindTraits::of(frame).picture == FramePicture::storedDataURL && imageDataURL(frame)) {
                withPicture.insert(frame.id);
            }
        }
        std::erase_if(bookkeeping.liveFrameImageURLs, [&](const auto& entry) { return !withPicture.contains(entry.first); });
    }
    return loads;
}

namespace {

bool finiteRect(const Rect& r) {
    return std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.width) && std::isfinite(r.height);
}

// Edges count: a card that ends at x = 100 meets a rectangle that starts there.
bool meets(const Rect& a, const Rect& b) {
    return a.x <= b.x + b.width && b.x <= a.x + a.width && a.y <= b.y + b.height && b.y <= a.y + a.height;
}

} // namespace

// Sorts the cards into a grid of square cells, each cell listing the cards that overlap it, so a
// query reads only the cells under its rectangle. Positions in entries_, cards_ and the cells all
// follow the order of frames. Any change to the frames needs a new rebuild.
void CardSpatialIndex::rebuild(const std::vector<FrameModel>& frames) {
    entries_.clear();
    cards_.clear();
    byId_.clear();
    cells_.clear();
    unplaced_.clear();
    entries_.reserve(frames.size());
    cards_.reserve(frames.size());
    for (const auto& frame : frames) {
        entries_.push_back(Entry{frame.id, frame.x, frame.y, frame.w, frame.h});
        cards_.push_back(CardGeometry::cardRect(frame.x, frame.y, frame.w, frame.h));
    }
    byId_.reserve(entries_.size());
    for (std::size_t i = 0; i < entries_.size(); ++i) byId_.emplace(entries_[i].id, i);
    // Zero means not seen by any query, since a query raises the stamp before comparing.
    seen_.assign(entries_.size(), 0);
    stamp_ = 0;

    // The extent of the placeable cards, and their mean size as the cell side.
    double minX = 0, minY = 0, maxX = 0, maxY = 0, sides = 0;
    std::size_t placed = 0;
    std::vector<bool> unplaced(cards_.size(), false);
    for (std::size_t i = 0; i < cards_.size(); ++i) {
        const Rect& r = cards_[i];
        // One card with a broken or enormous rectangle would stretch the grid for all the others,
        // so it is listed apart and left out of the extent.
        if (!finiteRect(r) || r.width < 0 || r.height < 0 || std::abs(r.x) > 1e12 || std::abs(r.y) > 1e12 ||
            r.width > 1e12 || r.height > 1e12) {
            unplaced_.push_back(static_cast<std::uint32_t>(i));
            unplaced[i] = true;
            continue;
        }
        // The first placed card sets the extent; starting from zero would pull the world's origin
        // into it.
        if (placed == 0) {
            minX = r.x, minY = r.y, maxX = r.x + r.width, maxY = r.y + r.height;
        } else {
            minX = std::min(minX, r.x), minY = std::min(minY, r.y);
            maxX = std::max(maxX, r.x + r.width), maxY = std::max(maxY, r.y + r.height);
        }
        sides += std::max(r.width, r.height);
        ++placed;
    }
    // Zero columns mark an empty grid, which query checks before it divides by the cell size.
    columns_ = rows_ = 0;
    if (placed == 0) return;
    const double width = std::max(maxX - minX, 1.0), height = std::max(maxY - minY, 1.0);
    // The mean of the cards' longer sides. Four cards of 400 by 300 spread over 1000 by 800 give a
    // cell of 400 and a grid of 3 by 2.
    cell_ = std::max(sides / static_cast<double>(placed), 1.0);
    // Keeps the grid small when few cards lie far apart. Two cards of 100 by 100 at opposite
    // corners of a 10000 square would need 10000 cells, but the limit is 4 * 2 + 16 = 24, so the
    // cell doubles up to 3200 and 16 cells remain.
    const double maxCells = 4.0 * static_cast<double>(placed) + 16;
    while ((std::ceil(width / cell_) * std::ceil(height / cell_)) > maxCells) cell_ *= 2;
    originX_ = minX;
    originY_ = minY;
    columns_ = std::max(1, static_cast<int>(std::ceil(width / cell_)));
    rows_ = std::max(1, static_cast<int>(std::ceil(height / cell_)));
    cells_.resize(static_cast<std::size_t>(columns_) * static_cast<std::size_t>(rows_));
    for (std::size_t i = 0; i < cards_.size(); ++i) {
        const Rect& r = cards_[i];
        if (unplaced[i]) continue;
        const int c0 = std::clamp(static_cast<int>((r.x - originX_) / cell_), 0, columns_ - 1);
        // A card that ends exactly at the extent's edge falls one column too far: 800 / 400 is 2
        // where the last column is 1. The clamp puts it back into the last one.
        const int c1 = std::clamp(static_cast<int>((r.x + r.width - originX_) / cell_), 0, columns_ - 1);
        const int r0 = std::clamp(static_cast<int>((r.y - originY_) / cell_), 0, rows_ - 1);
        const int r1 = std::clamp(static_cast<int>((r.y + r.height - originY_) / cell_), 0, rows_ - 1);
        for (int row = r0; row <= r1; ++row) {
            for (int column = c0; column <= c1; ++column) {
                cells_[static_cast<std::size_t>(row) * columns_ + column].push_back(static_cast<std::uint32_t>(i));
            }
        }
    }
}

std::optional<std::size_t> CardSpatialIndex::find(std::string_view id) const {
    auto it = byId_.find(id);
    if (it == byId_.end()) return std::nullopt;
    return it->second;
}

// Fills found with the positions of the cards that meet the rectangle, replacing what it held. A
// rectangle with a negative size or a value that is not finite finds nothing, not even the
// unplaced cards; visibleWorldRect and nearBandWorldRect return a size of -1 for this.
void CardSpatialIndex::query(const Rect& world, std::vector<std::size_t>& found) const {
    found.clear();
    if (!finiteRect(world) || world.width < 0 || world.height < 0) return;
    // A fresh stamp for each query saves clearing seen_ every time. When the counter wraps to
    // zero, old marks could match again, so they are cleared once and counting restarts at 1.
    if (++stamp_ == 0) {
        std::fill(seen_.begin(), seen_.end(), 0);
        stamp_ = 1;
    }
    // Cards without a usable rectangle are always handed out: the caller places them as before.
    for (std::uint32_t i : unplaced_) found.push_back(i);
    if (columns_ > 0) {
        const double left = (world.x - originX_) / cell_, right = (world.x + world.width - originX_) / cell_;
        const double top = (world.y - originY_) / cell_, bottom = (world.y + world.height - originY_) / cell_;
        if (right >= 0 && bottom >= 0 && left <= columns_ && top <= rows_) {
            // Limited as doubles before the cast, because converting a double too large for int is
            // undefined.
            const int c0 = std::clamp(static_cast<int>(std::max(left, 0.0)), 0, columns_ - 1);
            const int c1 = std::clamp(static_cast<int>(std::min(right, static_cast<double>(columns_))), 0, columns_ - 1);
            const int r0 = std::clamp(static_cast<int>(std::max(top, 0.0)), 0, rows_ - 1);
            const int r1 = std::clamp(static_cast<int>(std::min(bottom, static_cast<double>(rows_))), 0, rows_ - 1);
            for (int row = r0; row <= r1; ++row) {
                for (int column = c0; column <= c1; ++column) {
                    for (std::uint32_t i : cells_[static_cast<std::size_t>(row) * columns_ + column]) {
                        // A card is listed in each cell it overlaps, so a wide one comes up
                        // several times in one query.
                        if (seen_[i] == stamp_) continue;
                        seen_[i] = stamp_;
                        // Sharing a cell only means being close; the exact rectangles decide.
                        if (meets(cards_[i], world)) found.push_back(i);
                    }
                }
            }
        }
    }
    // Back to frame order, which the walk over the cells does not keep.
    std::sort(found.begin(), found.end());
}

// Undoes screen = world * scale + pan for the view grown by margin on each side. With scale 2, pan
// 100, margin 50 and a width of 800, x is -75 and the width 450, so the right edge at 375 maps
// back to 850, which is 800 + 50.
Rect visibleWorldRect(const ViewportModel& viewport, double width, double height, double margin) {
    const double s = viewport.scale;
    if (!std::isfinite(s) || s <= 0 || !std::isfinite(viewport.panX) || !std::isfinite(viewport.panY)) return {0, 0, -1, -1};
    return {(-margin - viewport.panX) / s, (-margin - viewport.panY) / s, (width + 2 * margin) / s,
            (height + 2 * margin) / s};
}

Rect nearBandWorldRect(const Rect& screen, const ViewportModel& viewport, double width, double height) {
    const double s = viewport.scale;
    // Written as a negated comparison so that a size that is not a number is refused as well.
    if (!std::isfinite(s) || s <= 0 || !(screen.width >= 0) || !(screen.height >= 0)) return {0, 0, -1, -1};
    // One view size on each side, in world units: at scale 2 a view 800 wide adds 400 left and
    // right, so a visible width of 400 becomes 1200.
    const double dx = std::max(0.0, width) / s, dy = std::max(0.0, height) / s;
    return {screen.x - dx, screen.y - dy, screen.width + 2 * dx, screen.height + 2 * dy};
}

// Chooses which cards just off screen to keep, nearest first, within a number of cards and a
// texture budget. screen is in world coordinates, like the index entries. The walk ends at the
// first card that does not fit, so a smaller card farther out is not taken in its place.
std::vector<std::size_t> nearCardsToKeep(const CardSpatialIndex& index, const std::vector<std::size_t>& candidates,
                                         const Rect& screen, const ViewportModel& viewport, double deviceScale,
                                         const NearCardLimits& limits) {
    struct Near {
        double distance;
        std::size_t index;
    };
    std::vector<Near> near;
    near.reserve(candidates.size());
    const double right = screen.x + screen.width, bottom = screen.y + screen.height;
    for (std::size_t i : candidates) {
        const auto& e = index.entry(i);
        // A card without a usable rectangle is found by every query: it is on screen already.
        const bool usable = std::isfinite(e.x) && std::isfinite(e.y) && std::isfinite(e.w) && std::isfinite(e.h) &&
                            e.w >= 0 && e.h >= 0 && std::abs(e.x) <= 1e12 && std::abs(e.y) <= 1e12 && e.w <= 1e12 &&
                            e.h <= 1e12;
        if (!usable) continue;
        // How far the card lies from the screen (0: it meets it, so it is on screen, not near).
        const double dx = std::max({0.0, screen.x - (e.x + e.w), e.x - right});
        const double dy = std::max({0.0, screen.y - (e.y + e.h), e.y - bottom});
        if (dx == 0 && dy == 0) continue;
        // The straight distance between the nearest edges or corners: 30 to the left and 40 above
        // counts as 50.
        near.push_back({std::hypot(dx, dy), i});
    }
    // Equal distances fall back to frame order, so the same input always keeps the same cards.
    std::sort(near.begin(), near.end(), [](const Near& a, const Near& b) {
        return a.distance != b.distance ? a.distance < b.distance : a.index < b.index;
    });
    std::vector<std::size_t> kept;
    double bytes = 0;
    const double pixelsPerPoint = std::max(1.0, deviceScale) * std::max(1.0, deviceScale);
    for (const Near& n : near) {
        if (kept.size() >= limits.cards) break;
        const auto& e = index.entry(n.index);
        const Rect card = screenRect(e.x, e.y, e.w, e.h, viewport);
        // The card's area on screen in device pixels, capped for each card, at 4 bytes a pixel. A
        // card shown at 300 by 200 with a device scale of 2 has 240000 pixels and takes 960000
        // bytes of the budget.
        const double pixels = std::min(card.width * card.height * pixelsPerPoint, limits.texturePixels);
        if (!std::isfinite(pixels) || bytes + 4 * pixels > limits.textureBytes) break;
        bytes += 4 * pixels;
        kept.push_back(n.index);
    }
    return kept;
}

Rect screenRect(double x, double y, double w, double h, const ViewportModel& viewport) {
    return CardGeometry::screenRect(x, y, w, h, viewport.scale, viewport.panX, viewport.panY);
}

namespace {

struct UriDeleter {
    void operator()(GUri* uri) const { g_uri_unref(uri); }
};
using UriPtr = std::unique_ptr<GUri, UriDeleter>;

} // namespace

std::string sourceLabel(const FrameModel& frame) {
    if (showsPicture(frameKind(frame))) return "finder";
    const std::string& address = frame.url;
    // Spaces, controls and the characters an address must escape make it no address at all.
    const bool malformed = std::any_of(address.begin(), address.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte <= 0x20 || byte == 0x7f || std::string_view("\"<>\\^`{|}").find(c) != std::string_view::npos;
    });
    if (malformed) return {};
    UriPtr uri(g_uri_parse(address.c_str(), G_URI_FLAGS_NON_DNS, nullptr));
    if (!uri) {
        // Not absolute: a relative reference has no host and shows as it is; anything that is
        // not even a relative reference does not parse.
        UriPtr base(g_uri_parse("vantora-relative:/", G_URI_FLAGS_NONE, nullptr));
        // The made-up base is there only because GLib needs one to parse a relative reference. The
        // result serves as a yes or no, and the label is the address as written.
        UriPtr relative(base ? g_uri_parse_relative(base.get(), address.c_str(), G_URI_FLAGS_NON_DNS, nullptr) : nullptr);
        return relative ? address : std::string();
    }
    const auto colon = address.find(':');
    if (colon != std::string::npos && std::string_view(address).substr(0, colon) == "file") return "finder";
    const char* rawHost = g_uri_get_host(uri.get());
    std::string host = rawHost ? rawHost : "";
    // An absolute address without a host has nothing shorter to show, so it is shown whole.
    if (host.empty()) return address;
    if (host.starts_with("www.")) host.erase(0, 4);
    if (host == "localhost" || host == "127.0.0.1") {
        // GLib reports -1 when the address names no port, and the label is then plain "local".
        const int port = g_uri_get_port(uri.get());
        return port > 0 ? "local:" + std::to_string(port) : "local";
    }
    return host;
}

// Pairs each link with the frames at its two ends and marks it as selected or hovered. Every live
// card becomes an obstacle, linked or not.
LinkDrawing projectLinks(const std::vector<FrameModel>& liveFrames, const std::vector<LinkModel>& links,
                         const CanvasSelection& selection) {
    LinkDrawing drawing;
    std::unordered_map<std::string_view, const FrameModel*> byId;
    byId.reserve(liveFrames.size());
    drawing.obstacles.reserve(liveFrames.size());
    for (const auto& frame : liveFrames) {
        byId.emplace(frame.id, &frame);
        drawing.obstacles.push_back(frame.cardRect());
    }
    drawing.links.reserve(links.size());
    for (const auto& link : links) {
        auto from = byId.find(link.fromId);
        auto to = byId.find(link.toId);
        // A link with an end that is not among the live frames is left out of the drawing; the
        // model keeps it.
        if (from == byId.end() || to == byId.end()) continue;
        drawing.links.push_back(NativeLink::fromLink(link, *from->second, *to->second, link.id == selection.linkID(),
                                                     link.id == selection.hoveredLinkID()));
    }
    return drawing;
}

std::vector<NativeSection> projectSections(const WorkspaceStore& store, const CanvasSelection& selection) {
    std::vector<NativeSection> sections;
    if (store.sections().empty()) return sections;
    const auto membership = store.sectionMembership();
    std::unordered_map<std::string, std::vector<std::string_view>> members;
    // The member lists hold views of the ids in membership, so that map has to outlive them.
    for (const auto& [frameID, sectionID] : membership) members[sectionID].push_back(frameID);
    sections.reserve(store.sections().size());
    for (const auto& section : store.sections()) {
        NativeSection native;
        native.id = section.id;
        native.name = section.name;
        native.worldRect = section.rect;
        const auto it = members.find(section.id);
        // all_of is true for an empty range, so without the emptiness check a section with no
        // members would show as selected.
        const bool allSelected = it != members.end() && !it->second.empty() &&
                                 std::all_of(it->second.begin(), it->second.end(),
                                             [&](std::string_view id) { return selection.isFrameSelected(id); });
        native.selected = (selection.sectionID() && *selection.sectionID() == section.id) || allSelected;
        if (section.referenceFrameID) {
            auto reference = store.referenceFrame(section);
            // A section can still name a reference frame that the store no longer finds; the label
            // then says so. Without a reference id the label is not set at all.
            native.referenceLabel = reference ? reference->label : "Reference unavailable";
        }
        native.hasTask = !section.task.empty();
        sections.push_back(std::move(native));
    }
    return sections;
}

// Rounds to whole percent, so 0.666 gives 67. A scale that is not finite, or too large for the
// cast to be defined, gives 0.
long long zoomPercent(double scale) {
    const double percent = std::round(scale * 100);
    if (!std::isfinite(percent) || percent < -9.0e15 || percent > 9.0e15) return 0;
    return static_cast<long long>(percent);
}

} // namespace vantora::CanvasProjection
