#include "canvas/CanvasHost.hpp"

#include "frames/CardGeometry.hpp"
#include "frames/FrameWebView.hpp"
#include "platform/Log.hpp"
#include "platform/Paths.hpp"

#include <glib.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/stylecontext.h>

#include <algorithm>
#include <csignal>
#include <unordered_set>

namespace vantora {

namespace {

constexpr const char* canvasCSS = R"CSS(
.vt-canvas-empty-title { font-size: 17px; font-weight: 600; color: @vt_text; }
.vt-canvas-empty-message { font-size: 13px; color: @vt_text2; }
.vt-dock-active { color: @vt_accent; background: alpha(@vt_accent, 0.15); }
)CSS";

void installCanvasCSS() {
    static bool installed = false;
    auto display = Gdk::Display::get_default();
    if (installed || !display) return;
    auto provider = Gtk::CssProvider::create();
    provider->load_from_data(canvasCSS);
    Gtk::StyleContext::add_provider_for_display(display, provider, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
    installed = true;
}

std::optional<CanvasHost::WebViewFactory>& webViewFactoryForTesting() {
    static std::optional<CanvasHost::WebViewFactory> factory;
    return factory;
}

// The layer fills the canvas.
void fill(Gtk::Widget& widget) {
    widget.set_halign(Gtk::Align::FILL);
    widget.set_valign(Gtk::Align::FILL);
}

} // namespace

// --- Construction ---------------------------------------------------------------------------

CanvasHost::CanvasHost(std::weak_ptr<VantoraDocument> document, Defaults& preferences)
    : document_(std::move(document)),
      preferences_(preferences),
      dock_(std::make_unique<DockView>()),
      annotationPanel_(std::make_unique<AnnotationPanel>(preferences)) {
    installCanvasCSS();
    set_name("canvasHost");
    add_css_class("vt-bg");
    set_hexpand(true);
    set_vexpand(true);
    set_overflow(Gtk::Overflow::HIDDEN);
    set_focusable(true);

    // Bottom to top: backdrop, sections, cards, links, snap guides, then the two shields.
    set_child(canvasBackdrop_);
    for (Gtk::Widget* layer : std::initializer_list<Gtk::Widget*>{&sectionLayer_, &frameLayer_, &linkLayer_,
                                                                 &frameSnapGuideView_}) {
        fill(*layer);
        add_overlay(*layer);
    }
    sectionLayer_.setDelegate(this);

    fill(annotationCursorShield_);
    annotationCursorShield_.onPointerMove = [this, alive = lifetime_.weak()](Point) {
        if (!alive) return;
        // The page highlight under the pointer arrives with comments.
    };
    annotationCursorShield_.onPointerExit = [this, alive = lifetime_.weak()] {
        if (!alive) return;
    };
    add_overlay(annotationCursorShield_);
    fill(panCursorShield_);
    add_overlay(panCursorShield_);
    installEmptyState();

    annotationPanel_->setDelegate(this);
    bridge_.setCanvasHost(this);
    bridge_.setDocument(document_);
    bridge_.setFrameLayer(&frameLayer_);
    if (const auto& factory = webViewFactoryForTesting()) bridge_.frameManager().makeWebView = *factory;
    dock_->setDelegate(this);
    linkLayer_.setDelegate(this);
    installWorkspaceObserver();

    // File URLs, then pictures (GDK reads PNG and TIFF data into a texture).
    dropTarget_ = Gtk::DropTarget::create(G_TYPE_INVALID, Gdk::DragAction::COPY);
    dropTarget_->set_gtypes({GDK_TYPE_FILE_LIST, GDK_TYPE_TEXTURE});
    dropTarget_->signal_drop().connect(
        [this, alive = lifetime_.weak()](const Glib::ValueBase& value, double x, double y) {
            return alive && onDrop && onDrop(value, x, y);
        },
        false);
    add_controller(dropTarget_);
}

CanvasHost::~CanvasHost() {
    // The cards go before the layer that holds them.
    bridge_.destroyAllFrames();
    bridge_.setFrameLayer(nullptr);
    bridge_.setCanvasHost(nullptr);
    for (Gtk::Widget* layer : std::initializer_list<Gtk::Widget*>{&sectionLayer_, &frameLayer_, &linkLayer_,
                                                                 &frameSnapGuideView_, &annotationCursorShield_,
                                                                 &panCursorShield_, &emptyState_}) {
        if (layer->get_parent() == this) remove_overlay(*layer);
    }
    unset_child();
    emptyButtons_.remove(emptyStateButton_);
    emptyState_.remove(emptyTitle_);
    emptyState_.remove(emptyMessage_);
    emptyState_.remove(emptyButtons_);
}

void CanvasHost::installEmptyState() {
    emptyState_.set_orientation(Gtk::Orientation::VERTICAL);
    emptyState_.set_name("canvas.empty");
    emptyState_.set_spacing(12);
    emptyState_.set_halign(Gtk::Align::CENTER);
    emptyState_.set_valign(Gtk::Align::CENTER);
    emptyState_.set_margin_bottom(80);  // its centre 40 points above the canvas's
    emptyTitle_.set_text("Start with a frame");
    emptyTitle_.add_css_class("vt-canvas-empty-title");
    emptyState_.append(emptyTitle_);
    emptyMessage_.set_text("Add a live localhost page, a GitHub page or a screenshot.");
    emptyMessage_.add_css_class("vt-canvas-empty-message");
    emptyMessage_.set_wrap(true);
    emptyMessage_.set_justify(Gtk::Justification::CENTER);
    emptyMessage_.set_max_width_chars(48);
    emptyMessage_.set_size_request(-1, -1);
    emptyMessage_.set_margin_bottom(20 - 12);
    emptyState_.append(emptyMessage_);
    emptyButtons_.set_orientation(Gtk::Orientation::HORIZONTAL);
    emptyButtons_.set_spacing(10);
    emptyButtons_.set_halign(Gtk::Align::CENTER);
    emptyStateButton_.set_label("Add Frame…");
    emptyStateButton_.set_name("canvas.empty.addFrame");
    emptyStateButton_.signal_clicked().connect([this] { emptyStateAddFrame(); });
    emptyButtons_.append(emptyStateButton_);
    emptyState_.append(emptyButtons_);
    emptyState_.set_visible(false);
    add_overlay(emptyState_);
}

void CanvasHost::installWorkspaceObserver() {
    auto doc = document();
    if (!doc) return;
    // The store calls this once at once: the first full projection happens here.
    workspaceSubscription_.emplace();
    *workspaceSubscription_ = doc->workspace().observe([this, alive = lifetime_.weak()] {
        // A released subscription is removed a turn late; the canvas stops listening at once.
        if (alive && workspaceSubscription_) refreshNativeViewsFromWorkspace();
    });
}

void CanvasHost::setWebViewFactoryForTesting(std::optional<WebViewFactory> factory) {
    webViewFactoryForTesting() = std::move(factory);
}

std::optional<std::filesystem::path> CanvasHost::loadRendererLogo() {
    auto resources = Paths::resourcesDir();
    if (!resources) return std::nullopt;
    for (const auto& candidate : {*resources / "Renderer" / "logo.svg", *resources / "logo.svg"}) {
        std::error_code error;
        if (std::filesystem::is_regular_file(candidate, error)) return candidate;
    }
    return std::nullopt;
}

// --- Lifecycle ------------------------------------------------------------------------------

void CanvasHost::tearDown() {
    stopSimulatorLive();
    workspaceSubscription_.reset();
    monitoredWebSource_.reset();
    pendingServerRestart_.reset();
    stopManagedServer();
    bridge_.destroyAllFrames();
    bookkeeping_.liveFrameIds.clear();
    bookkeeping_.liveFrameImageKinds.clear();
    bookkeeping_.liveFrameImageURLs.clear();
}

void CanvasHost::unroot_vfunc() {
    Gtk::Overlay::unroot_vfunc();
    // Leaving the window stops what must not run unseen, but keeps listening to the store.
    stopSimulatorLive();
    if (managedServerProcess_) {
        pendingServerRestart_.reset();
        stopManagedServer();
    }
}

void CanvasHost::stopSimulatorLive() {
    if (simulatorLiveFrameID) simulatorLiveFrameID.reset();
    if (simulatorLiveToken) SimulatorLivePreview::shared().stop(*simulatorLiveToken);
    simulatorLiveToken.reset();
}

CanvasHost::Process CanvasHost::adoptProcess(GSubprocess* process) {
    return Process(process, [](GSubprocess* p) {
        if (p) g_object_unref(p);
    });
}

void CanvasHost::adoptManagedServerProcess(Process process, std::string sourceID) {
    managedServerProcess_ = std::move(process);
    managedServerSourceID_ = std::move(sourceID);
    stoppingManagedServer_ = false;
}

void CanvasHost::stopManagedServer() {
    if (!managedServerProcess_) return;
    stoppingManagedServer_ = true;
    auto process = std::move(managedServerProcess_);
    managedServerProcess_.reset();
    managedServerSourceID_.reset();
    if (!g_subprocess_get_identifier(process.get())) return;  // already gone
    g_subprocess_send_signal(process.get(), SIGINT);
    // Still running two seconds later: terminated. The timer keeps the process object, not the
    // canvas, so it runs to the end even when the window is gone.
    Clock::current().schedule(std::chrono::milliseconds(2000), [process] {
        if (g_subprocess_get_identifier(process.get())) g_subprocess_force_exit(process.get());
    });
}

void CanvasHost::updateWebSourceMonitor(const std::optional<ProjectMapSnapshot>& map) {
    if (!map) {
        monitoredWebSource_.reset();
        return;
    }
    // Monitoring a project's web source arrives with the project map.
}

// --- Projection -----------------------------------------------------------------------------

FrameModel CanvasHost::frameWithLivePreview(const FrameModel& frame) const {
    // Drags and resizes preview here once they exist; without a gesture the frame is unchanged.
    return frame;
}

void CanvasHost::refreshNativeViewsFromWorkspace() {
    auto doc = document();
    if (!doc) return;
    const WorkspaceStore& store = doc->workspace();
    const ViewportModel& viewport = store.viewport();
    const WorkspaceMutation* mutation = store.mutationInFlight();
    const bool viewportOnly = mutation && mutation->kind() == WorkspaceMutation::Kind::viewportChanged;
    ++(viewportOnly ? refreshCounts_.viewportOnly : refreshCounts_.full);
    const auto& frames = store.frames();

    // 1–4: the arrangement bar (none yet), the web-source monitor, the layers' viewport, sections.
    updateWebSourceMonitor(store.projectMap());
    canvasBackdrop_.setView(viewport.scale, viewport.panX, viewport.panY);
    linkLayer_.setView(viewport.scale, viewport.panX, viewport.panY);
    sectionLayer_.setView(viewport.scale, viewport.panX, viewport.panY);
    pushSectionsFromWorkspace();

    // 5: full refresh only.
    if (!viewportOnly) {
        emptyState_.set_visible(frames.empty());
        pushAnnotationRows(store);
        if (sidebar_) sidebar_->setSelectedFrameID(selectedFrameId_);
    }
    // 6: the zoom label.
    dock_->setZoomPercent(CanvasProjection::zoomPercent(viewport.scale));

    // 7–9: the card set (destroy, reload, create), then the image pages.
    const CanvasProjection::CardSetPlan plan = CanvasProjection::reconcileCardSet(frames, bookkeeping_);
    if (!plan.empty()) {
        for (const auto& id : plan.destroy) bridge_.destroyFrameView(id);
        std::unordered_map<std::string_view, const FrameModel*> byId;
        if (!plan.reload.empty() || !plan.create.empty()) {
            byId.reserve(frames.size());
            for (const auto& frame : frames) byId.emplace(frame.id, &frame);
        }
        for (const auto& id : plan.reload) bridge_.frameManager().load(id, byId.at(id)->url);
        for (const auto& id : plan.create) {
            const FrameModel& frame = *byId.at(id);
            bridge_.createFrameView(frame.id, frame.url,
                                    CanvasProjection::screenRect(frame.x, frame.y, frame.w, frame.h, viewport),
                                    Size{frame.w, frame.h});
        }
    }
    for (const FrameModel* frame : CanvasProjection::imagePagesToLoad(frames, plan, bookkeeping_)) {
        bridge_.loadImageInFrame(frame->id, *CanvasProjection::imageDataURL(*frame));
    }

    // 10: stacking, the first frame on top (a no-op when the order is unchanged).
    std::vector<std::string> order;
    order.reserve(frames.size());
    for (const auto& frame : frames) order.push_back(frame.id);
    bridge_.setFrameOrder(order);

    // 11: every card's rectangle; on a full refresh also its chrome.
    FrameModel scratch;
    for (const auto& frame : frames) {
        const FrameModel& live = hasLivePreview() ? (scratch = frameWithLivePreview(frame)) : frame;
        bridge_.setFrameCardRect(frame.id, CanvasProjection::screenRect(live.x, live.y, live.w, live.h, viewport),
                                 Size{frame.w, frame.h}, {});
        if (viewportOnly) continue;
        const auto snapshotSource = frame.extras.find("snapshotSourceURL");
        const std::string* source = snapshotSource == frame.extras.end() ? nullptr : snapshotSource->second.asString();
        bridge_.setFrameCardBaseline(frame.id, frame.num, frame.label, sourceLabel(frame), frame.url, live.w, live.h,
                                     annotationMode_, frame.isImage, source && !source->empty());
    }

    // 12: pins arrive with comments. 13: links.
    pushLinksFromWorkspace();
}

void CanvasHost::pushAnnotationRows(const WorkspaceStore& store) {
    std::unordered_map<std::string_view, const FrameModel*> framesById;
    framesById.reserve(store.frames().size());
    for (const auto& frame : store.frames()) framesById.emplace(frame.id, &frame);

    AnnotationPanel::Rows rows;
    rows.reserve(store.annotations().size());
    std::unordered_set<std::string_view> present;
    present.reserve(store.annotations().size());
    for (const auto& annotation : store.annotations()) {
        present.insert(annotation.id);
        auto frameIt = framesById.find(annotation.frameId);
        const FrameModel* frame = frameIt == framesById.end() ? nullptr : frameIt->second;
        auto [it, inserted] = annotationRows_.try_emplace(annotation.id);
        AnnotationRowCache& cache = it->second;
        const bool fresh = inserted || cache.hasFrame != (frame != nullptr) ||
                           (frame && (cache.frameLabel != frame->label || cache.frameW != frame->w || cache.frameH != frame->h)) ||
                           !(cache.annotation == annotation);
        if (fresh) {
            cache.annotation = annotation;
            cache.hasFrame = frame != nullptr;
            cache.frameLabel = frame ? frame->label : std::string();
            cache.frameW = frame ? frame->w : 0;
            cache.frameH = frame ? frame->h : 0;
            cache.row = std::make_shared<const AnnotationInfo>(AnnotationInfo::from(annotation, frame));
            ++refreshCounts_.annotationRowsBuilt;
        }
        rows.push_back(cache.row);
    }
    if (annotationRows_.size() != present.size()) {
        std::erase_if(annotationRows_, [&](const auto& entry) { return !present.contains(entry.first); });
    }
    annotationPanel_->setAnnotations(std::move(rows));
}

void CanvasHost::pushLinksFromWorkspace() {
    auto doc = document();
    if (!doc) return;
    const WorkspaceStore& store = doc->workspace();
    std::unordered_map<std::string_view, const FrameModel*> liveFrames;
    liveFrames.reserve(store.frames().size());
    std::vector<Rect> obstacles;
    obstacles.reserve(store.frames().size());
    for (const auto& frame : store.frames()) {
        liveFrames.emplace(frame.id, &frame);
        obstacles.push_back(frame.cardRect());
    }
    std::vector<NativeLink> links;
    links.reserve(store.links().size());
    for (const auto& link : store.links()) {
        auto from = liveFrames.find(link.fromId);
        auto to = liveFrames.find(link.toId);
        if (from == liveFrames.end() || to == liveFrames.end()) continue;
        links.push_back(NativeLink::fromLink(link, *from->second, *to->second, link.id == selectedLinkId_,
                                             link.id == hoveredLinkId_));
    }
    linkLayer_.setLinks(std::move(links), std::move(obstacles));
}

void CanvasHost::pushSectionsFromWorkspace() {
    auto doc = document();
    if (!doc) return;
    const WorkspaceStore& store = doc->workspace();
    std::vector<NativeSection> sections;
    if (!store.sections().empty()) {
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
                                                 [&](std::string_view id) { return isFrameSelected(id); });
            native.selected = (selectedSectionID_ && *selectedSectionID_ == section.id) || allSelected;
            if (section.referenceFrameID) {
                auto reference = store.referenceFrame(section);
                native.referenceLabel = reference ? reference->label : "Reference unavailable";
            }
            native.hasTask = !section.task.empty();
            sections.push_back(std::move(native));
        }
    }
    sectionLayer_.setSections(std::move(sections));
}

bool CanvasHost::isFrameSelected(std::string_view id) const {
    return std::find(selectedFrameIDs_.begin(), selectedFrameIDs_.end(), id) != selectedFrameIDs_.end();
}

void CanvasHost::setSelectedSectionID(std::optional<std::string> id) {
    if (id == selectedSectionID_) return;
    selectedSectionID_ = std::move(id);
    pushSectionsFromWorkspace();
}

void CanvasHost::setFrameSelection(const std::vector<std::string>& ids) {
    setSelectedSectionID(std::nullopt);
    const std::vector<std::string> previous = selectedFrameIDs_;
    std::vector<std::string> next;
    if (auto doc = document()) {
        std::unordered_set<std::string_view> inStore;
        for (const auto& frame : doc->workspace().frames()) inStore.insert(frame.id);
        std::unordered_set<std::string> seen;
        for (const auto& id : ids) {
            if (inStore.contains(id) && seen.insert(id).second) next.push_back(id);
        }
    }
    selectedFrameIDs_ = std::move(next);
    selectedFrameId_ = selectedFrameIDs_.empty() ? std::nullopt : std::optional<std::string>(selectedFrameIDs_.back());
    if (simulatorLiveFrameID && !(selectedFrameIDs_.size() == 1 && selectedFrameIDs_.front() == *simulatorLiveFrameID)) {
        stopSimulatorLive();
    }
    // The arrangement bar arrives with arrangement.
    selectedLinkId_.reset();
    hoveredLinkId_.reset();
    std::unordered_set<std::string> repaint(previous.begin(), previous.end());
    repaint.insert(selectedFrameIDs_.begin(), selectedFrameIDs_.end());
    for (const auto& id : repaint) bridge_.repaintFrameChrome(id);
    if (sidebar_) sidebar_->setSelectedFrameID(selectedFrameId_);
    pushLinksFromWorkspace();
    pushSectionsFromWorkspace();
    if (onFrameSelectionChanged) onFrameSelectionChanged();
}

void CanvasHost::reloadProjectVantora() {
    auto doc = document();
    if (!doc) return;
    std::vector<std::string> ids;
    for (const auto& frame : doc->workspace().frames()) {
        if (!frame.isImage) ids.push_back(frame.id);
    }
    for (const auto& id : ids) {
        auto frame = doc->workspace().frame(id);
        if (frame && !frame->isImage) bridge_.frameManager().load(id, frame->url);
    }
}

void CanvasHost::setSidebar(FramesSidebar* sidebar) {
    sidebar_ = sidebar;
    if (!sidebar_) return;
    sidebar_->setSelectedFrameID(selectedFrameId_);
    if (monitoredWebSource_) sidebar_->setSourceStatus(webSourceStatus_, monitoredWebSource_->id);
}

// --- Tools and commands ---------------------------------------------------------------------

void CanvasHost::emptyStateAddFrame() { presentAddFrameModal(); }

void CanvasHost::presentAddFrameModal() {
    if (onBeforeAddFrame) onBeforeAddFrame();
    // The add-frame dialog arrives with the frame sources.
    Log::window().info("add-frame dialog requested");
}

void CanvasHost::dismissAddFrameModal() {
    if (get_root()) grab_focus();
    bridge_.setAllFramesVisible(true);
}

void CanvasHost::selectFrame(const std::string& id) { setFrameSelection({id}); }

void CanvasHost::selectSection(const std::string& id) {
    auto doc = document();
    if (!doc) return;
    const auto section = doc->workspace().section(id);
    if (!section) return;
    const auto membership = doc->workspace().sectionMembership();
    std::vector<std::string> ids;
    for (const auto& frame : doc->workspace().frames()) {
        auto it = membership.find(frame.id);
        if (it != membership.end() && it->second == id) ids.push_back(frame.id);
    }
    setFrameSelection(ids);
}

void CanvasHost::setAnnotationMode(bool on) {
    if (on == annotationMode_) return;
    annotationMode_ = on;
    if (on) {
        stopSimulatorLive();
        spaceHeld_ = false;
        panLocked_ = false;
        dock_->setPanMode(false);
        updatePanShield();
    }
    annotationCursorShield_.set_visible(on);
    bridge_.setFramesAnnotationMode(on);
    dock_->setAnnotationMode(on);
}

void CanvasHost::setPanLocked(bool locked) {
    panLocked_ = locked;
    dock_->setPanMode(locked);
    updatePanShield();
}

void CanvasHost::setSpaceHeld(bool held) {
    spaceHeld_ = held;
    updatePanShield();
}

void CanvasHost::updatePanShield() { panCursorShield_.set_visible(panLocked_ || spaceHeld_); }

void CanvasHost::performDockZoom(double multiplier) {
    auto doc = document();
    if (!doc) return;
    const ViewportModel& viewport = doc->workspace().viewport();
    doc->workspace().setViewport(viewport.zoomed(multiplier, get_width() / 2.0, get_height() / 2.0));
    dock_->setZoomPercent(CanvasProjection::zoomPercent(doc->workspace().viewport().scale));
}

void CanvasHost::performDockZoomFit() {
    auto doc = document();
    if (!doc || doc->workspace().frames().empty()) return;
    std::optional<Rect> bounds;
    for (const auto& frame : doc->workspace().frames()) bounds = bounds ? bounds->unionWith(frame.cardRect()) : frame.cardRect();
    const double width = std::max(1.0, get_width() - 160.0);
    const double height = std::max(1.0, get_height() - 160.0);
    if (!(bounds->width > 0) || !(bounds->height > 0)) return;
    const double scale = ViewportModel::clampScale(std::min(width / bounds->width, height / bounds->height));
    ViewportModel next = doc->workspace().viewport();
    next.scale = scale;
    next.panX = get_width() / 2.0 - bounds->midX() * scale;
    next.panY = get_height() / 2.0 - bounds->midY() * scale;
    doc->workspace().setViewport(next);
    dock_->setZoomPercent(CanvasProjection::zoomPercent(doc->workspace().viewport().scale));
}

void CanvasHost::performDockAction(DockView::Action action) {
    switch (action) {
    case DockView::Action::add: presentAddFrameModal(); break;
    case DockView::Action::refreshAll: reloadProjectVantora(); break;
    case DockView::Action::togglePan:
        setAnnotationMode(false);
        setPanLocked(!panLocked_);
        break;
    case DockView::Action::cursor:
        setAnnotationMode(false);
        setPanLocked(false);
        break;
    case DockView::Action::pan:
        setAnnotationMode(false);
        setPanLocked(true);
        break;
    case DockView::Action::zoomOut: performDockZoom(1 / 1.2); break;
    case DockView::Action::zoomIn: performDockZoom(1.2); break;
    case DockView::Action::zoomFit: performDockZoomFit(); break;
    case DockView::Action::annotation: setAnnotationMode(!annotationMode_); break;
    case DockView::Action::commentsPanel:
        if (onToggleComments) onToggleComments();
        break;
    }
}

// --- Delegates ------------------------------------------------------------------------------

void CanvasHost::frameCardDidEmit(const std::string& id, const FrameCardIntent& intent) {
    // Card gestures (drag, resize, link) and frame commands arrive with the canvas gestures;
    // selecting works already.
    if (intent.kind == FrameCardIntent::Kind::select) selectFrame(id);
}

void CanvasHost::dockDidPerform(DockView&, DockView::Action action) { performDockAction(action); }

void CanvasHost::linkLayerDidClickLink(LinkLayerView&, const std::string& id) {
    if (!selectedFrameIDs_.empty()) setFrameSelection({});
    if (selectedLinkId_ == id) return;
    selectedLinkId_ = id;
    hoveredLinkId_.reset();
    pushLinksFromWorkspace();
}

void CanvasHost::linkLayerDidHoverLink(LinkLayerView&, const std::optional<std::string>& id) {
    std::optional<std::string> next = id && id != selectedLinkId_ ? id : std::nullopt;
    if (next == hoveredLinkId_) return;
    hoveredLinkId_ = std::move(next);
    pushLinksFromWorkspace();
}

void CanvasHost::linkLayerDidSetBends(LinkLayerView&, const std::optional<std::vector<double>>& bends,
                                      const std::string& linkID) {
    if (auto doc = document()) doc->workspace().setLinkBends(linkID, bends);
}

void CanvasHost::sectionLayerDidRenameSection(SectionLayerView&, const std::string& id, const std::string& name) {
    if (auto doc = document()) doc->workspace().renameSection(id, name);
}

void CanvasHost::framesSidebarDidSelectFrameID(FramesSidebar&, const std::string& id) {
    auto doc = document();
    if (!doc) return;
    const auto frame = doc->workspace().frame(id);
    if (!frame) return;
    if (get_root()) grab_focus();
    selectFrame(id);
    ViewportModel next = doc->workspace().viewport();
    next.panX = get_width() / 2.0 - (frame->x + (frame->w + 2) / 2) * next.scale;
    next.panY = get_height() / 2.0 - (frame->y + (frame->h + 35) / 2) * next.scale;
    doc->workspace().setViewport(next);
}

void CanvasHost::framesSidebarDidSelectSectionID(FramesSidebar&, const std::string& id) {
    if (get_root()) grab_focus();
    selectSection(id);
}

void CanvasHost::framesSidebarDidReorderFrameIDs(FramesSidebar&, const std::vector<std::string>& ids) {
    if (auto doc = document()) doc->workspace().reorderFrames(ids);
}

void CanvasHost::framesSidebarDidSetSectionCollapsed(FramesSidebar&, const std::string& id, bool collapsed) {
    if (auto doc = document()) doc->workspace().setSectionCollapsed(id, collapsed);
}

void CanvasHost::annotationPanelDidRequestClose(AnnotationPanel&) {
    if (onCloseComments) onCloseComments();
}

// --- View controller ------------------------------------------------------------------------

CanvasHostViewController::CanvasHostViewController(std::weak_ptr<VantoraDocument> document, Defaults& preferences)
    : canvasHost_(std::make_unique<CanvasHost>(std::move(document), preferences)) {}

CanvasHostViewController::~CanvasHostViewController() = default;

} // namespace vantora
