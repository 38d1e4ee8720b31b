/*
 * Keeps the form for building an app before a capture and turns it into a checked build section on
 * request. The constructor fills the fields from a recipe; after that, clicks, typing and platform
 * switches change the state, and update() derives visibility and the path label from it. Choosing
 * a project waits twice, first for the file chooser and then for consent in adopt(). Meanwhile
 * choosing_ blocks a second round, and lifetime_ is checked after each wait. updating_ marks
 * values the panel sets itself, so they do not reach onChange.
 */
#include "devices/SimulatorBuildPanel.hpp"

#include "devices/CaptureFormViews.hpp"
#include "model/ProjectTrust.hpp"
#include "model/SimulatorBuildTrust.hpp"
#include "model/SimulatorCaptureFailure.hpp"
#include "model/SimulatorCaptureRecipe.hpp"
#include "platform/ui/Sheets.hpp"

#include <gtkmm/window.h>

namespace vantora {

namespace fs = std::filesystem;

namespace {

// Standardised (no "." or "..", no doubled separators), then links resolved where the path exists.
fs::path resolvedProject(const fs::path& path) { return fs::path(ProjectTrust::canonicalPath(path.lexically_normal())); }

// Judges by the name alone and case-sensitively. "/w/App.xcodeproj/" has an empty filename, so it
// is first cut to "/w/App.xcodeproj", whose extension matches.
bool isXcodeBundle(const fs::path& path) {
    fs::path name = path;
    if (!name.has_filename()) name = name.parent_path();  // a trailing separator
    const auto extension = name.extension().string();
    return extension == ".xcodeproj" || extension == ".xcworkspace";
}

} // namespace

SimulatorBuildPanel::SimulatorBuildPanel(const std::optional<SimulatorCaptureRecipe>& recipe)
    : Gtk::Box(Gtk::Orientation::VERTICAL, 5) {
    set_name("capture.buildPanel");
    set_halign(Gtk::Align::FILL);

    enabled_.set_label("Build and install before capture");
    enabled_.set_name("capture.buildEnabled");
    enabled_.set_halign(Gtk::Align::START);
    choose_.set_label("Choose Project\u2026");
    choose_.set_name("capture.buildProject");
    revoke_.set_label("Revoke Build Permission");
    revoke_.set_name("capture.buildRevoke");
    buttons_.set_halign(Gtk::Align::START);
    buttons_.append(choose_);
    buttons_.append(revoke_);

    path_.set_xalign(0);
    path_.set_wrap(true);
    path_.set_wrap_mode(Pango::WrapMode::WORD_CHAR);
    path_.set_halign(Gtk::Align::FILL);
    path_.add_css_class("vt-text2");
    path_.set_name("capture.buildPath");
    CaptureFormViews::setFont(path_, 11);

    // The changed signal is connected as soon as an entry exists, so even the constructor's own
    // set_text calls arrive at fieldChanged().
    auto makeField = [this](const std::string& label, const char* id) {
        auto* entry = CaptureFormViews::field(label, "Build " + label);
        entry->set_name(id);
        entry->signal_changed().connect([this] { fieldChanged(); });
        return entry;
    };
    scheme_ = makeField("Scheme", "capture.buildScheme");
    configuration_ = makeField("Configuration", "capture.buildConfiguration");
    module_ = makeField("Module", "capture.buildModule");
    variant_ = makeField("Variant", "capture.buildVariant");
    bundle_ = makeField("Bundle / Application ID", "capture.buildBundle");
    xcodeRow_.set_homogeneous(true);
    xcodeRow_.append(*scheme_);
    xcodeRow_.append(*configuration_);
    gradleRow_.set_homogeneous(true);
    gradleRow_.append(*module_);
    gradleRow_.append(*variant_);
    fields_.set_halign(Gtk::Align::FILL);
    fields_.append(xcodeRow_);
    fields_.append(gradleRow_);
    fields_.append(*bundle_);

    append(enabled_);
    append(buttons_);
    append(path_);
    append(fields_);

    updating_ = true;
    platform_ = recipe ? recipe->platform : Platform::iOS;
    // In field order: project, scheme, configuration, module, variant. A recipe without a build
    // section therefore starts with an empty scheme, "Debug", "app" and "Debug".
    const SimulatorAppBuild defaults{"", "", "Debug", "app", "Debug"};
    const SimulatorAppBuild& build = recipe && recipe->build ? *recipe->build : defaults;
    // Brought to the same resolved form that adopt() stores, so the permission lookup gets the
    // same kind of path from either source.
    if (recipe && recipe->build) project_ = resolvedProject(recipe->build->project());
    enabled_.set_active(recipe && recipe->build);
    scheme_->set_text(build.scheme);
    configuration_->set_text(build.configuration);
    module_->set_text(build.module);
    variant_->set_text(build.variant);
    if (recipe) bundle_->set_text(recipe->appBundleID);
    updating_ = false;

    enabled_.signal_toggled().connect([this] {
        if (!updating_) toggle();
    });
    choose_.signal_clicked().connect([this] { chooseProject(); });
    revoke_.signal_clicked().connect([this] { revokePermission(); });
    update();
}

SimulatorBuildPanel::~SimulatorBuildPanel() = default;

void SimulatorBuildPanel::update() {
    const bool on = enabled_.get_active();
    choose_.set_visible(on);
    path_.set_visible(on);
    fields_.set_visible(on);
    xcodeRow_.set_visible(platform_ == Platform::iOS);
    gradleRow_.set_visible(platform_ == Platform::android);
    // Asked anew on each update instead of being remembered, so the label and the revoke button
    // follow a permission that was granted or withdrawn. The test of project_ comes first because
    // the optional may be empty.
    const bool allowed = project_ && SimulatorBuildTrust::isTrusted(*project_);
    revoke_.set_visible(on && project_ && allowed);
    buttons_.set_visible(on);
    if (!project_) {
        path_.set_text(noProjectText);
    } else {
        path_.set_text(project_->string() + (allowed ? allowedSuffix : permissionRequiredSuffix));
    }
}

void SimulatorBuildPanel::setPlatform(Platform platform) {
    if (platform != platform_) {
        platform_ = platform;
        project_.reset();
        // Unchecking the box and clearing the texts emit signals. With updating_ set they are
        // ignored, so the host that called this gets no onChange back. Configuration, module and
        // variant keep their texts.
        updating_ = true;
        enabled_.set_active(false);
        scheme_->set_text("");
        bundle_->set_text("");
        updating_ = false;
    }
    update();
}

bool SimulatorBuildPanel::isEnabled() const { return enabled_.get_active(); }

std::string SimulatorBuildPanel::appID() const { return trimmed(std::string(bundle_->get_text())); }

std::optional<SimulatorAppBuild> SimulatorBuildPanel::settings() const {
    // Tested before the project, so a panel with building off answers nothing instead of throwing
    // for a project nobody needs.
    if (!enabled_.get_active()) return std::nullopt;
    if (!project_) throw SimulatorCaptureFailure(chooseFirstText);
    SimulatorAppBuild build{project_->string(), trimmed(std::string(scheme_->get_text())),
                            trimmed(std::string(configuration_->get_text())), trimmed(std::string(module_->get_text())),
                            trimmed(std::string(variant_->get_text()))};
    // Checks the trimmed values against the selected platform, so the caller gets a build section
    // only if this does not throw.
    build.validate(platform_);
    return build;
}

void SimulatorBuildPanel::toggle() {
    update();
    if (onChange) onChange();
}

void SimulatorBuildPanel::fieldChanged() {
    if (updating_) return;
    if (onChange) onChange();
}

void SimulatorBuildPanel::chooseProject() {
    auto* window = dynamic_cast<Gtk::Window*>(get_root());
    // Without a window there is no parent for the chooser. While an earlier choice is still open,
    // another click does nothing.
    if (!window || choosing_) return;
    OpenPanelSpec spec;
    // Xcode projects and workspaces are folders here (bundles), so both platforms choose a folder.
    spec.title = platform_ == Platform::android ? androidChooserText : iOSChooserText;
    spec.canChooseDirectories = true;
    choosing_ = true;
    // Remembered from the moment the chooser opens, so adopt() can notice a platform switch made
    // while it was up.
    const Platform platform = platform_;
    auto alive = lifetime_.weak();
    Sheets::shared().beginOpenPanel(window, spec, [this, alive, platform](std::optional<std::vector<std::string>> paths) {
        // The chooser can answer after the panel is destroyed, so this test must come before any
        // use of a member.
        if (!alive) return;
        if (!paths || paths->empty()) {
            // A cancelled chooser never reaches adopt(), whose guard would clear the flag, so it
            // is cleared here. Otherwise the button would stay dead.
            choosing_ = false;
            return;
        }
        // An exception from adopt() is dropped here. By then its guard has already cleared
        // choosing_, so the user can choose again.
        spawn(adopt(fs::path(paths->front()), dynamic_cast<Gtk::Window*>(get_root()), platform),
              [](std::exception_ptr) {});
    });
}

Task<void> SimulatorBuildPanel::adopt(fs::path chosen, Gtk::Window* window, Platform platform) {
    auto alive = lifetime_.weak();
    // Clears choosing_ on every way out of the coroutine, early returns and exceptions included.
    // It checks alive first, because the panel may be destroyed before the coroutine ends.
    struct Done {
        SimulatorBuildPanel* panel;
        Lifetime::Weak alive;
        ~Done() {
            if (alive) panel->choosing_ = false;
        }
    } done{this, alive};
    if (platform != platform_) co_return;  // the platform changed while the chooser was up
    if (platform == Platform::iOS && !isXcodeBundle(chosen)) co_return;
    auto ask = SimulatorBuildTrust::approve(chosen, window);
    const bool allowed = co_await std::move(ask);
    // The panel may have gone while the question was up.
    if (!alive || !allowed || platform != platform_) co_return;
    // Assigned only after consent, so a refusal, a wrong kind of folder or a platform switch
    // leaves the earlier project in place.
    project_ = resolvedProject(chosen);
    if (platform == Platform::iOS) {
        // Proposes the bundle's name as the scheme, replacing what was typed: "/w/Shop.xcodeproj"
        // gives "Shop". updating_ silences this edit, so the host hears one onChange, at the end,
        // when project and scheme agree.
        fs::path name = chosen;
        if (!name.has_filename()) name = name.parent_path();
        updating_ = true;
        scheme_->set_text(name.stem().string());
        updating_ = false;
    }
    update();
    if (onChange) onChange();
}

// Withdraws the permission but keeps the project chosen, so update() can show it with the suffix
// for its current permission.
void SimulatorBuildPanel::revokePermission() {
    if (project_) SimulatorBuildTrust::revoke(*project_);
    update();
    if (onChange) onChange();
}

} // namespace vantora
