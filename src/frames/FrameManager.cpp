#include "frames/FrameManager.hpp"

#include "frames/CardGeometry.hpp"
#include "frames/FrameKindTraits.hpp"
#include "frames/FrameURLPolicy.hpp"
#include "frames/FrameWebView.hpp"
#include "frames/NativeBridge.hpp"
#include "frames/NativeBridgeCanvas.hpp"
#include "frames/PageMessages.hpp"
#include "frames/PictureDecoding.hpp"
#include "model/JSONValue.hpp"
#include "model/StrictBase64.hpp"
#include "platform/Log.hpp"

#include <gdk/gdk.h>
#include <gdkmm/frameclock.h>

#include <chrono>

namespace vantora {

namespace {

// The context label of the log lines of commands sent to pages.
constexpr std::string_view postContext = "postToFrame(id:payload:)";

} // namespace

FrameManager::FrameManager(NativeBridge* bridge) : bridge_(bridge) {
    makeWebView = [](WebKitWebView* relatedView) { return std::make_unique<FrameWebView>(relatedView); };
}

FrameManager::~FrameManager() {
    // The bridge goes with the canvas; whatever cards are left lose their page and their link
    // back here before the layer disposes of them; fades stop while their cards still exist.
    fades_.clear();
    for (const auto& [id, target] : cards_) {
        target->setDelegate(nullptr);
        if (FrameWebView* view = target->webView()) view->destroy();
        if (hostLayer_) hostLayer_->removeCardView(*target);
    }
    cards_.clear();
}

FrameCardView* FrameManager::find(const std::string& id) const {
    auto it = cards_.find(id);
    return it == cards_.end() ? nullptr : it->second;
}

FrameCardView* FrameManager::card(const std::string& id) const {
    auto it = cards_.find(id);
    if (it == cards_.end()) return nullptr;
    if (!offScreen_.empty()) syncOffScreen(id, it->second);
    return it->second;
}

void FrameManager::syncOffScreen(const std::string& id, FrameCardView* target) const {
    auto it = offScreen_.find(id);
    if (it == offScreen_.end() || it->second.syncedView == viewGeneration_) return;
    OffScreen& entry = it->second;
    entry.syncedView = viewGeneration_;
    target->updateVisualRect(CardGeometry::screenRect(entry.x, entry.y, entry.w, entry.h, viewScale_, viewPanX_, viewPanY_),
                             Size{entry.w, entry.h}, {});
}

void FrameManager::setViewport(double scale, double panX, double panY) {
    if (scale == viewScale_ && panX == viewPanX_ && panY == viewPanY_) return;
    viewScale_ = scale;
    viewPanX_ = panX;
    viewPanY_ = panY;
    ++viewGeneration_;
}

void FrameManager::setCardOffScreen(const std::string& id, double x, double y, double w, double h) {
    auto found = cards_.find(id);
    if (found == cards_.end()) return;
    auto [it, inserted] = offScreen_.try_emplace(id);
    OffScreen& entry = it->second;
    if (!inserted && entry.x == x && entry.y == y && entry.w == w && entry.h == h) return;
    entry = OffScreen{x, y, w, h, 0};
    if (!inserted) return;
    FrameCardView* target = found->second;
    target->set_child_visible(false);
    target->chromeHost().set_child_visible(false);
    if (hostLayer_) hostLayer_->cardOnScreenChanged(*target, false);
}

bool FrameManager::cardHoldsFocus(const std::string& id) const {
    FrameCardView* target = find(id);
    if (!target) return false;
    for (GtkWidget* widget : {GTK_WIDGET(target->gobj()), GTK_WIDGET(target->chromeHost().gobj())}) {
        if (gtk_widget_has_focus(widget) || gtk_widget_get_focus_child(widget)) return true;
    }
    return false;
}

void FrameManager::setCardOnScreen(const std::string& id) {
    auto it = offScreen_.find(id);
    if (it == offScreen_.end()) return;
    offScreen_.erase(it);
    FrameCardView* target = cards_.at(id);
    if (!heldBack_.contains(id)) {  // a held card shows when its turn comes
        target->set_child_visible(true);
        target->chromeHost().set_child_visible(true);
    }
    if (hostLayer_) {
        hostLayer_->cardOnScreenChanged(*target, true);
        hostLayer_->cardGeometryChanged();
    }
}

bool FrameManager::holdBackIfMany(FrameCardView& view) {
    if (createdThisTurn_++ == 0) {
        Clock::current().schedule(Clock::Duration(0), [this, alive = lifetime_.weak()] {
            if (alive) createdThisTurn_ = 0;
        });
    }
    if (createdThisTurn_ <= cardsShownAtOnce && revealQueue_.empty()) return false;
    view.set_child_visible(false);
    view.chromeHost().set_child_visible(false);
    return true;
}

void FrameManager::scheduleReveal() {
    if (revealing_ || revealQueue_.empty()) return;
    revealing_ = true;
    // On the next frame of the layer the cards are in (each frame lays out and paints a few),
    // or on a later turn when it is not drawn.
    Gtk::Widget* layer = nullptr;
    for (const auto& id : revealQueue_) {
        if (FrameCardView* target = find(id)) {
            layer = target->get_parent();
            break;
        }
    }
    auto reveal = [this, alive = lifetime_.weak()] {
        if (!alive) return;
        revealing_ = false;
        revealSlice();
    };
    if (layer && layer->get_mapped()) {
        layer->add_tick_callback([reveal](const Glib::RefPtr<Gdk::FrameClock>&) {
            reveal();
            return false;
        });
    } else {
        Clock::current().schedule(Clock::Duration(16), reveal);
    }
}

void FrameManager::revealSlice() {
    // Only cards on screen take a place in a frame's slice: a held card off screen is simply let
    // go (it shows when it comes on screen), so a big project's off-screen cards cost no frames.
    std::size_t shown = 0;
    while (!revealQueue_.empty() && shown < cardsShownPerFrame) {
        const std::string id = std::move(revealQueue_.front());
        revealQueue_.pop_front();
        if (!heldBack_.erase(id)) continue;
        FrameCardView* target = find(id);
        if (!target || offScreen_.contains(id)) continue;
        ++shown;
        target->set_child_visible(true);
        target->chromeHost().set_child_visible(true);
    }
    if (shown && hostLayer_) hostLayer_->cardGeometryChanged();
    scheduleReveal();
}

void FrameManager::createFrame(const std::string& id, const std::string& url, const Rect& cardRect, Size logicalSize,
                               FrameKind kind) {
    if (!hostLayer_ || !bridge_ || cards_.contains(id)) return;
    // A picture's card draws its picture itself: no web view until one is needed.
    const bool picture = FrameKindTraits::of(kind).loader == FrameLoader::picture;

    // The web view with the bridge script (top frame only, at document start), the "vtFrame"
    // handler and the navigation rules. Its validated messages come back here by web view, so a
    // message that arrives after its card went is dropped.
    // Pages of one site share a web process: related to a page of the site that has committed
    // one, or, while the site's first page is still loading, held until it has.
    WebKitWebView* related = nullptr;
    bool waitForSite = false;
    if (const std::string site = shareProcessPerSite && !picture ? sharingSiteOf(url) : std::string(); !site.empty()) {
        related = relatedViewForSite(site, nullptr);
        waitForSite = !related && siteLeadersLoading(site, nullptr) > 0;
    }
    std::unique_ptr<FrameWebView> page = picture ? nullptr : makePage(id, related, waitForSite);
    FrameWebView* pageView = page.get();

    auto* view = Gtk::make_managed<FrameCardView>(id, std::move(page));
    view->container().updateAnnotationCursor(annotationMode_);
    if (makePinOverlay) {
        if (std::unique_ptr<FramePinOverlay> overlay = makePinOverlay()) {
            overlay->onClickPin = [this, alive = lifetime_.weak()](const std::string& annotationId) {
                if (alive) pinOverlayDidClickPin(annotationId);
            };
            view->container().setPinOverlay(std::move(overlay));
        }
    }
    view->setDelegate(this);
    view->updateVisualRect(cardRect, logicalSize, {});
    const bool held = holdBackIfMany(*view);  // before it joins the layer: nothing realized yet
    hostLayer_->addCardView(*view);
    cards_.emplace(id, view);
    if (held) {
        heldBack_.insert(id);
        revealQueue_.push_back(id);
        scheduleReveal();
    }
    if (picture) {
        pictures_[id];
        view->set_opacity(0);  // fades in like every card
    }

    // The fade-in runs on the next turn of the main loop, when the card has been placed; cards
    // made while every card is hidden still fade in to full opacity.
    fades_[id] = std::make_unique<CardAnimation>();
    Clock::current().schedule(Clock::Duration(0), [this, id, view, alive = lifetime_.weak()] {
        if (!alive || find(id) != view || !fades_.contains(id)) return;
        startFadeIn(id, view);
    });

    if (picture) return;  // the canvas loads the image page itself
    // A page record with a picture's address (a hand-edited or agent-made file) loads nothing:
    // the address is never requested, and it is not an unsupported source either.
    if (FrameURLPolicy::isImageFrameURL(url)) return;
    if (FrameURLPolicy::allowedURL(url)) {
        view->loadAddress(url);
        if (pageView && pageView->holdsLoad()) {
            armSiteWait(id);
        } else if (pageView && pageView->isRelated()) {
            watchSharedLoad(id);
        }
    } else {
        Log::bridge().error("frame %{public}s: unsupported source scheme", {id});
        view->loadHTML(FrameURLPolicy::unsupportedHTML(url));
    }
}

bool FrameManager::isPictureCard(const std::string& id) const { return pictures_.contains(id); }

std::unique_ptr<FrameWebView> FrameManager::makePage(const std::string& id, WebKitWebView* related, bool waitForSite) {
    std::unique_ptr<FrameWebView> page = makeWebView ? makeWebView(related) : nullptr;
    if (!page) return page;
    FrameWebView* raw = page.get();
    page->onMessage = [this, raw, alive = lifetime_.weak()](const PageMessage& message) {
        if (!alive || !bridge_) return;
        bridge_->handleFrameMessage(message, raw);
    };
    // Every view of an ended web process is told: each card recovers its own page. The
    // callbacks go with FrameWebView::destroy, before the card leaves.
    page->onProcessTerminated = [this, id, alive = lifetime_.weak()] {
        if (alive) pageProcessEnded(id);
    };
    page->onPageRestored = [this, id, alive = lifetime_.weak()] {
        if (!alive) return;
        if (auto* target = card(id)) target->container().setPlaceholder({});
    };
    // A committed or finished page may let the pages waiting for its site start, or a picture's
    // page take the commands that waited for it.
    page->onLoadSettled = [this, id, alive = lifetime_.weak()] {
        if (!alive) return;
        if (pictures_.contains(id)) picturePageSettled(id);
        if (!waitingForSite_.empty()) startWaitingPages();
    };
    if (waitForSite) page->holdLoads();
    return page;
}

std::string FrameManager::sharingSiteOf(const std::string& url) {
    auto allowed = FrameURLPolicy::allowedURL(url);
    if (!allowed) return {};
    return FrameWebView::siteOf(*allowed);
}

std::size_t FrameManager::pagesInProcess(std::uint64_t group) const {
    std::size_t count = 0;
    for (const auto& [id, target] : cards_) {
        FrameWebView* page = target->webView();
        if (page && !page->holdsLoad() && page->processGroup() == group) ++count;
    }
    return count;
}

WebKitWebView* FrameManager::relatedViewForSite(const std::string& site, const FrameWebView* except) const {
    // Only a page that has committed a page of the site and still shows the site: a view whose
    // own first load is still under way may yet move to another process, and a new view related
    // to it then loses its load or gets a process of its own. And only one whose process has
    // room: a crash then takes at most maxPagesPerProcess cards with it.
    std::map<std::uint64_t, bool> roomy;
    for (const auto& [id, target] : cards_) {
        FrameWebView* page = target->webView();
        if (!page || page == except || page->processTerminated() || page->holdsLoad()) continue;
        if (page->committedSite() != site || page->site() != site) continue;
        auto [it, fresh] = roomy.try_emplace(page->processGroup(), false);
        if (fresh) it->second = pagesInProcess(page->processGroup()) < maxPagesPerProcess;
        if (it->second) return page->webView();
    }
    return nullptr;
}

std::size_t FrameManager::siteLeadersLoading(const std::string& site, const FrameWebView* except) const {
    // Pages of the site that started a process of their own and have not committed yet: the
    // pages that wait can join them once they do.
    std::size_t count = 0;
    for (const auto& [id, target] : cards_) {
        FrameWebView* page = target->webView();
        if (!page || page == except || page->processTerminated() || page->holdsLoad() || page->isRelated()) continue;
        if (page->site() == site && page->committedSite() != site && page->isLoading()) ++count;
    }
    return count;
}

void FrameManager::armSiteWait(const std::string& id) {
    const std::uint64_t ticket = nextTicket_++;
    waitingForSite_[id] = ticket;
    Clock::current().schedule(std::chrono::seconds(shareWaitSeconds), [this, id, ticket, alive = lifetime_.weak()] {
        if (!alive) return;
        auto it = waitingForSite_.find(id);
        if (it == waitingForSite_.end() || it->second != ticket) return;
        // Still waiting after this turn: waits another round.
        if (startWaitingPage(id, true)) armSiteWait(id);
    });
}

void FrameManager::startWaitingPages() {
    std::vector<std::string> ids;
    ids.reserve(waitingForSite_.size());
    for (const auto& [id, ticket] : waitingForSite_) ids.push_back(id);
    for (const auto& id : ids) startWaitingPage(id, false);
}

bool FrameManager::startWaitingPage(const std::string& id, bool waitIsOver) {
    auto it = waitingForSite_.find(id);
    if (it == waitingForSite_.end()) return false;
    FrameCardView* target = find(id);
    FrameWebView* page = target ? target->webView() : nullptr;
    if (!page || !page->holdsLoad()) {
        waitingForSite_.erase(it);
        return false;
    }
    const std::string site = FrameWebView::siteOf(page->requestedAddress());
    WebKitWebView* related = site.empty() ? nullptr : relatedViewForSite(site, page);
    if (!related && !site.empty()) {
        // While a page of the site is on its way the others wait for it, however slow it is. A
        // wait that is over lets this page start a process of its own only while fewer than
        // maxLeadersPerSite pages of the site are loading that way: a slow site then gets a
        // second process, never one per page.
        const std::size_t leaders = siteLeadersLoading(site, page);
        if (leaders > 0 && !(waitIsOver && leaders < maxLeadersPerSite)) return true;
    }
    waitingForSite_.erase(it);
    if (related) {
        replacePageView(*target, related);
    } else {
        Log::frame().info("frame %{public}s: no page of its site committed; loading it in a web process of its own", {id});
    }
    page->startHeldLoad();
    if (page->isRelated()) watchSharedLoad(id);
    return false;
}

void FrameManager::watchSharedLoad(const std::string& id) {
    const std::uint64_t ticket = nextTicket_++;
    sharedLoadWatch_[id] = ticket;
    Clock::current().schedule(std::chrono::seconds(sharedLoadCheckSeconds), [this, id, ticket, alive = lifetime_.weak()] {
        if (alive) checkSharedLoad(id, ticket);
    });
}

void FrameManager::checkSharedLoad(const std::string& id, std::uint64_t ticket) {
    auto it = sharedLoadWatch_.find(id);
    if (it == sharedLoadWatch_.end() || it->second != ticket) return;
    sharedLoadWatch_.erase(it);
    FrameCardView* target = find(id);
    FrameWebView* page = target ? target->webView() : nullptr;
    // Done once a page is committed; a generated page, a load stopped or timed out, or a process
    // that ended (recovered on its own) is none of this watch's business.
    if (!page || !page->isRelated() || page->requestedLoadCommitted() || page->requestedAddress().empty() ||
        page->processTerminated() || !page->loadTimeoutPending()) {
        return;
    }
    if (page->isLoading()) {
        watchSharedLoad(id);  // still on its way: checked again later
        return;
    }
    // WebKit lost the load in the shared process: the page gets a process of its own.
    Log::frame().error("frame %{public}s: the page did not load in a shared web process; loading it in one of its own", {id});
    const std::string address = page->requestedAddress();
    replacePageView(*target, nullptr);
    page->loadAddress(address);
}

void FrameManager::replacePageView(FrameCardView& target, WebKitWebView* relatedView) {
    FrameWebView* page = target.webView();
    if (!page) return;
    target.container().pageHost().setChild(page->replaceWebView(relatedView));
}

void FrameManager::pageProcessEnded(const std::string& id) {
    FrameCardView* target = card(id);
    FrameWebView* page = target ? target->webView() : nullptr;
    if (!page) return;
    if (auto picture = pictures_.find(id); picture != pictures_.end() && !picture->second.pageKept) {
        // The picture is still drawn: its page just goes (made again when a command needs it).
        Log::frame().error("frame %{public}s: web process of the picture's page ended", {id});
        Clock::current().schedule(Clock::Duration(0), [this, id, target, alive = lifetime_.weak()] {
            if (alive && find(id) == target) releasePicturePage(id);
        });
        return;
    }
    auto& times = recoveries_[id];
    const Clock::Duration now = Clock::current().now();
    std::erase_if(times, [&](Clock::Duration t) { return now - t >= std::chrono::seconds(pageRecoveryWindowSeconds); });
    if (static_cast<int>(times.size()) >= maxPageRecoveries) {
        Log::frame().error("frame %{public}s: web process ended again; not reloading", {id});
        target->container().setPlaceholder(std::string(pageFailedText));
        return;
    }
    times.push_back(now);
    Log::frame().error("frame %{public}s: web process ended; reloading the page", {id});
    target->container().setPlaceholder(std::string(pageStoppedText));
    // Not from inside WebKit's signal: on the next turn of the clock.
    Clock::current().schedule(Clock::Duration(0), [this, id, target, alive = lifetime_.weak()] {
        if (alive && card(id) == target) recoverPage(id);
    });
}

void FrameManager::recoverPage(const std::string& id) {
    FrameCardView* target = card(id);
    FrameWebView* page = target ? target->webView() : nullptr;
    if (!page || !page->processTerminated()) return;
    // The page's current address when it has one of its own; else what the card last loaded
    // (a generated page is loaded again from its HTML).
    auto current = page->currentAddress();
    if (current && FrameURLPolicy::allowedURL(*current)) {
        page->loadAddress(*current);
    } else if (!target->loadedHTML().empty()) {
        page->loadHTML(target->loadedHTML());
    } else if (!target->loadedURL().empty()) {
        page->loadAddress(target->loadedURL());
    }
}

void FrameManager::load(const std::string& id, const std::string& url) {
    auto* target = find(id);
    if (!target) return;
    if (auto picture = pictures_.find(id); picture != pictures_.end()) {
        // A picture card shows an address only through its page, as any card: the picture goes.
        ++picture->second.generation;
        picture->second.shown = false;
        target->container().picture().setTexture(nullptr);
        ensurePicturePage(id, true);
    }
    if (auto allowed = FrameURLPolicy::allowedURL(url)) {
        target->loadAddress(*allowed);
    } else {
        target->loadHTML(FrameURLPolicy::unsupportedHTML(url));
    }
}

void FrameManager::loadImageDataURL(const std::string& id, const std::string& dataURL) {
    loadImageDataURL(id, std::make_shared<const std::string>(dataURL));
}

void FrameManager::loadImageDataURL(const std::string& id, std::shared_ptr<const std::string> dataURL) {
    FrameCardView* target = find(id);
    if (!target || !dataURL) return;
    // Recorded, and loaded into the image page when the card has one.
    target->loadImagePage(dataURL);
    if (auto it = pictures_.find(id); it != pictures_.end()) {
        it->second.dataURL = std::move(dataURL);
        it->second.detailPage = {};
        it->second.noSmallerLevel = false;
        decodeFramePicture(id);
    }
}

void FrameManager::decodeFramePicture(const std::string& id, Size pageOnScreen, bool release) {
    Picture& picture = pictures_.at(id);
    FrameCardView* card = find(id);
    if (!card || !picture.dataURL) return;
    const Size logical = card->logicalSize();
    if (pageOnScreen.width <= 0 || pageOnScreen.height <= 0) {
        // The page area before it is laid out: the card's rectangle now (device pixels).
        const int scale = std::max(1, card->get_scale_factor());
        const Rect rect = card->visualRect();
        pageOnScreen = {rect.width * scale, rect.height * scale};
    }
    // A coarser level is recorded only once it has replaced the picture (a finer one asked for
    // meanwhile supersedes it).
    if (!release) picture.detailPage = pageOnScreen;
    const std::uint64_t generation = ++picture.generation;
    ++picture.decoding;
    ++decodesPending_;
    // Decoded on a worker at the level of detail the card is shown at (a small photo texture
    // uploads in no time); the newest picture asked for wins.
    auto result = std::make_shared<PictureDecoding::Decoded>();
    postToWorker([address = picture.dataURL, logical, pageOnScreen, result] {
                             *result = PictureDecoding::decodeDataURL(*address, logical, pageOnScreen);
                         },
                         [this, id, generation, result, release, pageOnScreen, alive = lifetime_.weak()] {
                             GdkTexture* texture = std::exchange(result->texture, nullptr);
                             if (!alive) {
                                 if (texture) g_object_unref(texture);
                                 return;
                             }
                             --decodesPending_;
                             auto it = pictures_.find(id);
                             if (it != pictures_.end() && it->second.decoding > 0) --it->second.decoding;
                             FrameCardView* target = find(id);
                             if (it == pictures_.end() || !target || it->second.generation != generation) {
                                 if (texture) g_object_unref(texture);
                                 return;
                             }
                             FramePictureView& view = target->container().picture();
                             if (!texture) {
                                 // The image page shows what GTK cannot read (it may still be a picture).
                                 Log::frame().info("frame %{public}s: picture not decoded here; shown by its image page", {id});
                                 it->second.shown = false;
                                 view.setTexture(nullptr);
                                 ensurePicturePage(id, true);
                                 return;
                             }
                             if (release) {
                                 const Size level{static_cast<double>(gdk_texture_get_width(texture)),
                                                  static_cast<double>(gdk_texture_get_height(texture))};
                                 GdkTexture* held = view.texture();
                                 const bool smaller = held && level.width < gdk_texture_get_width(held);
                                 if (!smaller) it->second.noSmallerLevel = true;
                                 // Never coarser than what is shown: zoomed in again meanwhile,
                                 // the finer picture stays.
                                 if (!smaller || !view.coveredBy(level, pageAreaOnScreen(*target))) {
                                     g_object_unref(texture);
                                     return;
                                 }
                                 it->second.detailPage = pageOnScreen;
                             }
                             it->second.shown = true;
                             if (!view.onDetailNeeded) {
                                 view.onDetailNeeded = [this, id, alive = lifetime_.weak()](Size page) {
                                     if (alive) pictureNeedsDetail(id, page);
                                 };
                                 view.onDetailSurplus = [this, id, alive = lifetime_.weak()] {
                                     if (alive) pictureHasSurplus(id);
                                 };
                             }
                             view.setTexture(texture, result->natural);
                             g_object_unref(texture);
                         });
}

void FrameManager::pictureNeedsDetail(const std::string& id, Size pageOnScreen) {
    auto it = pictures_.find(id);
    if (it == pictures_.end() || !it->second.shown) return;
    const Size asked = it->second.detailPage;
    if (pageOnScreen.width <= asked.width && pageOnScreen.height <= asked.height) return;  // on its way
    // Only posts the decode to a worker: safe from inside drawing.
    decodeFramePicture(id, pageOnScreen);
}

void FrameManager::pictureHasSurplus(const std::string& id) {
    auto it = pictures_.find(id);
    if (it == pictures_.end() || !it->second.shown || it->second.noSmallerLevel) return;
    // Armed again at every new size while a zoom runs: the level goes once the zoom has rested.
    const std::uint64_t ticket = nextTicket_++;
    it->second.releaseTicket = ticket;
    Clock::current().schedule(std::chrono::seconds(pictureReleaseSeconds), [this, id, ticket, alive = lifetime_.weak()] {
        if (!alive) return;
        auto found = pictures_.find(id);
        if (found != pictures_.end() && found->second.releaseTicket == ticket) releasePictureDetail(id);
    });
}

void FrameManager::releasePictureDetail(const std::string& id) {
    auto it = pictures_.find(id);
    FrameCardView* target = find(id);
    if (it == pictures_.end() || !target || !it->second.shown) return;
    if (it->second.decoding > 0) {
        pictureHasSurplus(id);  // a decode under way decides first; judged again later
        return;
    }
    const FramePictureView& view = target->container().picture();
    GdkTexture* held = view.texture();
    // Judged by the picture as it is shown now (it may have been zoomed in again).
    const Size page = pageAreaOnScreen(*target);
    const Size shown = view.shownPixels(page);
    if (!held || shown.width <= 0 || shown.height <= 0) return;
    const Size level = PictureDecoding::levelSize(view.pictureSize(), shown);
    if (!(level.width < gdk_texture_get_width(held) && level.height < gdk_texture_get_height(held))) return;
    decodeFramePicture(id, page, true);
}

Size FrameManager::pageAreaOnScreen(const FrameCardView& card) {
    const double scale = std::max(1, card.get_scale_factor());
    const Size area = card.cardLayout().pageArea.size();
    return {area.width * scale, area.height * scale};
}

FrameWebView* FrameManager::ensurePicturePage(const std::string& id, bool keep) {
    FrameCardView* target = find(id);
    auto it = pictures_.find(id);
    if (!target || it == pictures_.end()) return target ? target->webView() : nullptr;
    Picture& picture = it->second;
    if (keep) picture.pageKept = true;
    if (FrameWebView* page = target->webView()) return page;
    // Every picture page runs in one web process: related to a picture page that has loaded.
    std::unique_ptr<FrameWebView> page = makePage(id, picturePageToShare(), false);
    if (!page) return nullptr;
    FrameWebView* raw = page.get();
    picture.pageReady = false;
    target->container().setWebView(std::move(page));
    if (!target->loadedHTML().empty()) {
        raw->loadHTML(target->loadedHTML());
    } else if (!target->loadedURL().empty()) {
        raw->loadAddress(target->loadedURL());
    } else {
        picture.pageReady = true;  // nothing to load: commands go straight to the blank page
    }
    return raw;
}

WebKitWebView* FrameManager::picturePageToShare() const {
    for (const auto& [id, picture] : pictures_) {
        if (!picture.pageReady) continue;
        FrameCardView* target = find(id);
        FrameWebView* page = target ? target->webView() : nullptr;
        if (page && !page->processTerminated() && !page->isLoading() &&
            pagesInProcess(page->processGroup()) < maxPagesPerProcess) {
            return page->webView();
        }
    }
    return nullptr;
}

void FrameManager::picturePageSettled(const std::string& id) {
    auto it = pictures_.find(id);
    FrameCardView* target = find(id);
    FrameWebView* page = target ? target->webView() : nullptr;
    if (it == pictures_.end() || !page || page->isLoading()) return;
    it->second.pageReady = true;
    std::vector<JSONValue> pending = std::move(it->second.pending);
    it->second.pending.clear();
    for (const JSONValue& payload : pending) page->dispatch(payload, postContext);
}

void FrameManager::armPicturePageRelease(const std::string& id) {
    auto it = pictures_.find(id);
    if (it == pictures_.end() || it->second.pageKept) return;
    const std::uint64_t ticket = nextTicket_++;
    it->second.idleTicket = ticket;
    Clock::current().schedule(std::chrono::seconds(picturePageIdleSeconds), [this, id, ticket, alive = lifetime_.weak()] {
        if (!alive) return;
        auto found = pictures_.find(id);
        if (found != pictures_.end() && found->second.idleTicket == ticket && !found->second.pageKept) releasePicturePage(id);
    });
}

void FrameManager::releasePicturePage(const std::string& id) {
    auto it = pictures_.find(id);
    FrameCardView* target = find(id);
    if (it == pictures_.end() || !target || !target->webView()) return;
    it->second.pageReady = false;
    it->second.pending.clear();
    it->second.idleTicket = 0;
    it->second.pageKept = false;
    target->container().setPlaceholder({});
    target->container().setWebView(nullptr);
}

bool FrameManager::pictureShown(const std::string& id) const {
    auto it = pictures_.find(id);
    return it != pictures_.end() && it->second.shown;
}

bool FrameManager::hasPicturePage(const std::string& id) const {
    FrameCardView* target = find(id);
    return pictures_.contains(id) && target && target->webView();
}

bool FrameManager::picturePageKept(const std::string& id) const {
    auto it = pictures_.find(id);
    return it != pictures_.end() && it->second.pageKept;
}

void FrameManager::goBack(const std::string& id) {
    FrameCardView* target = find(id);
    if (FrameWebView* view = target ? target->webView() : nullptr) view->goBack();
}

void FrameManager::postToFrame(const std::string& id, const JSONValue& payload) {
    FrameCardView* target = find(id);
    if (!target) {
        Log::frame().error("postToFrame: unknown frameId %{public}s", {id});
        return;
    }
    if (!payload.isObject()) {
        Log::frame().error("postToFrame: payload is not a dictionary (frameId %{public}s)", {id});
        return;
    }
    if (auto picture = pictures_.find(id); picture != pictures_.end()) {
        FrameWebView* page = target->webView();
        if (!page) {
            // A picture without its page has nothing highlighted to switch off.
            const JSONObject& fields = *payload.asObject();
            if (auto type = fields.find("type"); type != fields.end() && type->second == JSONValue("vt-highlight-off")) return;
            page = ensurePicturePage(id, false);
            if (!page) return;
        }
        armPicturePageRelease(id);
        if (!picture->second.pageReady) {
            picture->second.pending.push_back(payload);
            return;
        }
        page->dispatch(payload, postContext);
        return;
    }
    if (FrameWebView* view = target->webView()) view->dispatch(payload, postContext);
}

void FrameManager::setCardRect(const std::string& id, const Rect& cardRect, Size logicalSize,
                               const std::vector<Hole>& holes) {
    auto found = cards_.find(id);
    if (found != cards_.end()) {
        FrameCardView* target = found->second;
        // An explicit rectangle wins over the one an off-screen card would follow.
        if (auto off = offScreen_.find(id); off != offScreen_.end()) off->second.syncedView = viewGeneration_;
        // A card that stays where it is (the release of a drag: the preview put it there
        // already) leaves the layer's placement as it is, however many cards the store moved.
        if (target->updateVisualRect(cardRect, logicalSize, holes) && hostLayer_) hostLayer_->cardGeometryChanged();
    }
}

void FrameManager::setCardChrome(const std::string& id, const FrameCardState& state) {
    if (auto* target = find(id)) target->setChrome(state);
}

void FrameManager::setAnnotationMode(bool on) {
    annotationMode_ = on;
    for (const auto& [id, target] : cards_) target->container().updateAnnotationCursor(on);
}


void FrameManager::setFrameOrder(const std::vector<std::string>& ids) {
    if (ids == lastOrder_ || !hostLayer_) return;
    lastOrder_ = ids;
    // As if each card, from the last id to the first, went to the top: the first ends topmost,
    // below every chrome host. The layer moves only the cards whose place changes.
    std::vector<Gtk::Widget*> cards;
    cards.reserve(ids.size());
    for (auto it = ids.rbegin(); it != ids.rend(); ++it) {
        if (auto* target = find(*it)) cards.push_back(target);
    }
    hostLayer_->bringCardsToFront(cards);
}

void FrameManager::startFadeIn(const std::string& id, FrameCardView* view) {
    CardAnimation& fade = *fades_.at(id);
    const double from = view->get_opacity();
    fade.start(
        *view, FrameCardLogic::fadeInDuration,
        [view, from](double t) { view->set_opacity(from + (1 - from) * FrameCardLogic::easeOut(t)); },
        [this, id, alive = lifetime_.weak()] {
            // Runs inside the animation's own tick: the animation object is let go later.
            if (!alive) return;
            Clock::current().schedule(Clock::Duration(0), [this, id, alive] {
                if (!alive) return;
                auto it = fades_.find(id);
                if (it != fades_.end() && !it->second->running()) fades_.erase(it);
            });
        });
}

bool FrameManager::isFadingIn(const std::string& id) const {
    auto it = fades_.find(id);
    if (it == fades_.end()) return false;
    const FrameCardView* target = find(id);
    return target && (it->second->running() || target->get_opacity() < 1);
}

void FrameManager::setAllVisible(bool visible) {
    fades_.clear();  // cancels every pending or running fade-in
    for (const auto& [id, target] : cards_) {
        target->set_opacity(visible ? 1 : 0);
        target->chromeHost().setCovered(!visible);  // its toolbar, grips and link handles
    }
    if (hostLayer_) hostLayer_->cardGeometryChanged();  // what the cards cover changed
}

void FrameManager::setPins(const std::string& frameId, std::vector<PinModel> pins) {
    if (!find(frameId)) return;
    FramePins& entry = pins_[frameId];
    entry.pins = std::move(pins);
    ++entry.layoutCount;
    if (FramePinOverlay* overlay = find(frameId)->container().pinOverlay()) overlay->setPins(entry.pins);
}

void FrameManager::setPinScroll(const std::string& frameId, double x, double y) {
    if (!find(frameId)) return;
    FramePins& entry = pins_[frameId];
    if (entry.scrollX == x && entry.scrollY == y) return;
    entry.scrollX = x;
    entry.scrollY = y;
    ++entry.layoutCount;
    if (FramePinOverlay* overlay = find(frameId)->container().pinOverlay()) overlay->setScroll(x, y);
}

const FramePins* FrameManager::pins(const std::string& frameId) const {
    auto it = pins_.find(frameId);
    return it == pins_.end() ? nullptr : &it->second;
}

void FrameManager::setSimulatorLiveImage(const std::string& id, const std::optional<LivePreviewPicture>& image) {
    FrameCardView* target = find(id);
    if (!target) return;
    LivePreview& preview = live_[id];
    preview.hasImage = image.has_value();
    preview.texture = image ? image->texture : Glib::RefPtr<Gdk::Texture>();
    if (image) {
        target->container().liveOverlay().setTexture(preview.texture);
    } else {
        preview.status.reset();  // no picture: the status label goes too
        target->container().removeLiveOverlay();
    }
    target->setSimulatorLive(image.has_value());
}

void FrameManager::setSimulatorLiveStatus(const std::string& id, const std::string& text) {
    FrameCardView* target = find(id);
    if (!target) return;
    live_[id].status = text;
    target->container().liveOverlay().setStatus(text);
    target->setSimulatorLive(true);
}

GdkTexture* FrameManager::simulatorLiveTexture(const std::string& id) const {
    auto it = live_.find(id);
    return it == live_.end() || !it->second.texture ? nullptr : it->second.texture->gobj();
}

bool FrameManager::hasSimulatorLiveImage(const std::string& id) const {
    auto it = live_.find(id);
    return it != live_.end() && it->second.hasImage;
}

std::optional<std::string> FrameManager::simulatorLiveStatus(const std::string& id) const {
    auto it = live_.find(id);
    return it == live_.end() ? std::nullopt : it->second.status;
}

void FrameManager::dropLivePreview(const std::string& id) {
    auto it = live_.find(id);
    if (it == live_.end()) return;
    live_.erase(it);
}

FrameWebView* FrameManager::currentWebView(const std::string& id) const {
    FrameCardView* target = find(id);
    return target ? target->webView() : nullptr;
}

FrameWebView* FrameManager::frameWebView(const std::string& id) const {
    FrameCardView* target = find(id);
    if (!target) return nullptr;
    if (!target->webView() && pictures_.contains(id)) {
        // The caller needs the page: made now, and kept with the card from then on.
        return const_cast<FrameManager*>(this)->ensurePicturePage(id, true);
    }
    if (auto it = pictures_.find(id); it != pictures_.end() && target->webView()) {
        const_cast<Picture&>(it->second).pageKept = true;
    }
    return target->webView();
}

WebKitWebView* FrameManager::webView(const std::string& id) const {
    FrameWebView* view = frameWebView(id);
    return view ? view->webView() : nullptr;
}

std::optional<std::string> FrameManager::frameId(const FrameWebView* view) const {
    if (!view) return std::nullopt;
    for (const auto& [id, target] : cards_) {
        if (target->webView() == view) return id;
    }
    return std::nullopt;
}

std::optional<std::string> FrameManager::frameId(const WebKitWebView* view) const {
    if (!view) return std::nullopt;
    for (const auto& [id, target] : cards_) {
        if (FrameWebView* page = target->webView(); page && page->webView() == view) return id;
    }
    return std::nullopt;
}

void FrameManager::destroyFrame(const std::string& id) {
    auto it = cards_.find(id);
    if (it == cards_.end()) return;
    FrameCardView* target = it->second;
    cards_.erase(it);
    offScreen_.erase(id);
    fades_.erase(id);
    pins_.erase(id);
    recoveries_.erase(id);
    pictures_.erase(id);
    heldBack_.erase(id);
    const bool someWaited = !waitingForSite_.empty();
    waitingForSite_.erase(id);
    sharedLoadWatch_.erase(id);
    dropLivePreview(id);
    target->setDelegate(nullptr);
    target->stopLoading();
    // Stops loading, removes the "vtFrame" handler and forgets the message callback; the web
    // view itself goes with the card.
    if (FrameWebView* view = target->webView()) view->destroy();
    if (hostLayer_) {
        hostLayer_->removeCardView(*target);
    } else if (target->get_parent()) {
        target->unparent();  // a managed card goes with its parent link
    }
    // The page others of its site waited for may be this one.
    if (someWaited) startWaitingPages();
}

void FrameManager::destroyAllFrames() {
    std::vector<std::string> ids;
    ids.reserve(cards_.size());
    for (const auto& [id, target] : cards_) ids.push_back(id);
    for (const auto& id : ids) destroyFrame(id);
}

void FrameManager::frameCard(FrameCardView& card, const FrameCardIntent& intent) {
    if (!bridge_ || !bridge_->canvasHost()) return;
    const std::string id = card.id();  // the card may go while the canvas handles the intent
    if (intent.kind == FrameCardIntent::Kind::goBack) {
        goBack(id);
        return;
    }
    bridge_->canvasHost()->frameCardDidEmit(id, intent);
}

void FrameManager::pinOverlayDidClickPin(const std::string& annotationId) {
    if (!bridge_) return;
    if (NativeBridgeCommentTarget* comments = bridge_->commentTarget()) comments->openPinEditor(annotationId);
}

} // namespace vantora
