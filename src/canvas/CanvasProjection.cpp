#include "canvas/CanvasProjection.hpp"

#include "frames/CardGeometry.hpp"
#include "model/WorkspaceStore.hpp"

#include <glib.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

namespace vantora::CanvasProjection {

CardSetPlan reconcileCardSet(const std::vector<FrameModel>& frames, CardBookkeeping& bookkeeping) {
    CardSetPlan plan;
    std::unordered_set<std::string_view> current;
    current.reserve(frames.size());
    for (const auto& frame : frames) current.insert(frame.id);

    for (const auto& id : bookkeeping.liveFrameIds) {
        if (!current.contains(id)) plan.destroy.push_back(id);
    }
    std::sort(plan.destroy.begin(), plan.destroy.end());

    std::unordered_set<std::string_view> kindChanged;
    for (const auto& frame : frames) {
        auto it = bookkeeping.liveFrameImageKinds.find(frame.id);
        if (it != bookkeeping.liveFrameImageKinds.end() && it->second != frame.isImage) {
            kindChanged.insert(frame.id);
            plan.destroy.push_back(frame.id);
        }
    }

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
        std::erase_if(bookkeeping.mappedSourceURLs, [&](const auto& entry) { return !current.contains(entry.first); });
        std::erase_if(bookkeeping.liveFrameImageKinds, [&](const auto& entry) { return !current.contains(entry.first); });
    }
    for (const auto& frame : frames) {
        auto url = bookkeeping.mappedSourceURLs.find(frame.id);
        if (url == bookkeeping.mappedSourceURLs.end()) bookkeeping.mappedSourceURLs.emplace(frame.id, frame.url);
        else if (url->second != frame.url) url->second = frame.url;
        bookkeeping.liveFrameImageKinds[frame.id] = frame.isImage;
    }
    if (bookkeeping.liveFrameIds.size() != frames.size() || !plan.destroy.empty() || !plan.create.empty()) {
        bookkeeping.liveFrameIds.clear();
        for (const auto& frame : frames) bookkeeping.liveFrameIds.insert(frame.id);
    }
    return plan;
}

const std::string* imageDataURL(const FrameModel& frame) {
    auto it = frame.extras.find("imgUrl");
    if (it == frame.extras.end()) return nullptr;
    const std::string* text = it->second.asString();
    return text && !text->empty() ? text : nullptr;
}

std::vector<const FrameModel*> imagePagesToLoad(const std::vector<FrameModel>& frames, const CardSetPlan& plan,
                                                CardBookkeeping& bookkeeping) {
    std::vector<const FrameModel*> loads;
    std::size_t imageCount = 0;
    for (const auto& frame : frames) {
        if (!frame.isImage) continue;
        auto value = frame.extras.find("imgUrl");
        if (value == frame.extras.end()) continue;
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
            it->second = std::move(dataURL);
            if (!samePicture) {
                loads.push_back(&frame);
                continue;
            }
        }
        if (plan.createSet.contains(frame.id)) loads.push_back(&frame);
    }
    // Image frames that left the store, or lost their picture, drop out of the map.
    if (bookkeeping.liveFrameImageURLs.size() != imageCount) {
        std::unordered_set<std::string_view> withPicture;
        for (const auto& frame : frames) {
            if (frame.isImage && imageDataURL(frame)) withPicture.insert(frame.id);
        }
        std::erase_if(bookkeeping.liveFrameImageURLs, [&](const auto& entry) { return !withPicture.contains(entry.first); });
    }
    return loads;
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
    if (frame.isImage) return "finder";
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
        UriPtr relative(base ? g_uri_parse_relative(base.get(), address.c_str(), G_URI_FLAGS_NON_DNS, nullptr) : nullptr);
        return relative ? address : std::string();
    }
    const auto colon = address.find(':');
    if (colon != std::string::npos && std::string_view(address).substr(0, colon) == "file") return "finder";
    const char* rawHost = g_uri_get_host(uri.get());
    std::string host = rawHost ? rawHost : "";
    if (host.empty()) return address;
    if (host.starts_with("www.")) host.erase(0, 4);
    if (host == "localhost" || host == "127.0.0.1") {
        const int port = g_uri_get_port(uri.get());
        return port > 0 ? "local:" + std::to_string(port) : "local";
    }
    return host;
}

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
    for (const auto& [frameID, sectionID] : membership) members[sectionID].push_back(frameID);
    sections.reserve(store.sections().size());
    for (const auto& section : store.sections()) {
        NativeSection native;
        native.id = section.id;
        native.name = section.name;
        native.worldRect = section.rect;
        const auto it = members.find(section.id);
        const bool allSelected = it != members.end() && !it->second.empty() &&
                                 std::all_of(it->second.begin(), it->second.end(),
                                             [&](std::string_view id) { return selection.isFrameSelected(id); });
        native.selected = (selection.sectionID() && *selection.sectionID() == section.id) || allSelected;
        if (section.referenceFrameID) {
            auto reference = store.referenceFrame(section);
            native.referenceLabel = reference ? reference->label : "Reference unavailable";
        }
        native.hasTask = !section.task.empty();
        sections.push_back(std::move(native));
    }
    return sections;
}

long long zoomPercent(double scale) {
    const double percent = std::round(scale * 100);
    if (!std::isfinite(percent) || percent < -9.0e15 || percent > 9.0e15) return 0;
    return static_cast<long long>(percent);
}

} // namespace vantora::CanvasProjection
