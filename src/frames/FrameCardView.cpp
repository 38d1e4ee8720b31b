/*
 * Draws one frame card and handles its input. The page container and header are the card's
 * children, while the chrome host stands beside the card in the card's parent, with its origin a
 * margin up and to the left. State comes in through setChrome and geometry through
 * updateVisualRect, which leads to relayoutInterior; user input goes out as intents through emit.
 * Hover, selection, visibility and opacity meet in syncChrome, which shows the chrome at once or
 * hides it after a delay. teardown stops timers and callbacks before it takes the widgets apart.
 */
#include "frames/FrameCardView.hpp"

#include "frames/CardViewSupport.hpp"
#include "frames/CardStillImage.hpp"
#include "frames/FrameKindTraits.hpp"
#include "frames/FrameWebView.hpp"
#include "look/VTDesign.hpp"
#include "frames/CardGeometry.hpp"
#include "frames/FrameURLPolicy.hpp"
#include "platform/ui/StyleSheet.hpp"

#include <gdkmm/rgba.h>
#include <gtk/gtk.h>
#include <gtkmm/eventcontrollerfocus.h>
#include <gtkmm/eventcontrollerkey.h>
#include <gtkmm/eventcontrollermotion.h>
#include <gtkmm/gestureclick.h>
#include <gtkmm/gesturedrag.h>
#include <gtkmm/settings.h>
#include <gtkmm/snapshot.h>

#include <algorithm>
#include <cmath>

namespace vantora {

using namespace CardViewSupport;
using namespace FrameCardLogic;


FrameCardView::FrameCardView(std::string id) : FrameCardView(std::move(id), nullptr) {}

FrameCardView::FrameCardView(std::string id, std::unique_ptr<FrameWebView> webView)
    : id_(std::move(id)), emptyState_(FrameCardState::empty(id_)), container_(std::move(webView)),
      chromeHost_(this) {
    set_name("frameCard");
    set_focusable(true);
    set_overflow(Gtk::Overflow::VISIBLE);
    // What is drawn and what is aimed at start out equal, so the first setChrome animates only if
    // its state looks different from a card at rest.
    shown_ = target_ = restingAppearance();

    container_.set_parent(*this);
    header_.set_parent(*this);
    header_.setHeaderLook(true);

    title_.set_xalign(0);
    title_.set_ellipsize(Pango::EllipsizeMode::END);
    title_.set_single_line_mode(true);
    title_.set_can_target(false);  // a click or drag on the title is the header's
    title_.add_css_class("vt-frame-title");
    header_.setContent(&title_, {});
    // A function-local static runs once per process, with the first card: the style sheet belongs
    // to the display and serves the later cards too.
    static const bool styled = [] {
        if (!gdk_display_get_default()) return false;
        return StyleSheet::addToDefaultDisplay(".vt-frame-title { font-family: monospace; font-size: 12px; color: " +
                                               VTDesign::text.css() + "; background: none; }");
    }();
    (void)styled;

    // Answers whether the press began an edit: it must fall on the title, and no edit may be
    // running.
    header_.onDoublePress = [this](double x, double y) {
        if (!layout_.title.contains({x, y}) || editing_) return false;
        beginTitleEditing();
        return true;
    };

    // A click that nothing inside takes: focus and select, then on to the canvas.
    auto click = Gtk::GestureClick::create();
    click->set_button(GDK_BUTTON_PRIMARY);
    click->signal_pressed().connect([this](int, double x, double y) {
        // Matches contains_vfunc: in comment mode a press over the page neither focuses nor
        // selects the card.
        if (chrome().annotationMode && layout_.pageArea.contains({x, y})) return;
        grab_focus();
        emit(FrameCardIntent::of(FrameCardIntent::Kind::select));
    });
    add_controller(click);

    auto keys = Gtk::EventControllerKey::create();
    // The trailing false connects ahead of the default handler, so that the returned value decides
    // whether the key is consumed.
    keys->signal_key_pressed().connect(
        [this](guint keyval, guint, Gdk::ModifierType state) { return handleKey(keyval, state); }, false);
    add_controller(keys);

    auto motion = Gtk::EventControllerMotion::create();
    // Being inside the widget is not enough to hover; the point must also lie in the tracking
    // area, so motion is tested as well as entry.
    motion->signal_enter().connect([this](double x, double y) { setHovering(layout_.tracking.contains({x, y})); });
    motion->signal_motion().connect([this](double x, double y) { setHovering(layout_.tracking.contains({x, y})); });
    motion->signal_leave().connect([this] { setHovering(false); });
    add_controller(motion);
    // The chrome host's controls count as the card while they lie in its tracking area.
    auto hostMotion = Gtk::EventControllerMotion::create();
    auto hostPoint = [this](double x, double y) {
        // Turns a host point into a card point, since the host starts one margin further up and
        // left. Were the margin 10, host point (15, 12) would be card point (5, 2).
        setHovering(layout_.tracking.contains({x - chromeMargin, y - chromeMargin}));
    };
    hostMotion->signal_enter().connect(hostPoint);
    hostMotion->signal_motion().connect(hostPoint);
    hostMotion->signal_leave().connect([this] { setHovering(false); });
    chromeHost_.add_controller(hostMotion);

    // A new parent means the chrome host has to move along; opacity and visibility are inputs of
    // the chrome's visibility, so a change of either evaluates it again.
    parentConnection_ = property_parent().signal_changed().connect(sigc::mem_fun(*this, &FrameCardView::parentChanged));
    opacityConnection_ = property_opacity().signal_changed().connect(sigc::mem_fun(*this, &FrameCardView::syncChrome));
    visibleConnection_ = property_visible().signal_changed().connect(sigc::mem_fun(*this, &FrameCardView::syncChrome));
    release_.connect(*this, [this] { teardown(); });

    // A card with a page fades in when its owner says so; a page-less card shows at once.
    set_opacity(container_.webView() ? 0 : 1);
}

FrameCardView::~FrameCardView() { release_.run(); }

// --- Grips ----------------------------------------------------------------------------------

std::optional<CardGrip> FrameCardView::gripOf(Gtk::Widget& picked) {
    // Walks from the picked widget towards the root, and the first match decides. A button or text
    // field inside the header is therefore met before the header's drag surface and keeps its
    // press.
    for (Gtk::Widget* view = &picked; view; view = view->get_parent()) {
        if (GTK_IS_EDITABLE(view->gobj()) || GTK_IS_BUTTON(view->gobj())) return std::nullopt;  // a control's press
        if (auto* surface = dynamic_cast<DragCapableView*>(view)) {
            if (!surface->dragEnabled()) return std::nullopt;
            // The surface may be the header, a direct child of the card, or the picture's drag
            // layer deeper in the container, so the card is searched for upwards at whatever
            // depth.
            for (Gtk::Widget* up = surface->get_parent(); up; up = up->get_parent()) {
                if (auto* card = dynamic_cast<FrameCardView*>(up)) return CardGrip{card->id(), CardGrip::Kind::move, {}, {}};
            }
            return std::nullopt;
        }
        if (auto* grip = dynamic_cast<ResizeGripView*>(view)) {
            // Resize grips and link handles hang under the chrome host, which is not below the
            // card in the widget tree. The card is reached through the host's own pointer to it.
            auto* host = dynamic_cast<CardChromeHostView*>(grip->get_parent());
            if (!host || !host->card()) return std::nullopt;
            return CardGrip{host->card()->id(), CardGrip::Kind::resize, grip->mode(), {}};
        }
        if (auto* handle = dynamic_cast<LinkHandleView*>(view)) {
            auto* host = dynamic_cast<CardChromeHostView*>(handle->get_parent());
            if (!host || !host->card()) return std::nullopt;
            return CardGrip{host->card()->id(), CardGrip::Kind::link, {}, handle->side()};
        }
        // Reaching the card or its host without a match means the press hit no grip. The walk ends
        // here instead of climbing on into the canvas.
        if (dynamic_cast<FrameCardView*>(view) || dynamic_cast<CardChromeHostView*>(view)) return std::nullopt;
    }
    return std::nullopt;
}

// Answers the opposite of the drag surface's own press: one the surface takes gives false and
// leaves the focus alone; otherwise the card takes the focus and the answer is true.
bool FrameCardView::pressGrip(Gtk::Widget& picked, double x, double y, std::uint32_t eventTime) {
    for (DragCapableView* surface : {&header_, &bodyDrag_}) {
        // is_ancestor asks whether the picked widget lies below the surface, not the other way
        // round.
        if (&picked != surface && !picked.is_ancestor(*surface)) continue;
        if (surface->press(x, y, eventTime)) return false;
        // The card's own click never sees the press: the card takes the focus here, and a field
        // edited elsewhere ends its edit.
        grab_focus();
        return true;
    }
    return true;  // a resize grip or a link handle
}

// The order matters. Timers and animations stop first because their callbacks use the card, then
// the ways out to the owner are cut, and the widgets are unparented last. The gobj() tests are
// there because a C++ wrapper can outlive its GTK object.
void FrameCardView::teardown() {
    cancelChromeHide();
    appearanceAnimation_.cancel();
    fadeAnimation_.cancel();
    chromeAnimation_.cancel();
    // Cleared before the widgets come apart, so that a late focus or hover change no longer
    // reaches the owner through emit.
    delegate_ = nullptr;
    onIntent = {};
    if (toolbar_) {
        FrameToolbarView& bar = *toolbar_;
        bar.onClose = bar.onBack = bar.onFreezeSnapshot = bar.onRestoreLive = {};
        bar.onScreenRecipe = bar.onSimulatorSettings = bar.onSimulatorRefresh = {};
        bar.onSimulatorLive = bar.onHoverChanged = {};
        bar.onPreset = {};
        bar.onSizeCommit = {};
        if (chromeHost_.gobj() && bar.gobj() && bar.get_parent()) chromeHost_.setToolbar(nullptr);
    }
    // From here on the card leaving its parent no longer moves the chrome host.
    parentConnection_.disconnect();
    // The field outlives the card while its window goes, and loses the focus then.
    editing_ = false;
    editorLeave_.disconnect();
    // This handler was connected through the C API with the bare card pointer as its data, so it
    // has to be disconnected by its id.
    if (editor_ && editor_->gobj() && editorActivate_) g_signal_handler_disconnect(editor_->gobj(), editorActivate_);
    editorActivate_ = 0;
    opacityConnection_.disconnect();
    visibleConnection_.disconnect();
    if (FrameWebView* view = container_.webView()) view->destroy();
    // What follows calls into the card's GTK object, so it is skipped once that is gone.
    if (!gobj()) return;
    // GTK does not detach children attached with set_parent or inserted by hand; whoever put them
    // in must unparent them before the parent is finalized.
    if (chromeHost_.gobj() && chromeHost_.get_parent()) chromeHost_.unparent();
    hostParent_ = nullptr;
    container_.setBodyDragView(nullptr);
    if (title_.get_parent()) title_.unparent();
    if (editor_ && editor_->gobj() && editor_->get_parent()) editor_->unparent();
    if (header_.get_parent()) header_.unparent();
    if (container_.get_parent()) container_.unparent();
}

// The delegate hears an intent before the callback, and both hear it when both are set. After
// teardown both are empty and the intent goes nowhere.
void FrameCardView::emit(const FrameCardIntent& intent) {
    if (delegate_) delegate_->frameCard(*this, intent);
    if (onIntent) onIntent(*this, intent);
}

// Takes a new state and brings the look, title, toolbar, drag surfaces and chrome visibility in
// line with it. It can be called before the card has a rectangle or a toolbar.
void FrameCardView::setChrome(const FrameCardState& state) {
    // The old state is kept for the toolbar and width comparisons below. On the first call there
    // is none, which counts as a changed width.
    std::optional<FrameCardState> previous = std::move(chrome_);
    chrome_ = state;

    const CardAppearance next = FrameCardLogic::appearance(state);
    // Compared with the target, not with what is on screen: the same target arriving again in
    // mid-animation lets the animation run on.
    if (next != target_) {
        // Starting from the look on screen avoids a jump. A border caught at 1.5 on its way from 1
        // to 2 starts its next animation at 1.5.
        const CardAppearance from = shown_;
        target_ = next;
        appearanceAnimation_.start(*this, appearanceDuration, [this, from, next](double t) {
            shown_ = interpolate(from, next, t);
            queue_draw();
        });
    }

    const std::string title = titleText(state);
    if (title_.get_text().raw() != title) title_.set_text(title);

    if (toolbar_) toolbar_->apply(state, mobileBreakpoint);
    if (changesToolbar(previous ? &*previous : nullptr, state)) {
        // The measured size no longer fits when the toolbar changes; the next relayoutInterior
        // measures it again. The holes flag is one of the values classifyVisualUpdate weighs for
        // the next rectangle.
        cachedToolbarSize_.reset();
        lastHolesEmpty_ = false;
    }
    // Comment mode switches off both drag surfaces. gripOf then finds no move grip on the header,
    // and updateBodyDrag takes the picture's drag layer away.
    header_.setDragEnabled(!state.annotationMode);
    updateBodyDrag(FrameKindTraits::of(state.kind).loader == FrameLoader::picture, state.annotationMode);
    container_.updateAnnotationCursor(state.annotationMode);
    // Must come after chrome_ is stored, because chromeInputs reads the selection and drop target
    // from there.
    syncChrome();
    if (!previous || previous->w != state.w) queue_allocate();
}

void FrameCardView::updateBodyDrag(bool picture, bool annotationMode) {
    container_.setBodyDragView(picture && !annotationMode ? &bodyDrag_ : nullptr);
}

// Takes the card's rectangle in its parent, the page's logical size and its holes, and answers
// whether anything changed. Anything short of a full update leaves the interior as laid out and
// has the parent place the card again.
bool FrameCardView::updateVisualRect(const Rect& rect, Size logicalSize, const std::vector<FrameCardHole>& holes) {
    const VisualUpdate update =
        classifyVisualUpdate(visualRect_, rect, lastLogicalSize_, logicalSize, lastHolesEmpty_, holes.empty());
    if (update == VisualUpdate::nothing) return false;
    // A move to another place within a pixel draws the card and its chrome again: their still
    // textures are drawn on the pixel grid (CardStillImage), until made anew where they rest.
    if (std::fmod(rect.x - visualRect_.x, 1.0) != 0 || std::fmod(rect.y - visualRect_.y, 1.0) != 0) {
        // Whole-pixel moves skip this. From x 10.25 to 12.25 the difference is 2 and the remainder
        // 0, while from 10.25 to 12.5 it is 2.25 and the remainder 0.25 asks for a redraw.
        queue_draw();
        chromeHost_.queue_draw();
    }
    // Stored only now, since the classification and the remainder test above compare against the
    // old rectangle.
    visualRect_ = rect;
    if (update == VisualUpdate::full) {
        // These three are set before relayoutInterior, which computes the layout from the stored
        // values and not from the arguments.
        lastLogicalSize_ = logicalSize;
        lastHolesEmpty_ = holes.empty();
        holes_ = holes;
        relayoutInterior();
        queue_resize();
        chromeHost_.queue_resize();
    }
    // The parent places the card and its chrome host at their rectangles.
    if (Gtk::Widget* parent = get_parent()) parent->queue_allocate();
    return true;
}

// Computes layout_ from the card's size, the page's logical size and the toolbar's size, then
// hands the parts to the header, container and chrome host. The two children get their places
// later, when size_allocate_vfunc reads layout_.
void FrameCardView::relayoutInterior() {
    ++relayoutCount_;
    // Until the toolbar is made its height is known (the pills' 30 points), which is all the
    // tracking area needs; its width counts once it exists.
    if (!cachedToolbarSize_) {
        cachedToolbarSize_ = toolbar_ ? FrameCardLogic::toolbarSize(toolbar_->fittingSize()) : Size{0, FrameToolbarView::pillHeight};
    }
    layout_ = layout(visualRect_.size(), lastLogicalSize_, *cachedToolbarSize_, toolbarPlace_);
    header_.setContentRect(layout_.title);
    container_.updateLayout(layout_.pageArea.size(), lastLogicalSize_, holes_);
    chromeHost_.placeControls(layout_);
    queue_allocate();
}

// Lays out only the chrome controls again; the header and the page container keep what they were
// last given.
void FrameCardView::setToolbarPlace(ToolbarPlace place) {
    if (place == toolbarPlace_) return;
    toolbarPlace_ = place;
    if (!cachedToolbarSize_) return;  // laid out with the place at the next relayout
    layout_ = layout(visualRect_.size(), lastLogicalSize_, *cachedToolbarSize_, toolbarPlace_);
    chromeHost_.placeControls(layout_);
}

// Gives the same answer relayoutInterior would use but leaves the cache unfilled, as the method is
// const. Without a toolbar the width is 0.
Size FrameCardView::toolbarSize() const {
    if (cachedToolbarSize_) return *cachedToolbarSize_;
    return toolbar_ ? FrameCardLogic::toolbarSize(toolbar_->fittingSize()) : Size{0, FrameToolbarView::pillHeight};
}

// A minimum of 0 lets the parent make the card as small as the zoom asks, whatever its content
// would need. The baselines are -1, GTK's value for having none.
void FrameCardView::measure_vfunc(Gtk::Orientation orientation, int, int& minimum, int& natural,
                                  int& minimumBaseline, int& naturalBaseline) const {
    minimum = 0;
    natural = pixelLength(orientation == Gtk::Orientation::HORIZONTAL ? visualRect_.width : visualRect_.height);
    minimumBaseline = naturalBaseline = -1;
}

void FrameCardView::size_allocate_vfunc(int, int, int) {
    int min = 0, nat = 0, b1 = 0, b2 = 0;
    for (Gtk::Widget* child : {static_cast<Gtk::Widget*>(&container_), static_cast<Gtk::Widget*>(&header_)}) {
        // The results are not used: GTK expects a child to be measured before it is allocated, and
        // the places come from layout_.
        child->measure(Gtk::Orientation::HORIZONTAL, -1, min, nat, b1, b2);
        child->measure(Gtk::Orientation::VERTICAL, -1, min, nat, b1, b2);
    }
    place(container_, layout_.pageArea);
    place(header_, layout_.header);
}

// Builds the card from back to front into a snapshot of its own: shadow, ground, page, header,
// border. The finished node goes to still_ together with a key that describes it.
void FrameCardView::snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) {
    const Rect bounds{0, 0, visualRect_.width, visualRect_.height};
    // Written as a negated comparison so that a NaN size is refused along with zero and negative
    // ones.
    if (!(bounds.width > 0) || !(bounds.height > 0)) return;
    // The card's nodes are made every time (the children's come from GTK's cache unless they
    // asked for a redraw); what is drawn is their still texture when they are what it shows.
    GtkSnapshot* s = gtk_snapshot_new();
    GskRoundedRect outline = rounded(bounds, cornerRadius, cornerRadius, cornerRadius, cornerRadius);
    const GdkRGBA shadow = {0, 0, 0, static_cast<float>(shown_.shadowOpacity)};
    gtk_snapshot_append_outset_shadow(s, &outline, &shadow, 0, 4, 0, static_cast<float>(shown_.shadowRadius));
    fillRounded(s, bounds, cornerRadius, VTDesign::bg2);
    auto child = [&](Gtk::Widget& widget) {
        // Each child is recorded apart so that its node can be identified. A child that draws
        // nothing yields a null node, which is not appended.
        GtkSnapshot* own = gtk_snapshot_new();
        gtk_widget_snapshot_child(gobj(), widget.gobj(), own);
        GskRenderNode* node = gtk_snapshot_free_to_node(own);
        const void* identity = CardStillImage::identity(node);
        if (node) {
            gtk_snapshot_append_node(s, node);
            // Appending took a reference of its own, so the one from gtk_snapshot_free_to_node is
            // given back here.
            gsk_render_node_unref(node);
        }
        return identity;
    };
    const void* page = child(container_);
    const void* header = child(header_);
    // The border is drawn over the content, inside the card's bounds.
    const float width = static_cast<float>(shown_.borderWidth);
    const float widths[4] = {width, width, width, width};
    const GdkRGBA c = rgba(shown_.borderColor);
    const GdkRGBA colors[4] = {c, c, c, c};
    gtk_snapshot_append_border(s, &outline, widths, colors);
    GskRenderNode* node = gtk_snapshot_free_to_node(s);
    // Where the card's origin falls within a device pixel of its window.
    const double scale = std::max(1, get_scale_factor());
    const graphene_point_t phase = pixelPhase(*this, scale);
    // Lists what the picture depends on: the two children's identities, the size, the shadow, the
    // border and the scale. A new property that alters the drawing belongs in here too, or a
    // texture with the old look could pass for current.
    const CardStillImage::Key key{{page, header},
                                  {bounds.width, bounds.height, shown_.shadowOpacity, shown_.shadowRadius, shown_.borderWidth,
                                   shown_.borderColor.red, shown_.borderColor.green, shown_.borderColor.blue,
                                   shown_.borderColor.alpha, scale}};
    still_.draw(gobj(), snapshot->gobj(), node, key, phase, !drawnScaled_);
}

void FrameCardView::setDrawnScaled(bool scaled) {
    // Passed on before the early return, because the host keeps its own flag and may differ from
    // the card's.
    chromeHost_.setDrawnScaled(scaled);
    if (scaled == drawnScaled_) return;
    drawnScaled_ = scaled;
    queue_draw();
}

void FrameCardView::on_unmap() {
    // A card off screen or in a closed window lets its texture go; GTK's copy of the card's
    // nodes goes with the redraw asked for here.
    if (still_.holdsTexture()) queue_draw();
    // Comes after the check above, which needs to know whether a texture was still held.
    still_.drop();
    Gtk::Widget::on_unmap();
}

bool FrameCardView::contains_vfunc(double x, double y) const {
    // In comment mode the page area is not the card's: clicks there reach the canvas below.
    if (chrome().annotationMode && layout_.pageArea.contains({x, y})) return false;
    // The left and top edges count as inside, the right and bottom ones do not. A card 100 wide
    // holds x = 0 and 99.9 but not 100, so two cards edge to edge do not both claim the shared
    // line.
    return x >= 0 && y >= 0 && x < visualRect_.width && y < visualRect_.height;
}

// Translates a GDK key into a CardKey, asks intentsForKey what it means and emits the intents in
// the order given. Ctrl+R becomes CardKey::r with primary true; the capital is listed as well
// because Shift or Caps Lock changes the key value.
bool FrameCardView::handleKey(unsigned keyval, Gdk::ModifierType state) {
    if (!has_focus()) return false;  // keys typed into the page or the title field are theirs
    CardKey key = CardKey::other;
    switch (keyval) {
    case GDK_KEY_r:
    case GDK_KEY_R: key = CardKey::r; break;
    case GDK_KEY_BackSpace: key = CardKey::deleteBackward; break;
    case GDK_KEY_Delete:
    case GDK_KEY_KP_Delete: key = CardKey::deleteForward; break;
    default: break;
    }
    const bool primary = (static_cast<unsigned>(state) & GDK_CONTROL_MASK) != 0;
    const KeyResult result = intentsForKey(key, primary);
    for (const FrameCardIntent& intent : result.intents) emit(intent);
    return result.handled;
}

// Makes the field at the first edit and reuses it afterwards, hidden between edits.
Gtk::Text& FrameCardView::titleEditor() {
    if (editor_) return *editor_;
    editor_ = std::make_unique<Gtk::Text>();
    Gtk::Text& editor = *editor_;
    editor.add_css_class("vt-frame-title");
    editor.set_visible(false);
    // Title editing ends (and commits) on Return and when the focus leaves the field.
    editorActivate_ = g_signal_connect(editor.gobj(), "activate", G_CALLBACK(+[](GtkText*, gpointer data) {
                         auto* self = static_cast<FrameCardView*>(data);
                         // Taking the focus away from the field already sets off its leave
                         // handler, which ends the edit. The call after it then returns at the
                         // editing_ check, so Return commits once.
                         self->grab_focus();
                         self->endTitleEditing();
                     }),
                     this);
    auto editorFocus = Gtk::EventControllerFocus::create();
    editorLeave_ = editorFocus->signal_leave().connect([this] { endTitleEditing(); });
    editor.add_controller(editorFocus);
    // After the title, in the title's rectangle.
    header_.setContent(&editor, layout_.title);
    return editor;
}

void FrameCardView::beginTitleEditing() {
    if (editing_) return;
    // Set before the focus moves, so that the leave handler finds a running edit to end.
    editing_ = true;
    Gtk::Text& editor = titleEditor();
    editor.set_text(title_.get_text());
    title_.set_visible(false);
    // The field has to be visible before it can take the focus.
    editor.set_visible(true);
    editor.grab_focus();
    // An end of -1 means the end of the text: the whole title is selected and typing replaces it.
    editor.select_region(0, -1);
}

void FrameCardView::endTitleEditing() {
    if (!editing_) return;
    // Cleared first, because hiding the focused field makes it lose the focus and the leave
    // handler calls back into this method. That inner call returns at the check above, and the
    // title is committed once.
    editing_ = false;
    const std::string text = editor_->get_text();
    editor_->set_visible(false);
    title_.set_visible(true);
    // The state may be missing if no setChrome has come yet, so it is passed as a pointer that can
    // be null.
    emit(titleCommitIntent(chrome_ ? &*chrome_ : nullptr, text));
}

// Makes the toolbar on first use, which setChromeShown triggers when the chrome is first wanted.
// Its callbacks capture the card, which is why teardown empties them.
FrameToolbarView& FrameCardView::toolbar() {
    if (toolbar_) return *toolbar_;
    toolbar_ = std::make_unique<FrameToolbarView>();
    FrameToolbarView& bar = *toolbar_;
    bar.onClose = [this] { toolbarDidRequest(ToolbarAction::close); };
    bar.onBack = [this] { toolbarDidRequest(ToolbarAction::back); };
    bar.onFreezeSnapshot = [this] { toolbarDidRequest(ToolbarAction::freezeSnapshot); };
    bar.onRestoreLive = [this] { toolbarDidRequest(ToolbarAction::restoreLive); };
    bar.onScreenRecipe = [this] { toolbarDidRequest(ToolbarAction::screenRecipe); };
    bar.onSimulatorSettings = [this] { toolbarDidRequest(ToolbarAction::simulatorSettings); };
    bar.onSimulatorRefresh = [this] { toolbarDidRequest(ToolbarAction::simulatorRefresh); };
    bar.onSimulatorLive = [this] { toolbarDidRequest(ToolbarAction::simulatorLive); };
    bar.onPreset = [this](const std::string& name) { toolbarDidChoosePreset(name); };
    bar.onSizeCommit = [this](std::optional<double> w, std::optional<double> h) { toolbarDidCommitSize(w, h); };
    bar.onHoverChanged = [this] { setToolbarHovering(toolbar_ && toolbar_->isHovering()); };
    // Hands over the live flag the card has kept, then the current state, so that the new toolbar
    // does not start out blank.
    bar.setSimulatorLive(simulatorLive_);
    bar.apply(chrome(), mobileBreakpoint);
    // Added last, so it is topmost among the card's controls; the layout now measures it.
    chromeHost_.setToolbar(&bar);
    // The cached width of 0 stood for a toolbar that did not exist; dropping it makes the next
    // layout measure the real one.
    cachedToolbarSize_.reset();
    // A card that has no size yet is laid out by a later updateVisualRect instead.
    if (visualRect_.width > 0 || visualRect_.height > 0) relayoutInterior();
    return bar;
}

void FrameCardView::toolbarDidRequest(ToolbarAction action) { emit(toolbarIntent(action)); }

void FrameCardView::toolbarDidChoosePreset(const std::string& name) { emit(FrameCardIntent::sizePreset(name)); }

void FrameCardView::toolbarDidCommitSize(std::optional<double> width, std::optional<double> height) {
    // An empty answer means that the entered sizes give no intent, and nothing is emitted.
    if (auto intent = sizeCommitIntent(chrome_ ? &*chrome_ : nullptr, width, height)) emit(*intent);
}

void FrameCardView::setToolbarHovering(bool hovering) {
    // Recorded even while hover is held, so that setHoverHeld can apply the latest report on
    // release. Until then the chrome does not react.
    heldHoveringToolbar_ = hovering;
    if (hoverHeld_) return;
    if (hovering == hoveringToolbar_) return;
    hoveringToolbar_ = hovering;
    syncChrome();
}

void FrameCardView::setHovering(bool hovering) {
    heldHoveringCard_ = hovering;
    if (hoverHeld_) return;
    if (hovering == hoveringCard_) return;
    hoveringCard_ = hovering;
    syncChrome();
}

// While held, hover changes are noted but have no effect; on release the last noted values take
// over and the chrome is evaluated once.
void FrameCardView::setHoverHeld(bool held, std::optional<Point> pointer) {
    if (held == hoverHeld_) return;
    hoverHeld_ = held;
    if (held) {
        // Starts the notes from the present values, so a hold during which nothing is reported
        // ends as it began.
        heldHoveringCard_ = hoveringCard_;
        heldHoveringToolbar_ = hoveringToolbar_;
        return;
    }
    // The pointer is in the parent's coordinates: at x 130 with the card at 100 it is 30 in the
    // card. If it ended outside the tracking area both flags are cleared, even when no leave was
    // reported during the hold.
    if (pointer && !layout_.tracking.contains({pointer->x - visualRect_.x, pointer->y - visualRect_.y})) {
        heldHoveringCard_ = heldHoveringToolbar_ = false;
    }
    if (heldHoveringCard_ == hoveringCard_ && heldHoveringToolbar_ == hoveringToolbar_) return;
    hoveringCard_ = heldHoveringCard_;
    hoveringToolbar_ = heldHoveringToolbar_;
    syncChrome();
}

// Run after a change to any input of the chrome's visibility. A pending hide is cancelled first;
// if the new evaluation still asks for one, its delay starts over.
void FrameCardView::syncChrome() {
    cancelChromeHide();
    const ChromeInputs in = chromeInputs();
    switch (visibility_.reevaluate(chromeWanted(in))) {
    case ChromeVisibility::Action::show: setChromeShown(true); break;
    case ChromeVisibility::Action::scheduleHide:
        scheduleChromeHide();
        break;
    default: break;
    }
}

FrameCardLogic::ChromeInputs FrameCardView::chromeInputs() {
    ChromeInputs in;
    in.visible = get_visible();
    in.opacity = chromeOpacity(*this);
    in.selected = chrome().selected;
    in.dropTarget = chrome().dropTarget;
    in.hoveringCard = hoveringCard_;
    in.hoveringToolbar = hoveringToolbar_;
    return in;
}


void FrameCardView::scheduleChromeHide() {
    cancelChromeHide();
    // The clock is remembered so that cancelChromeHide cancels on the one that issued the timer,
    // whatever Clock::current() answers by then.
    hideClock_ = &Clock::current();
    // The delay is in seconds and is cut to whole milliseconds: 0.25 would give 250.
    hideTimer_ = hideClock_->schedule(std::chrono::milliseconds(static_cast<long long>(chromeHideDelay * 1000)),
                                      [this, alive = lifetime_.weak()] {
                                          // Guards against a timer that fires after the card is
                                          // gone. The two fields are cleared before
                                          // hideTimerFired, since that may schedule a new timer
                                          // and clearing them later would lose track of it.
                                          if (!alive) return;
                                          hideClock_ = nullptr;
                                          hideTimer_ = 0;
                                          hideTimerFired();
                                      });
}

void FrameCardView::cancelChromeHide() {
    if (hideTimer_ && hideClock_) hideClock_->cancel(hideTimer_);
    hideClock_ = nullptr;
    hideTimer_ = 0;
}

void FrameCardView::hideTimerFired() {
    // The inputs are read again, as they may have changed during the delay. The state of the
    // primary button is weighed too, and the answer can be to wait for another delay.
    const ChromeInputs in = chromeInputs();
    switch (visibility_.hideTimerFired(chromeWanted(in), primaryButtonHeld(*this))) {
    case ChromeVisibility::Action::hide: setChromeShown(false); break;
    case ChromeVisibility::Action::scheduleHide:
        scheduleChromeHide();
        break;
    default: break;
    }
}

void FrameCardView::setChromeShown(bool shown) {
    if (shown) toolbar();
    // Fading from the present opacity keeps a reversal smooth. A hide that begins at 0.4 is at 0.2
    // when the eased progress reaches 0.5.
    const double from = chromeHost_.get_opacity();
    // The host must be visible before the fade, or raising its opacity would show nothing.
    if (shown) chromeHost_.set_visible(true);
    chromeAnimation_.start(
        chromeHost_, chromeFadeDuration,
        [this, from, shown](double t) {
            const double opacity = from + ((shown ? 1.0 : 0.0) - from) * easeOut(t);
            chromeHost_.set_opacity(opacity);
            // Controls at an opacity of 0.05 or less take no clicks, so barely visible buttons do
            // not catch presses meant for the canvas.
            chromeHost_.set_can_target(opacity > 0.05);
        },
        [this] {
            // Asks for the visibility as it stands at the end of the fade, so the host is taken
            // out only if the chrome is still meant to be hidden.
            if (!visibility_.shown()) chromeHost_.set_visible(false);
        });
}

void FrameCardView::fadeIn() {
    const double from = get_opacity();
    // Starts from the present opacity: from 0.2, an eased progress of 0.5 gives 0.6. The steps
    // change the opacity property, which runs syncChrome, so the chrome is evaluated against the
    // card's growing opacity.
    fadeAnimation_.start(*this, fadeInDuration, [this, from](double t) { set_opacity(from + (1 - from) * easeOut(t)); });
}

void FrameCardView::parentChanged() {
    GtkWidget* parent = gtk_widget_get_parent(gobj());
    // Nothing to do if the host already stands in this parent. Otherwise it leaves the old one
    // first, because a GTK widget can have only one parent.
    if (parent == hostParent_) return;
    if (chromeHost_.get_parent()) chromeHost_.unparent();
    hostParent_ = parent;
    // The chrome host stands in the card's parent, above every sibling.
    if (parent) gtk_widget_insert_before(chromeHost_.gobj(), parent, nullptr);
}

// The three loaders keep one record: the new source is stored, the other two are cleared and the
// count goes up. The record is kept without a web view as well, so a card that has none can still
// tell what it was asked to load.
void FrameCardView::loadAddress(const std::string& url) {
    loadedURL_ = url;
    loadedHTML_.clear();
    imageDataURL_.reset();
    ++loadCount_;
    recordedLoading_ = true;
    if (FrameWebView* view = container_.webView()) view->loadAddress(url);
}

void FrameCardView::loadHTML(const std::string& html) {
    loadedHTML_ = html;
    imageDataURL_.reset();
    loadedURL_.clear();
    ++loadCount_;
    recordedLoading_ = true;
    if (FrameWebView* view = container_.webView()) view->loadHTML(html);
}

// Keeps the shared data URL and leaves the page text unbuilt. Without a web view the HTML is made
// only if loadedHTML is asked for it; with one it is built at once, below.
void FrameCardView::loadImagePage(std::shared_ptr<const std::string> dataURL) {
    loadedHTML_.clear();
    imageDataURL_ = std::move(dataURL);
    loadedURL_.clear();
    ++loadCount_;
    recordedLoading_ = true;
    if (FrameWebView* view = container_.webView()) view->loadHTML(loadedHTML());
}

const std::string& FrameCardView::loadedHTML() const {
    // An empty text beside a stored image means that the page has not been built yet. The result
    // is kept, so later calls return the same string without building it again.
    if (loadedHTML_.empty() && imageDataURL_) loadedHTML_ = FrameURLPolicy::imageHTML(*imageDataURL_);
    return loadedHTML_;
}

void FrameCardView::stopLoading() {
    // Needed for a card without a web view, whose isLoading answers from this flag.
    recordedLoading_ = false;
    if (FrameWebView* view = container_.webView()) view->stopLoading();
}

bool FrameCardView::isLoading() const {
    // A web view knows its real progress and is asked first. Without one the answer stays true
    // from a load until stopLoading.
    if (FrameWebView* view = container_.webView()) return view->isLoading();
    return recordedLoading_;
}

} // namespace vantora
