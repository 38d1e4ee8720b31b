/*
 * Builds and drives the Library overlay, which lists a project's components and variables and
 * gives way to a live web page once previews connect. Opening it builds the widgets, subscribes to
 * the workspace, rescans the source on a worker and starts the preview helper; closing it undoes
 * this and raises generation_, so pending coroutines give up. Each render compares the project map
 * with shownMap_, filters match texts into lists of indexes and lets recycled rows bind through
 * them. overlay_ tells whether the Library is open, connection_ whether the page may replace the
 * component list, and heldStatus_ which message outlasts a redraw.
 */
#include "devserver/ComponentCatalogueController.hpp"

#include "devserver/CatalogueProtocol.hpp"
#include "devserver/VisibleRows.hpp"

#include "look/VTDesign.hpp"
#include "model/VantoraDocument.hpp"
#include "platform/ui/Accessibility.hpp"
#include "platform/ui/StyleSheet.hpp"
#include "platform/ui/Symbols.hpp"
#include "project/LibraryInventory.hpp"
#include "project/ProjectMapBuilder.hpp"
#include "project/WebProjectScanner.hpp"

#include <gtkmm/drawingarea.h>
#include <gtkmm/image.h>
#include <gtkmm/overlay.h>

namespace vantora {
namespace Inventory = LibraryInventory;

namespace {

// The @vt_ colours are not defined in this sheet, so they have to come from another one on the
// same display.
constexpr const char* css = R"(
.vt-library { background-color: @vt_bg; }
.vt-library-row { background-color: @vt_bg2; border-radius: 12px; border: 1px solid rgba(255,255,255,0.08); }
.vt-library-list, .vt-library-list > row { background: none; }
.vt-library-list > row { padding: 6px 8px 6px 0; }
.vt-library-name { color: @vt_text; font-weight: 600; font-size: 14px; }
.vt-library-mono { font-family: monospace; font-size: 11px; }
.vt-library-varname { color: @vt_text; font-family: monospace; font-size: 13px; font-weight: 500; }
.vt-library-value { color: @vt_text; font-size: 13px; }
.vt-library-small { font-size: 11px; }
.vt-library-status { font-size: 12px; }
.vt-library-swatch-text { color: @vt_text; font-size: 16px; font-weight: 500; }
.vt-library-icon { color: @vt_accent; }
button.vt-library-segment:checked { background-color: @vt_accent; background-image: none; color: white; }
)";

// The label is managed, so the container it is appended to owns it. Without wrapping, a long text
// ends in an ellipsis instead of widening the row.
Gtk::Label* label(const char* cssClass, bool wrap) {
    auto* view = Gtk::make_managed<Gtk::Label>();
    view->add_css_class(cssClass);
    view->set_xalign(0);
    view->set_selectable(true);
    view->set_wrap(wrap);
    if (!wrap) view->set_ellipsize(Pango::EllipsizeMode::END);
    return view;
}

// Rows keep one height, so a long text is cut at the row's end; its tooltip shows all of it.
void setCutText(Gtk::Label& view, const std::string& text) {
    view.set_text(text);
    view.set_tooltip_text(text);
}

} // namespace


// A component: its icon, name, location and page usage.
class ComponentCatalogueController::ComponentRow : public Gtk::Box {
public:
    // Sets up only what all component rows share. The project's data arrives in bind(), which can
    // run many times on one row.
    ComponentRow() : Gtk::Box(Gtk::Orientation::HORIZONTAL, 14) {
        add_css_class("vt-library-row");
        set_name("vantora.library.component");
        set_margin_end(8);
        Symbols::setImage(icon_, "square.stack.3d.up.fill", 18);
        icon_.add_css_class("vt-library-icon");
        icon_.set_size_request(44, 44);
        icon_.set_margin_start(16);
        icon_.set_margin_top(14);
        icon_.set_margin_bottom(14);
        icon_.set_valign(Gtk::Align::CENTER);
        texts_.set_valign(Gtk::Align::CENTER);
        texts_.set_hexpand(true);
        texts_.set_margin_end(16);
        name_ = label("vt-library-name", false);
        location_ = label("vt-library-mono", false);
        location_->add_css_class("dim-label");
        usage_ = label("vt-library-small", false);
        usage_->set_opacity(0.55);
        texts_.append(*name_);
        texts_.append(*location_);
        texts_.append(*usage_);
        append(icon_);
        append(texts_);
    }
    // Replaces every text, because the row may have shown another component before. A new field
    // must be set here on each call, or the old value stays.
    void bind(const ProjectComponent& component) {
        name_->set_text(component.name);
        setCutText(*location_, Inventory::locationText(component.source, component.line));
        setCutText(*usage_, Inventory::pageUsageText(component.pages));
    }

private:
    Gtk::Image icon_;
    Gtk::Box texts_{Gtk::Orientation::VERTICAL, 5};
    // Plain pointers to managed labels that texts_ owns; they are valid as long as this row is.
    Gtk::Label* name_ = nullptr;
    Gtk::Label* location_ = nullptr;
    Gtk::Label* usage_ = nullptr;
};

// A variable: its swatch, name, value and location.
class ComponentCatalogueController::VariableRow : public Gtk::Box {
public:
    VariableRow() : Gtk::Box(Gtk::Orientation::HORIZONTAL, 16) {
        add_css_class("vt-library-row");
        set_name("vantora.library.variable");
        set_margin_end(8);
        swatch_.set_size_request(44, 44);
        swatch_.set_margin_start(16);
        swatch_.set_margin_top(16);
        swatch_.set_margin_bottom(16);
        swatch_.set_valign(Gtk::Align::CENTER);
        swatch_.set_halign(Gtk::Align::START);
        // The drawing function reads color_ through this, which is sound because the swatch is a
        // member of the row.
        swatch_.set_draw_func([this](const Cairo::RefPtr<Cairo::Context>& cr, int w, int h) { draw(cr, w, h); });
        swatchText_.add_css_class("vt-library-swatch-text");
        // The text lies over the swatch, so it lets pointer events through to what is below it.
        swatchText_.set_can_target(false);
        swatchBox_.set_child(swatch_);
        swatchBox_.add_overlay(swatchText_);
        swatchBox_.set_valign(Gtk::Align::CENTER);
        texts_.set_valign(Gtk::Align::CENTER);
        texts_.set_hexpand(true);
        texts_.set_margin_end(16);
        name_ = label("vt-library-varname", false);
        value_ = label("vt-library-value", false);
        location_ = label("vt-library-small", false);
        location_->add_css_class("dim-label");
        texts_.append(*name_);
        texts_.append(*value_);
        texts_.append(*location_);
        append(swatchBox_);
        append(texts_);
    }
    // A value that reads as a colour fills the swatch and hides the text over it. Any other value
    // shows a short text on a neutral fill.
    void bind(const ProjectToken& token) {
        color_ = Inventory::color(token.value);
        swatchText_.set_text(color_ ? "" : Inventory::swatchText(token));
        swatchText_.set_visible(!color_);
        name_->set_text(token.name);
        setCutText(*value_, token.value);
        setCutText(*location_, Inventory::locationText(token.source, token.line));
        // color_ is a plain field whose change GTK does not notice. Without this call a reused row
        // would keep the previous variable's colour.
        swatch_.queue_draw();
    }

private:
    void draw(const Cairo::RefPtr<Cairo::Context>& cr, int w, int h) {
        // The half pixel inset puts the 1 pixel outline on whole pixels. For a width of 44, x is
        // 0.5 and width 43, so the right edge lies at 43.5 and its stroke covers 43 to 44.
        const double r = 10, x = 0.5, y = 0.5, width = w - 1.0, height = h - 1.0;
        cr->begin_new_sub_path();
        // Four quarter circles, clockwise from the top right corner; cairo joins each to the next
        // with a straight line, which makes the sides.
        cr->arc(x + width - r, y + r, r, -G_PI / 2, 0);
        cr->arc(x + width - r, y + height - r, r, 0, G_PI / 2);
        cr->arc(x + r, y + height - r, r, G_PI / 2, G_PI);
        cr->arc(x + r, y + r, r, G_PI, 3 * G_PI / 2);
        cr->close_path();
        // The three values go to cairo as they are, so they must lie between 0 and 1.
        if (color_) cr->set_source_rgb((*color_)[0], (*color_)[1], (*color_)[2]);
        else cr->set_source_rgba(VTDesign::bg4.red, VTDesign::bg4.green, VTDesign::bg4.blue, 1);
        // Keeps the path after filling so the outline below can use it again.
        cr->fill_preserve();
        cr->set_source_rgba(1, 1, 1, 0.12);
        cr->set_line_width(1);
        cr->stroke();
    }

    Gtk::Overlay swatchBox_;
    Gtk::DrawingArea swatch_;
    Gtk::Label swatchText_;
    // Set by bind() and read by draw(); empty means that the value is not a colour.
    std::optional<std::array<double, 3>> color_;
    Gtk::Box texts_{Gtk::Orientation::VERTICAL, 6};
    Gtk::Label* name_ = nullptr;
    Gtk::Label* value_ = nullptr;
    Gtk::Label* location_ = nullptr;
};

// Prepares the widgets that live as long as the controller. buildOverlay() moves them into a new
// overlay at each opening, so their signals are connected only once, here.
ComponentCatalogueController::ComponentCatalogueController(ProjectWindowControllerBase* owner,
                                                           std::weak_ptr<VantoraDocument> project, LibraryHost* host)
    : owner_(owner), project_(std::move(project)), host_(host) {
    StyleSheet::addToDefaultDisplay(css, 1);
    address_.set_text(defaultAddress);
    address_.set_hexpand(true);
    address_.set_name("vantora.library.address");
    status_.add_css_class("vt-library-status");
    status_.add_css_class("dim-label");
    status_.set_wrap(true);
    // Together with wrapping and the ellipsis this limits a status to three lines, however much
    // helper output it quotes.
    status_.set_lines(3);
    status_.set_ellipsize(Pango::EllipsizeMode::END);
    status_.set_xalign(0);
    status_.set_name("vantora.library.status");

    componentsSegment_.set_label("Components");
    variablesSegment_.set_label("Variables");
    variablesSegment_.set_group(componentsSegment_);
    // Selected before the toggled handlers are connected, so changeSection() does not run during
    // construction.
    componentsSegment_.set_active(true);
    for (auto* segment : {&componentsSegment_, &variablesSegment_}) {
        segment->add_css_class("vt-library-segment");
        sections_.append(*segment);
        segment->signal_toggled().connect([this, segment] {
            // A switch toggles both buttons, the one going off and the one coming on. Acting only
            // for the active one makes it a single section change.
            if (segment->get_active()) changeSection();
        });
    }
    sections_.add_css_class("linked");
    sections_.set_name("vantora.library.sections");
    Accessibility::setLabel(sections_, "Library section");

    componentSearch_.set_name("vantora.library.componentSearch");
    g_object_set(componentSearch_.gobj(), "placeholder-text", "Find a component", nullptr);
    // Without a delay the list is filtered at every keystroke; GTK would otherwise wait a moment
    // before it signals the change.
    componentSearch_.set_search_delay(0);
    componentSearch_.signal_changed().connect([this] { renderComponents(); });
    variableSearch_.set_name("vantora.library.variableSearch");
    g_object_set(variableSearch_.gobj(), "placeholder-text", "Find a variable", nullptr);
    variableSearch_.set_search_delay(0);
    variableSearch_.signal_changed().connect([this] { renderVariables(); });
    setupLists();
}

// Detached coroutines need no cancelling here, as they test a weak handle of lifetime_ after their
// waits before they touch the controller.
ComponentCatalogueController::~ComponentCatalogueController() {
    // The window closes the overlay before it drops this controller; the canvas may be gone by
    // now, so nothing of it is touched here.
    librarySubscription_.reset();
}

// Creates the two recycled lists. A row's position is an index into the filtered list, whose entry
// is in turn an index into the map: with shownComponents_ holding 2 and 5, position 1 binds
// component 5.
void ComponentCatalogueController::setupLists() {
    componentRows_ = Gtk::make_managed<VisibleRows>(
        components_, [] { return Gtk::make_managed<ComponentRow>(); },
        [this](Gtk::Widget& row, std::size_t position) {
            // Both steps are checked against their bounds, so a position that no longer fits
            // leaves the row as it is.
            if (position < shownComponents_.size() && shownMap_ && shownComponents_[position] < shownMap_->components.size())
                static_cast<ComponentRow&>(row).bind(shownMap_->components[shownComponents_[position]]);
        },
        12);
    componentRows_->add_css_class("vt-library-list");
    componentRows_->set_name("vantora.library.componentList");
    // Rows cannot scroll sideways, so they get the list's width and long texts are cut.
    components_.set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
    components_.set_has_frame(false);
    components_.set_vexpand(true);

    variableRows_ = Gtk::make_managed<VisibleRows>(
        variables_, [] { return Gtk::make_managed<VariableRow>(); },
        [this](Gtk::Widget& row, std::size_t position) {
            // The check matters here because renderComponents() replaces shownMap_ while
            // shownTokens_ still holds indexes into the older map, until renderVariables() filters
            // again.
            if (position < shownTokens_.size() && shownMap_ && shownTokens_[position] < shownMap_->tokens.size())
                static_cast<VariableRow&>(row).bind(shownMap_->tokens[shownTokens_[position]]);
        },
        12);
    variableRows_->add_css_class("vt-library-list");
    variableRows_->set_name("vantora.library.variableList");
    variables_.set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
    variables_.set_has_frame(false);
    variables_.set_vexpand(true);

    for (auto* empty : {&componentEmpty_, &variableEmpty_}) {
        empty->add_css_class("dim-label");
        empty->set_wrap(true);
        empty->set_xalign(0);
        empty->set_valign(Gtk::Align::START);
        empty->set_visible(false);
    }
    componentEmpty_.set_name("vantora.library.componentEmpty");
    variableEmpty_.set_name("vantora.library.variableEmpty");
}

// Returns a snapshot by value, empty when the document is gone or has no map. A caller that waits
// must ask again afterwards, as the project may have changed.
std::optional<ProjectMapSnapshot> ComponentCatalogueController::currentMap() const {
    auto doc = project_.lock();
    if (!doc) return std::nullopt;
    return doc->workspace().projectMap();
}

// Builds a new container tree for each opening and moves the long-lived member widgets into it.
// The boxes and buttons made here belong to the tree and go with it, so their pointers are set
// anew every time.
void ComponentCatalogueController::buildOverlay() {
    auto* overlay = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 12);
    overlay->add_css_class("vt-library");
    overlay->set_name("vantora.library");
    overlay->set_margin_top(44);
    overlay->set_halign(Gtk::Align::FILL);
    overlay->set_valign(Gtk::Align::FILL);
    auto* content = overlay;
    content->set_margin_start(0);
    auto* inner = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 12);
    inner->set_margin_start(20);
    inner->set_margin_end(20);
    inner->set_margin_top(16);
    inner->set_margin_bottom(16);
    inner->set_vexpand(true);
    content->append(*inner);

    auto* header = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 10);
    // A GTK widget can have only one parent, so a member still inside the previous tree is taken
    // out first. The loop further down does the same for the others.
    if (sections_.get_parent()) sections_.unparent();
    header->append(sections_);
    auto* spacer = Gtk::make_managed<Gtk::Box>();
    spacer->set_hexpand(true);
    header->append(*spacer);
    // The buttons show only a symbol, so the same text serves as tooltip and as accessible name.
    auto makeButton = [](const char* symbol, const char* text, std::function<void()> action) {
        auto* button = Gtk::make_managed<Gtk::Button>();
        auto* image = Gtk::make_managed<Gtk::Image>();
        Symbols::setImage(*image, symbol, 14);
        button->set_child(*image);
        button->set_tooltip_text(text);
        Accessibility::setLabel(*button, text);
        button->signal_clicked().connect(std::move(action));
        return button;
    };
    setupButton_ = makeButton("gearshape", "Preview connection", [this] { toggleSetup(); });
    refreshButton_ = makeButton("arrow.clockwise", "Reconnect previews", [this] { refreshCatalogue(); });
    setupButton_->set_name("vantora.library.setupButton");
    refreshButton_->set_name("vantora.library.refreshButton");
    header->append(*setupButton_);
    header->append(*refreshButton_);
    inner->append(*header);

    for (Gtk::Widget* reused : {static_cast<Gtk::Widget*>(&setup_), static_cast<Gtk::Widget*>(&status_),
                                static_cast<Gtk::Widget*>(&componentSearch_), static_cast<Gtk::Widget*>(&components_),
                                static_cast<Gtk::Widget*>(&componentEmpty_), static_cast<Gtk::Widget*>(&variableSearch_),
                                static_cast<Gtk::Widget*>(&variables_), static_cast<Gtk::Widget*>(&variableEmpty_)}) {
        if (reused->get_parent()) reused->unparent();
    }
    while (Gtk::Widget* child = setup_.get_first_child()) setup_.remove(*child);
    // The hint and the row are made afresh, which is why setup_ was emptied first; otherwise each
    // opening would add another pair.
    auto* hint = Gtk::make_managed<Gtk::Label>("Connect the local preview server for this project.");
    hint->add_css_class("vt-library-status");
    hint->add_css_class("dim-label");
    hint->set_wrap(true);
    hint->set_xalign(0);
    setup_.append(*hint);
    auto* row = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
    // The address field sits in the row of the last opening rather than directly in setup_, so it
    // needs its own check.
    if (address_.get_parent()) address_.unparent();
    row->append(address_);
    connectButton_ = makeButton("link", "Connect previews", [this] { connect(); });
    copyButton_ = makeButton("doc.on.doc", "Copy start command", [this] { copyCommand(); });
    connectButton_->set_name("vantora.library.connectButton");
    copyButton_->set_name("vantora.library.copyButton");
    row->append(*connectButton_);
    row->append(*copyButton_);
    setup_.append(*row);
    setup_.set_visible(false);

    // This order is the order from top to bottom. All parts are in the tree together, and
    // changeSection() and showEmpty() decide which are seen.
    inner->append(setup_);
    inner->append(status_);
    inner->append(componentSearch_);
    inner->append(componentEmpty_);
    inner->append(components_);
    inner->append(variableSearch_);
    inner->append(variableEmpty_);
    inner->append(variables_);
    // Holds the page and the check views. It stays hidden until a connection is live, while the
    // web view in it can already start its process.
    webBox_ = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 0);
    webBox_->set_name("vantora.library.web");
    webBox_->set_vexpand(true);
    webBox_->set_visible(false);
    inner->append(*webBox_);
    // Set last, since other methods take a non-null overlay_ to mean that the Library is open and
    // fully built.
    overlay_ = overlay;
}

// Opens the Library; a second call while it is open does nothing. The order matters: the overlay
// must exist before the section change, because rendering returns at once without it.
void ComponentCatalogueController::present() {
    if (overlay_ || project_.expired()) return;
    const auto map = currentMap();
    // An earlier connection is not carried over. Previews become live again only through a new
    // handshake.
    connection_.reset();
    projectID_.reset();
    componentIDs_.clear();
    // Uses the address that the last successful connection stored in the map, if there is one.
    address_.set_text(map && map->catalogURL ? *map->catalogURL : std::string(defaultAddress));
    buildOverlay();

    if (host_) {
        if (Gtk::Overlay* canvas = host_->libraryCanvas()) canvas->add_overlay(*overlay_);
        host_->setLibraryCovering(true);
    }
    componentsSegment_.set_active(true);
    // Called directly because selecting the components segment signals nothing when it was already
    // selected.
    changeSection();
    if (auto doc = project_.lock()) {
        // Workspace changes render both lists again, after the whole batch and not for each change
        // in it. close() drops the subscription.
        librarySubscription_ = doc->workspace().observe(
            [this, alive = lifetime_.weak()] {
                if (!alive) return;
                renderComponents();
                renderVariables();
            },
            WorkspaceStore::Delivery::afterBatch);
    }
    // Without a map there is no root to scan or to start a helper for. The scan runs on a worker
    // while the helper starts, and neither waits for the other.
    if (map) {
        refreshStaticInventory();
        startLocalCatalogue();
    }
}

// Takes everything down in the reverse sense of present(), and also copes with a Library that is
// not open.
void ComponentCatalogueController::close() {
    // Raised first so that a startup wait, restart or handshake that resumes later finds another
    // generation and leaves the state alone.
    ++generation_;
    connecting_ = false;
    librarySubscription_.reset();
    ++closeCount_;
    heldStatus_.reset();
    stopLocalCatalogue();
    // Reset before the views go, because the watchdog's hooks measure and reload those views.
    watchdog_.reset();
    endChecks();
    if (web_) {
        // The web view is ended and taken out of its box before the object is freed.
        // ensureWebView() makes a new one at the next opening.
        web_->destroy();
        if (web_->widget().get_parent()) web_->widget().unparent();
        web_.reset();
    }
    if (overlay_) {
        Gtk::Widget* overlay = overlay_;
        // Cleared before the widget is removed, so code that runs during the removal already sees
        // the Library as closed.
        overlay_ = nullptr;
        // An overlay child has to leave through remove_overlay; plain unparenting is kept for any
        // other kind of parent.
        if (auto* parent = dynamic_cast<Gtk::Overlay*>(overlay->get_parent())) parent->remove_overlay(*overlay);
        else if (overlay->get_parent()) overlay->unparent();
    }
    if (host_) host_->setLibraryCovering(false);
}

// Brings visibility, status and lists in line with the chosen section and the connection. Call it
// after changing connection_ or helperProcess_, since it reads both.
void ComponentCatalogueController::changeSection() {
    const bool variablesShown = variablesSegment_.get_active();
    // The page replaces only the component list, so the variables section is never live.
    const bool live = !variablesShown && connection_.has_value();
    showLiveSection(live);
    setup_.set_visible(false);
    status_.set_visible(!live);
    const auto map = currentMap();
    // Variables always show their own counts. For components the text is left alone while live or
    // while a helper is held, so "Rendering components" survives; otherwise a held message wins
    // over the counts.
    if (variablesShown) status_.set_text(Inventory::variablesStatus(map));
    else if (!live && !helperProcess_) status_.set_text(heldStatus_ ? *heldStatus_ : Inventory::componentStatus(map));
    // Components go first. With no shownMap_ yet, renderVariables() would store the whole map, and
    // renderComponents() would then see no difference and leave its match texts empty. Both follow
    // showLiveSection(), as the empty labels depend on which list is visible.
    renderComponents();
    renderVariables();
}

CatalogueWebView& ComponentCatalogueController::ensureWebView() {
    // Made when a showing starts its helper (hidden until the page is live, its web process
    // starting meanwhile) or at its first activation; torn down by close().
    if (!web_) {
        web_ = std::make_unique<CatalogueWebView>();
        web_->onMessage = [this](const std::string& frame, const JSONValue& body) { receiveMessage(frame, body); };
        web_->allowsMainFrame = [this](const std::string& address) { return allowsMainFrameNavigation(address); };
        web_->onProcessDied = [this](bool overMemory) {
            // A death before any connection is not reported, because there is no page to load
            // again yet.
            if (connection_) watchdog_.pageDied(overMemory ? PreviewWatchdog::Cause::memory : PreviewWatchdog::Cause::crash);
        };
        web_->onPreviewReport = [this](const std::string& frame, const std::string& state) {
            if (!connection_) return;
            ++previewReports_;
            // The frame's address is turned into a component id for this origin, and a report
            // counts only if the catalogue listed that id.
            const auto id = CatalogueProtocol::previewOfFrame(frame, *connection_);
            if (id && componentIDs_.contains(*id)) watchdog_.report(*id, state);
        };
        // The hooks are joined each time a view is made, before the page is loaded into it.
        wireWatchdog();
        web_->widget().set_vexpand(true);
        web_->widget().set_hexpand(true);
        if (webBox_) webBox_->append(web_->widget());
    }
    return *web_;
}

// Sets the visibility of the page, the searches and the lists only. The empty labels are left to
// showEmpty(), which looks at the lists' visibility.
void ComponentCatalogueController::showLiveSection(bool live) {
    const bool variablesShown = variablesSegment_.get_active();
    if (webBox_) webBox_->set_visible(live);
    componentSearch_.set_visible(!variablesShown && !live);
    components_.set_visible(!variablesShown && !live);
    variableSearch_.set_visible(variablesShown);
    variables_.set_visible(variablesShown);
}

// Opening shows the help text even when a live page had hidden the status. Closing goes through
// changeSection(), which restores the right status for the section.
void ComponentCatalogueController::toggleSetup() {
    setup_.set_visible(!setup_.get_visible());
    if (!setup_.get_visible()) {
        changeSection();
        return;
    }
    status_.set_visible(true);
    status_.set_text(Inventory::setupText);
}

// Shows the label only if its list is empty, it is in the tree and its own list is visible.
// Without the last test, the hidden section's message would appear beside the other list or the
// live page.
void ComponentCatalogueController::showEmpty(Gtk::Label& empty, const std::string& text, bool isEmpty) {
    empty.set_text(text);
    empty.set_visible(isEmpty && empty.get_parent() && (&empty == &componentEmpty_ ? components_ : variables_).get_visible());
}

// Renders the component list in steps: compare the map with the one shown, rebuild match texts if
// entries differ, filter by the query, and rebind rows only on a change. A missing map counts as
// changed and gives an empty list.
void ComponentCatalogueController::renderComponents() {
    if (!overlay_) return;
    const auto map = currentMap();
    // Other entries: every row in view is bound again.
    if (!shownMap_ || !map || shownMap_->components != map->components) {
        componentMatch_ = map ? Inventory::componentMatchTexts(map->components) : std::vector<std::string>{};
        componentEntriesChanged_ = true;
    }
    // Variables are compared here too, because shownMap_ is replaced as a whole below. Otherwise
    // renderVariables() would compare the new map with itself and miss the change; the flag
    // carries the news to it.
    if (!shownMap_ || !map || shownMap_->tokens != map->tokens) {
        tokenMatch_ = map ? Inventory::tokenMatchTexts(map->tokens) : std::vector<std::string>{};
        tokenEntriesChanged_ = true;
    }
    shownMap_ = map;
    const std::string query = componentSearch_.get_text();
    // The result holds positions in the component list, not copies, so it is valid only together
    // with the shownMap_ set above.
    auto shown = Inventory::filter(componentMatch_, query);
    // Rows are bound again only when the list changed (or the entries did).
    const bool changed = componentEntriesChanged_ || shown != shownComponents_;
    componentEntriesChanged_ = false;
    shownComponents_ = std::move(shown);
    if (changed) componentRows_->show(shownComponents_.size());
    componentEmptyText_ = shownComponents_.empty() ? Inventory::emptyComponentsText(map.has_value(), query) : "";
    showEmpty(componentEmpty_, componentEmptyText_, shownComponents_.empty());
}

// The variables' counterpart of renderComponents(). It can also run alone, when only the variable
// search changes.
void ComponentCatalogueController::renderVariables() {
    if (!overlay_) return;
    const auto map = currentMap();
    if (!shownMap_ || !map || shownMap_->tokens != map->tokens) {
        tokenMatch_ = map ? Inventory::tokenMatchTexts(map->tokens) : std::vector<std::string>{};
        tokenEntriesChanged_ = true;
        // Takes over only the variables. The shown components stay old on purpose, so that
        // renderComponents() can still notice if they differ.
        if (shownMap_ && map) shownMap_->tokens = map->tokens;
    }
    if (!shownMap_ && map) shownMap_ = map;
    auto shown = Inventory::filter(tokenMatch_, std::string(variableSearch_.get_text()));
    // The flag may have been set by renderComponents(), in which case the rows are bound again
    // even though the indexes are the same.
    const bool changed = tokenEntriesChanged_ || shown != shownTokens_;
    tokenEntriesChanged_ = false;
    shownTokens_ = std::move(shown);
    if (changed) variableRows_->show(shownTokens_.size());
    variableEmptyText_ = shownTokens_.empty() ? Inventory::emptyVariablesText(map.has_value()) : "";
    showEmpty(variableEmpty_, variableEmptyText_, shownTokens_.empty());
}

// Refreshes an existing map from the source and does not create a first one: without a document, a
// root or a map it does nothing.
void ComponentCatalogueController::refreshStaticInventory() {
    auto doc = project_.lock();
    if (!doc) return;
    const auto root = doc->resolvedProjectRoot();
    const auto map = doc->workspace().projectMap();
    if (!root || !map) return;
    // Root and map are passed as copies, so the scan does not depend on what happens to the
    // document meanwhile.
    rescan(this, lifetime_.weak(), *root, *map).detach();
}

// Scans on a worker, then checks that the result still fits before storing it. The controller, the
// document and the project can each have changed during the scan, so all three are looked up
// again.
Task<void> ComponentCatalogueController::rescan(ComponentCatalogueController* self, Lifetime::Weak alive,
                                                std::filesystem::path root, ProjectMapSnapshot captured) {
    // Shared by the worker and this coroutine: the worker fills it, and it is read only after the
    // wait. It stays empty if the scan throws, and then the old map is kept.
    auto slot = std::make_shared<std::optional<ProjectMapSnapshot>>();
    auto work = runOnWorker([root, slot] {
        try {
            *slot = WebProjectScanner::scan(root);
        } catch (const std::exception&) {
        }
    });
    co_await std::move(work);
    if (!alive || !self->overlay_ || !*slot) co_return;
    auto doc = self->project_.lock();
    if (!doc) co_return;
    const auto stored = doc->workspace().projectMap();
    // The root is compared with the captured one, so a scan of one project is never stored in
    // another.
    if (!stored || stored->rootPath != captured.rootPath) co_return;
    ProjectMapSnapshot scanned = std::move(**slot);
    // The bookmark is carried over from the captured map into the fresh scan.
    scanned.bookmark = captured.bookmark;
    // Merges with the map as stored now, not as captured, so that a change made during the scan,
    // such as a new catalogue address, is part of the input.
    const ProjectMapSnapshot merged = ProjectMapBuilder::merged(scanned, stored);
    ++self->rescansApplied_;
    doc->workspace().setProjectMap(merged);
    // Read again after storing, so the counts in the status match what the lists are about to
    // show.
    const auto map = self->currentMap();
    // What went wrong with the live previews, or the question asked, stays until the user acts.
    if (self->variablesSelected()) self->status_.set_text(Inventory::variablesStatus(map));
    else if (self->heldStatus_) self->status_.set_text(*self->heldStatus_);
    else self->status_.set_text(Inventory::componentStatus(map));
    // Rendered directly and in the same order as in changeSection(), without relying on when the
    // workspace notifies its observers.
    self->renderComponents();
    self->renderVariables();
}

} // namespace vantora
