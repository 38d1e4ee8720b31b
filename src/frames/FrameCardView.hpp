#pragma once
// The card of one frame on the canvas: a shadowed rounded panel with a 34-point header showing
// the frame's title, and below it the page area (FrameContainer) that holds the frame's web view
// at its logical size, scaled into the card. Beside the card, in the same parent and above every
// card, its chrome host carries the link handles and resize grips (and, later, the toolbar).
//
// The card never changes the workspace: every gesture becomes a FrameCardIntent handed to its
// delegate (the frame manager), but for the moves, resizes and link drags: a press on one of the
// card's grips (gripOf) is taken by the canvas's pointer routing, which runs the gesture to its
// release.
//
// What to show and which intent a key or a title edit makes is decided in FrameCardLogic; this
// file applies it with GTK widgets and event controllers. Main thread only.
//
// A card makes at once only what it shows at rest (the header, its title, the page area). What
// shows only on hover, selection or a title edit (the toolbar, the link handles and grips, the
// title's text field) is made when first needed: a big project makes its cards a batch per frame,
// and most of them are never hovered, selected or renamed.

#include "frames/CardAnimation.hpp"
#include "frames/CardChromeHostView.hpp"
#include "frames/CardGrip.hpp"
#include "frames/CardStillImage.hpp"
#include "frames/DragCapableView.hpp"
#include "frames/FrameCardLogic.hpp"
#include "frames/FrameCardState.hpp"
#include "frames/FrameContainer.hpp"
#include "frames/FrameToolbarView.hpp"
#include "frames/LinkHandleView.hpp"
#include "frames/ResizeGripView.hpp"
#include "platform/Geometry.hpp"
#include "platform/Task.hpp"
#include "platform/ui/ScaledChildHost.hpp"
#include "platform/ui/WidgetRelease.hpp"

#include <gtkmm/label.h>
#include <gtkmm/text.h>
#include <gtkmm/widget.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vantora {

class FrameWebView;

class FrameCardView;

// Receives every intent of a card (the frame manager). The card holds it as a plain pointer that
// the owner clears (setDelegate(nullptr)) before it goes.
class FrameCardDelegate {
public:
    virtual ~FrameCardDelegate() = default;
    virtual void frameCard(FrameCardView& card, const FrameCardIntent& intent) = 0;
};

class FrameCardView : public Gtk::Widget {
public:
    // A card around a web view. Without one (the canvas's stand-in frame manager, tests of the
    // canvas) the page area stays empty and loads are only recorded. A card with a page starts
    // fully transparent and is faded in by its owner (fadeIn); a card without one starts opaque.
    explicit FrameCardView(std::string id);
    FrameCardView(std::string id, std::unique_ptr<FrameWebView> webView);
    ~FrameCardView() override;

    const std::string& id() const { return id_; }
    void setDelegate(FrameCardDelegate* delegate) { delegate_ = delegate; }
    FrameCardDelegate* delegate() const { return delegate_; }
    // Every intent also goes here (after the delegate); for owners without a delegate object.
    std::function<void(FrameCardView&, const FrameCardIntent&)> onIntent;

    // Applies a rendered state: look, title, drag and comment-mode switches, chrome.
    void setChrome(const FrameCardState& state);
    // The last state applied, or the empty state of the id before the first one.
    const FrameCardState& chrome() const { return chrome_ ? *chrome_ : emptyState_; }

    // The card's rectangle in the frame layer (points), the page's logical size (CSS pixels) and
    // the cut-outs of the page mask. An unchanged size, logical size and empty cut-outs only move
    // the card (nothing inside is laid out again).
    // False when nothing changed (the same rectangle, size and holes): nothing is queued then.
    bool updateVisualRect(const Rect& rect, Size logicalSize, const std::vector<FrameCardHole>& holes);
    const Rect& visualRect() const { return visualRect_; }
    Size logicalSize() const { return lastLogicalSize_; }
    // How many updates laid the interior out.
    int relayoutCount() const { return relayoutCount_; }
    const FrameCardLogic::CardLayout& cardLayout() const { return layout_; }
    // Where the toolbar stands (the layer decides: FrameCardLogic::chooseToolbarPlace); a change
    // places the chrome again, nothing else.
    void setToolbarPlace(FrameCardLogic::ToolbarPlace place);
    FrameCardLogic::ToolbarPlace toolbarPlace() const { return toolbarPlace_; }
    // The toolbar's size as laid out (its pills' height before it is first measured).
    Size toolbarSize() const;

    CardChromeHostView& chromeHost() { return chromeHost_; }
    // The toolbar, made when the chrome first shows (or when asked for here): most cards of a
    // large project are never hovered or selected.
    FrameToolbarView& toolbar();
    bool hasToolbar() const { return toolbar_ != nullptr; }
    FrameContainer& container() { return container_; }
    DragCapableView& header() { return header_; }
    Gtk::Label& titleLabel() { return title_; }
    // The title's text field, made when the title is first edited (or asked for here).
    Gtk::Text& titleEditor();
    bool hasTitleEditor() const { return editor_ != nullptr; }
    bool isEditingTitle() const { return editing_; }
    FrameWebView* webView() const { return container_.webView(); }
    bool chromeShown() const { return visibility_.shown(); }
    // Whether the chrome and the look are at rest: no fade running and no hide waiting.
    bool chromeSettled() const { return !hideTimer_ && !chromeAnimation_.running() && !appearanceAnimation_.running(); }
    const FrameCardLogic::CardAppearance& appearance() const { return target_; }

    // Loads into the page (when there is one) and records what was loaded.
    void loadAddress(const std::string& url);
    void loadHTML(const std::string& html);
    // Loads the image page of a picture (a data address, shared, not copied). The page's HTML
    // is made only when a page or a caller asks for it: a picture card usually has no page.
    void loadImagePage(std::shared_ptr<const std::string> dataURL);
    const std::string& loadedURL() const { return loadedURL_; }
    const std::string& loadedHTML() const;
    int loadCount() const { return loadCount_; }
    void stopLoading();
    bool isLoading() const;

    // The owner's fade-in after creation: opacity to 1 over 0.22 s, ease-out.
    void fadeIn();
    // The toolbar's live-preview state (kept until the toolbar shows it).
    void setSimulatorLive(bool live) {
        simulatorLive_ = live;
        if (toolbar_) toolbar_->setSimulatorLive(live);
    }
    bool simulatorLive() const { return simulatorLive_; }

    // The toolbar's requests (the toolbar calls these).
    void toolbarDidRequest(FrameCardLogic::ToolbarAction action);
    void toolbarDidChoosePreset(const std::string& name);
    void toolbarDidCommitSize(std::optional<double> width, std::optional<double> height);
    void setToolbarHovering(bool hovering);

    // Starts editing the title (what a double-click on it does).
    void beginTitleEditing();

    // The grip of a card that `picked` (the deepest view under the pointer) belongs to: the
    // header or the image page while they drag (not a control inside them), a resize grip or a
    // link handle. Nothing for any other view.
    static std::optional<CardGrip> gripOf(Gtk::Widget& picked);
    // A press the canvas takes on one of this card's grips, at (x, y) of `picked` (a view gripOf
    // answered for), timed by its event (ms; 0: now). The header or image page takes the card
    // the focus; false when the header took the press itself (a second press on the title
    // starts editing it): nothing is gripped.
    bool pressGrip(Gtk::Widget& picked, double x, double y, std::uint32_t eventTime);


    // While a zoom gesture scales the card layer the card draws its nodes (a still texture
    // scaled up would blur); at rest it draws its still texture again (CardStillImage).
    void setDrawnScaled(bool scaled);
    // While the layer moves the view under a still pointer (a pan or zoom shown by its
    // transform) the pointer's crossings come from the moving view, not from the user: the
    // card's hover, and so its chrome, stay as they were, and the last hover reported is taken
    // when the hold ends.
    // `pointer` (the layer's coordinates, when known) at the end of a hold: a hover reported
    // while held counts only if the pointer lies in the card's hover area where it rests (GTK
    // reports the last crossing a frame late).
    void setHoverHeld(bool held, std::optional<Point> pointer = std::nullopt);
    const CardStillImage& stillImage() const { return still_; }

protected:
    void measure_vfunc(Gtk::Orientation, int, int& minimum, int& natural, int& minimumBaseline,
                       int& naturalBaseline) const override;
    void size_allocate_vfunc(int width, int height, int baseline) override;
    void snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) override;
    bool contains_vfunc(double x, double y) const override;
    void on_unmap() override;

private:
    void emit(const FrameCardIntent& intent);
    void relayoutInterior();
    // A picture's card is dragged by its body too (outside comment mode).
    void updateBodyDrag(bool picture, bool annotationMode);
    void syncChrome();
    void setChromeShown(bool shown);
    void hideTimerFired();
    FrameCardLogic::ChromeInputs chromeInputs();
    void scheduleChromeHide();
    void cancelChromeHide();
    void setHovering(bool hovering);
    void endTitleEditing();
    void parentChanged();
    bool handleKey(unsigned keyval, Gdk::ModifierType state);
    // Takes the card's own widgets out of the tree and stops its timers and page: once, on the
    // widget's destroy signal (a managed card is disposed by its parent before its C++ object
    // goes) or in the destructor, whichever comes first (release_).
    void teardown();

    std::string id_;
    FrameCardState emptyState_;
    FrameCardDelegate* delegate_ = nullptr; // borrowed; the owner clears it
    std::optional<FrameCardState> chrome_;
    FrameContainer container_;
    DragCapableView header_;
    Gtk::Label title_;
    std::unique_ptr<Gtk::Text> editor_;  // in the header once made; taken out in teardown
    DragCapableView bodyDrag_;
    std::unique_ptr<FrameToolbarView> toolbar_;  // in the chrome host once made; taken out in teardown
    CardChromeHostView chromeHost_;
    FrameCardLogic::CardLayout layout_;
    FrameCardLogic::ChromeVisibility visibility_;
    FrameCardLogic::CardAppearance shown_;  // the appearance drawn now
    FrameCardLogic::CardAppearance target_; // the appearance of the current state
    CardAnimation appearanceAnimation_;
    CardAnimation fadeAnimation_;
    CardAnimation chromeAnimation_;
    Rect visualRect_;
    CardStillImage still_;
    bool drawnScaled_ = false;
    Size lastLogicalSize_;
    bool lastHolesEmpty_ = false;
    std::optional<Size> cachedToolbarSize_;
    FrameCardLogic::ToolbarPlace toolbarPlace_ = FrameCardLogic::ToolbarPlace::above;
    std::vector<FrameCardHole> holes_;
    int relayoutCount_ = 0;
    bool editing_ = false;
    bool hoveringCard_ = false;
    bool hoverHeld_ = false;
    bool heldHoveringCard_ = false;     // what the pointer reported while held
    bool heldHoveringToolbar_ = false;
    bool hoveringToolbar_ = false;
    bool simulatorLive_ = false;
    Clock* hideClock_ = nullptr;  // the clock the pending hide runs on
    Clock::TimerID hideTimer_ = 0;
    std::string loadedURL_;
    mutable std::string loadedHTML_;  // made from imageDataURL_ when first asked for
    std::shared_ptr<const std::string> imageDataURL_;
    int loadCount_ = 0;
    bool recordedLoading_ = false;
    GtkWidget* hostParent_ = nullptr; // the parent the chrome host was put into
    sigc::connection parentConnection_;
    sigc::connection editorLeave_;  // the title field's focus leaving ends the edit
    gulong editorActivate_ = 0;     // Return in the title field
    sigc::connection opacityConnection_;
    sigc::connection visibleConnection_;
    WidgetRelease release_;  // runs teardown()
    Lifetime lifetime_;  // last: the chrome hide checks it
};

} // namespace vantora
