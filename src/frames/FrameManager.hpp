#pragma once
// Owns the frames' native views: for every frame id exactly one card (FrameCardView) whose page
// area holds one web view (FrameWebView) showing the frame's page, with the page bridge
// installed. It creates, loads, places, stacks, shows, hides and destroys the cards on the native
// bridge's behalf, keeps each frame's comment pins with the page's scroll offset, and is the
// delegate of every card: each card intent reaches the canvas through it. Reached only through
// the NativeBridge, which makes it on first use.
//
// Image frames draw their picture natively (FramePictureView), decoded on a worker: a picture
// needs no web process. Its image page (a web view, in one web process that every picture page
// shares) is made only while the page bridge is needed: when a command is posted to the frame
// (comment highlight, element inspection) it is made, the commands wait until the page has
// loaded, and the page goes again picturePageIdleSeconds after the last command. A caller that
// asks for the card's web view (webView, frameWebView) gets one that then stays with the card,
// and a picture that GTK cannot decode is shown by its image page as before.
//
// Pages keep their logical size (the frame's w × h in CSS pixels): placing a card at a new
// rectangle only moves and scales it, it never reloads or lays the page out again. There is no
// cap on the number of live web views; one web context serves them all, and the pages of one
// site (scheme, host and port of the frame's address) share a web process: a new card's web view
// is made related to a view that has committed a page of its site (see shareProcessPerSite). When a web process ends, each card it showed gets
// a placeholder and loads its own page again; cards of other processes are not touched. Main
// thread only.

#include "frames/FrameCardIntent.hpp"
#include "frames/FrameCardState.hpp"
#include "frames/FrameCardView.hpp"
#include "look/FramePinOverlay.hpp"
#include "model/JSONValueFwd.hpp"
#include "model/PinModel.hpp"
#include "platform/Geometry.hpp"
#include "platform/Task.hpp"

#include <cstdint>
#include <functional>
#include <deque>
#include <map>
#include <set>
#include <optional>
#include <string>
#include <vector>

typedef struct _WebKitWebView WebKitWebView;
typedef struct _GdkTexture GdkTexture;

namespace vantora {

class FrameHostLayer;
class FrameWebView;
class NativeBridge;

// The pins over one frame's page and the page's scroll offset (CSS pixels). `layoutCount`
// counts the pin layouts, which happen only when the pins or the offset change.
struct FramePins {
    std::vector<PinModel> pins;
    double scrollX = 0;
    double scrollY = 0;
    int layoutCount = 0;
};

// A device picture shown over a frame's page by the live preview, decoded (on a worker) by
// whoever hands it over.
struct LivePreviewPicture {
    Glib::RefPtr<Gdk::Texture> texture;
    int pixelWidth = 0;
    int pixelHeight = 0;
};

class FrameManager : public FrameCardDelegate {
public:
    using Hole = FrameCardHole;

    explicit FrameManager(NativeBridge* bridge);
    ~FrameManager() override;
    FrameManager(const FrameManager&) = delete;
    FrameManager& operator=(const FrameManager&) = delete;

    // The layer the cards are added to (borrowed; the canvas clears it before the layer goes).
    void setHostLayer(FrameHostLayer* layer) { hostLayer_ = layer; }

    // Makes the card and its web view with the page bridge, places it, adds it to the host layer,
    // fades it in on the next turn of the main loop and loads what the kind's loader says: for a
    // picture nothing (no web view until one is needed; the canvas loads the image page), for a
    // page nothing when its address is a picture's ("image://…"), the "Unsupported source" page
    // (logged) when the frame rules refuse the address, else the address. Nothing without a host layer or a bridge, or when the id already has a card.
    void createFrame(const std::string& id, const std::string& url, const Rect& cardRect, Size logicalSize,
                     FrameKind kind);
    // Loads a stored or typed address: allowed ones as a request, any other the "Unsupported
    // source" page (image addresses included: image frames load only through loadImageDataURL).
    void load(const std::string& id, const std::string& url);
    // The image page around a data address, with no base address.
    void loadImageDataURL(const std::string& id, const std::string& dataURL);
    // The same with the store's own copy of the address (shared: a photo's address is megabytes).
    void loadImageDataURL(const std::string& id, std::shared_ptr<const std::string> dataURL);
    void goBack(const std::string& id);
    // Sends a command to the page as a "vt-from-canvas" event. An unknown id or a payload that
    // is not an object is logged on the frame logger and nothing is sent.
    void postToFrame(const std::string& id, const JSONValue& payload);
    void setCardRect(const std::string& id, const Rect& cardRect, Size logicalSize, const std::vector<Hole>& holes);
    void setCardChrome(const std::string& id, const FrameCardState& state);
    // Comment mode for every page area (new ones too): clicks then pass through the pages.
    void setAnnotationMode(bool on);
    bool annotationMode() const { return annotationMode_; }
    // Restacks the cards, the first id on top; an unchanged list (or no host layer) does nothing.
    void setFrameOrder(const std::vector<std::string>& ids);
    const std::vector<std::string>& lastOrder() const { return lastOrder_; }
    // --- Cards off screen ----------------------------------------------------------------------
    // A card off screen is unmapped and left out of layout and drawing; its page stays loaded
    // and laid out (nothing is reloaded, its web view is kept). Its rectangle follows the
    // viewport lazily: it is worked out from the frame's geometry (x, y, w, h of the record)
    // and the viewport when the card is asked for through card(), so moving the viewport costs
    // nothing per card off screen. cards() hands the cards out as they are.
    void setViewport(double scale, double panX, double panY);
    // Takes the card off screen (or updates the geometry its rectangle follows).
    void setCardOffScreen(const std::string& id, double x, double y, double w, double h);
    // Puts the card back on screen at the rectangle last set with setCardRect.
    void setCardOnScreen(const std::string& id);
    // Whether the focus is on the card, inside it or in its chrome host (such a card stays on
    // screen: taking it off would take the focus away and end a title edit).
    bool cardHoldsFocus(const std::string& id) const;
    bool isCardOnScreen(const std::string& id) const { return cards_.contains(id) && !offScreen_.contains(id); }
    // Cards that come many in one turn of the main loop (a big project opening, photos dropped)
    // show a few at a time: showing a card realizes and lays it out (about 10 ms with software
    // GL), so a hundred at once would hold the main loop for a second. Beyond the first
    // cardsShownAtOnce of a turn, a card is held back (made, placed, loading, but not shown)
    // and shown cardsShownPerFrame at a time, one batch each frame the canvas draws.
    static constexpr std::size_t cardsShownAtOnce = 8;
    static constexpr std::size_t cardsShownPerFrame = 2;
    std::size_t cardsHeldBack() const { return heldBack_.size(); }

    // Every card fully opaque (true) or fully transparent (false), at once, its controls drawn
    // or not with it; a running fade-in stops where it is, so a card made just before hiding
    // stays hidden.
    void setAllVisible(bool visible);
    // Whether the card's fade-in is still pending or running.
    bool isFadingIn(const std::string& id) const;

    // Comment pins over a frame's page, and the page's scroll offset that places them.
    void setPins(const std::string& frameId, std::vector<PinModel> pins);
    // Unchanged offsets do nothing; otherwise they are stored and the pins laid out again.
    void setPinScroll(const std::string& frameId, double x, double y);
    const FramePins* pins(const std::string& frameId) const;

    // The live device preview over a frame: a picture (or none, which removes it), and a status
    // text. Both also put the card's live-preview button into its live state.
    void setSimulatorLiveImage(const std::string& id, const std::optional<LivePreviewPicture>& image);
    void setSimulatorLiveStatus(const std::string& id, const std::string& text);
    // The picture shown (nothing when none), and the status text (nothing until one is set).
    GdkTexture* simulatorLiveTexture(const std::string& id) const;
    bool hasSimulatorLiveImage(const std::string& id) const;
    std::optional<std::string> simulatorLiveStatus(const std::string& id) const;

    // The card's web view. A picture card without its image page gets it now (kept from then on).
    WebKitWebView* webView(const std::string& id) const;
    FrameWebView* frameWebView(const std::string& id) const;
    // The card's web view as it is: nothing for a picture card without its page (none is made).
    FrameWebView* currentWebView(const std::string& id) const;

    // --- Picture cards --------------------------------------------------------------------------
    // Whether the card is an image frame's card that draws its picture itself.
    bool isPictureCard(const std::string& id) const;
    // Whether its picture is decoded and drawn.
    bool pictureShown(const std::string& id) const;
    // Whether it has its image page right now, and whether that page stays (asked for by a caller,
    // or needed because the picture could not be decoded).
    bool hasPicturePage(const std::string& id) const;
    bool picturePageKept(const std::string& id) const;
    // How many picture decodes are under way (benchmarks wait for none).
    std::size_t pictureDecodesPending() const { return decodesPending_; }
    // A picture's image page goes this long after the last command posted to it.
    static constexpr unsigned picturePageIdleSeconds = 10;
    // A picture zoomed out gives back its finer level this long after the zoom came to rest (for
    // a coarser one that still covers every pixel shown).
    static constexpr unsigned pictureReleaseSeconds = 2;
    // The id of the card whose page is the given web view (by identity), or nothing.
    std::optional<std::string> frameId(const FrameWebView* view) const;
    std::optional<std::string> frameId(const WebKitWebView* view) const;

    // Stops loading, removes the page's message handler and the card.
    void destroyFrame(const std::string& id);
    void destroyAllFrames();

    // The card delegate: goBack is the manager's own; every other intent goes to the canvas.
    void frameCard(FrameCardView& card, const FrameCardIntent& intent) override;
    void frameCardDidEmit(FrameCardView& card, const FrameCardIntent& intent) { frameCard(card, intent); }
    // A pin was clicked: the canvas opens its editor.
    void pinOverlayDidClickPin(const std::string& annotationId);

    // The card of an id (off screen: with its rectangle brought up to date), or nothing.
    FrameCardView* card(const std::string& id) const;
    std::size_t cardCount() const { return cards_.size(); }
    // Every card, by frame id.
    const std::map<std::string, FrameCardView*>& cards() const { return cards_; }

    // Makes each card's web view, related to a view that has committed a page of the same site
    // (nothing when there is none, or when sharing is off); tests and benchmarks may count or
    // replace them. A view whose page waited for its site, or whose load was lost in a shared
    // process, later gets a new WebKit view inside the same FrameWebView.
    std::function<std::unique_ptr<FrameWebView>(WebKitWebView* relatedView)> makeWebView;
    // Makes the comment pin overlay of each new card (none: cards without one). The overlay lies
    // over the page area, above everything else in it, and gets the card's pins and scroll.
    std::function<std::unique_ptr<FramePinOverlay>()> makePinOverlay;
    // Whether pages of one site share a web process (on; the benchmark turns it off to compare).
    // A new page is made related only to a page that has committed a page of its site; while
    // the first page of a site is still loading, the next ones wait for its commit (at most
    // shareWaitSeconds at a time: then one of them may start a second process, and the others
    // keep waiting for whichever commits first). A related page whose load
    // vanishes before a page is committed (WebKit no longer loading it, its time-out still
    // running) is moved to a web view of its own and loaded there: the check runs every
    // sharedLoadCheckSeconds until its page is committed.
    bool shareProcessPerSite = true;
    static constexpr unsigned shareWaitSeconds = 10;
    // At most this many cards' pages in one web process: a crash reloads at most this many, and
    // no process grows past what they cost. A site with more pages gets more processes.
    static constexpr std::size_t maxPagesPerProcess = 16;
    // Pages of one site that may load in processes they started while none has committed.
    static constexpr std::size_t maxLeadersPerSite = 2;
    static constexpr unsigned sharedLoadCheckSeconds = 5;
    // Whether the card's page waits for another page of its site before it loads.
    bool waitsForSite(const std::string& id) const { return waitingForSite_.contains(id); }
    // Whether the card's related page is still watched until its first page is committed.
    bool watchesSharedLoad(const std::string& id) const { return sharedLoadWatch_.contains(id); }

    // What a card shows while its page's web process has ended and the page loads again, and
    // when it ended again before the reloaded page finished (then it is not reloaded again).
    static constexpr std::string_view pageStoppedText = "This page stopped unexpectedly. Reloading\u2026";
    static constexpr std::string_view pageFailedText = "This page stopped unexpectedly.";
    // How often a page is loaded again after its web process ended within one window of time;
    // a page whose process keeps ending is left with the second text.
    static constexpr int maxPageRecoveries = 3;
    static constexpr unsigned pageRecoveryWindowSeconds = 60;

private:
    struct Picture {
        std::uint64_t generation = 0;   // of the picture last asked for; older decodes are dropped
        bool shown = false;             // a decoded picture is drawn
        bool pageKept = false;          // the image page stays with the card
        bool pageReady = false;         // the image page finished its first load
        std::vector<JSONValue> pending; // commands waiting for the image page
        std::uint64_t idleTicket = 0;   // the release timer last armed
        std::shared_ptr<const std::string> dataURL;  // the picture's address (finer levels decode it again)
        Size detailPage;                // the page size (device pixels) the newest decode is for
        std::uint64_t releaseTicket = 0;  // the timer that gives back a finer level, last armed
        bool noSmallerLevel = false;    // a coarser decode came back no smaller (a full-size format)
        int decoding = 0;               // decodes posted and not yet come back
    };
    // A web view for a card with the bridge's callbacks: messages, process end, load settling.
    std::unique_ptr<FrameWebView> makePage(const std::string& id, WebKitWebView* relatedView, bool waitForSite);
    // Decodes the card's picture for its page shown `pageOnScreen` device pixels large (empty:
    // the card's rectangle now).
    // A coarser decode (`release`) replaces the picture only when it still covers what is shown.
    void decodeFramePicture(const std::string& id, Size pageOnScreen = {}, bool release = false);
    // The picture view's ask for a finer level of detail.
    void pictureNeedsDetail(const std::string& id, Size pageOnScreen);
    // The picture view holds a finer level than it shows: a coarser one once the zoom rests.
    void pictureHasSurplus(const std::string& id);
    void releasePictureDetail(const std::string& id);
    // The card's page area in device pixels, as the canvas has placed it now.
    static Size pageAreaOnScreen(const FrameCardView& card);
    FrameWebView* ensurePicturePage(const std::string& id, bool keep);
    // A picture page that others can share a web process with, or nothing.
    WebKitWebView* picturePageToShare() const;
    void picturePageSettled(const std::string& id);
    void armPicturePageRelease(const std::string& id);
    void releasePicturePage(const std::string& id);
    struct LivePreview {
        Glib::RefPtr<Gdk::Texture> texture;
        bool hasImage = false;
        std::optional<std::string> status;
    };
    struct OffScreen {
        double x = 0, y = 0, w = 0, h = 0;
        std::uint64_t syncedView = 0;  // the viewport generation the card's rectangle was worked out for
    };
    void dropLivePreview(const std::string& id);
    // The card of an id as it is (no rectangle brought up to date).
    FrameCardView* find(const std::string& id) const;
    // A card off screen gets its rectangle brought up to date.
    void syncOffScreen(const std::string& id, FrameCardView* target) const;
    // The site a new card's page may share a process for: empty for pages that never share.
    static std::string sharingSiteOf(const std::string& url);
    // A live page (not `except`) that has committed a page of the site, or nothing.
    WebKitWebView* relatedViewForSite(const std::string& site, const FrameWebView* except) const;
    // How many pages of the site loading in a process they started have not committed yet.
    std::size_t siteLeadersLoading(const std::string& site, const FrameWebView* except) const;
    // How many cards' pages run in a process group.
    std::size_t pagesInProcess(std::uint64_t group) const;
    void startWaitingPages();
    // Starts a waiting card's page: related when a page of its site with room in its process has
    // committed; on its own when no page of the site is on its way, or when `waitIsOver` and
    // fewer than maxLeadersPerSite are. True when it keeps waiting.
    bool startWaitingPage(const std::string& id, bool waitIsOver);
    // Waits shareWaitSeconds, then tries again (and again, while the page keeps waiting).
    void armSiteWait(const std::string& id);
    void watchSharedLoad(const std::string& id);
    void checkSharedLoad(const std::string& id, std::uint64_t ticket);
    void replacePageView(FrameCardView& target, WebKitWebView* relatedView);
    void pageProcessEnded(const std::string& id);
    void recoverPage(const std::string& id);
    void startFadeIn(const std::string& id, FrameCardView* view);

    NativeBridge* bridge_ = nullptr;        // borrowed: the bridge owns this manager
    FrameHostLayer* hostLayer_ = nullptr;   // borrowed
    std::map<std::string, FrameCardView*> cards_;  // the cards belong to the host layer
    std::map<std::string, FramePins> pins_;
    std::map<std::string, LivePreview> live_;
    std::map<std::string, Picture> pictures_;
    std::size_t decodesPending_ = 0;
    // Fade-ins of new cards: pending until the next turn of the main loop, then running.
    std::map<std::string, std::unique_ptr<CardAnimation>> fades_;
    // When each card's page was last recovered after its web process ended, by frame id.
    std::map<std::string, std::vector<Clock::Duration>> recoveries_;
    bool annotationMode_ = false;
    std::vector<std::string> lastOrder_;
    mutable std::map<std::string, OffScreen> offScreen_;
    std::set<std::string> heldBack_;         // made but not shown yet (see cardsShownAtOnce)
    std::deque<std::string> revealQueue_;    // the order they show in
    std::size_t createdThisTurn_ = 0;
    bool revealing_ = false;
    bool holdBackIfMany(FrameCardView& view);
    void scheduleReveal();
    void revealSlice();
    double viewScale_ = 1, viewPanX_ = 0, viewPanY_ = 0;
    std::uint64_t viewGeneration_ = 1;  // counts viewport changes, so that none walks the cards
    // Cards whose page waits for another page of its site, and related pages watched until their
    // first commit; each by the ticket of its timer (a stale timer finds another ticket).
    std::map<std::string, std::uint64_t> waitingForSite_;
    std::map<std::string, std::uint64_t> sharedLoadWatch_;
    std::uint64_t nextTicket_ = 1;
    Lifetime lifetime_;  // last: deferred fade-ins check it
};

} // namespace vantora
