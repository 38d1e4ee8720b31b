// Sections on the canvas: the section layer reports presses, drags, renames and menu choices
// here. Creating, moving and resizing belong to the section tool
// (sections/SectionToolInteraction), to which these functions forward; the context menu's
// commands are here. The rules are SectionGestures'.

#include "canvas/CanvasHost.hpp"

#include "platform/ui/Sheets.hpp"

#include <gtkmm/scrolledwindow.h>
#include <gtkmm/textview.h>

#include <algorithm>

namespace vantora {

// --- The section tool (SectionToolInteraction) ------------------------------------------------

void CanvasHost::pushSectionsFromWorkspace() {
    if (auto doc = document()) sections_.project(doc->workspace());
}

void CanvasHost::setSectionDrawArmed(bool armed) { sectionTool_.setDrawArmed(armed); }
void CanvasHost::createSectionFromSelection() { sectionTool_.createFromSelection(); }
void CanvasHost::finishSectionDraw(const std::optional<Rect>& worldRect, Point pressWorld) {
    sectionTool_.finishSectionDraw(worldRect, pressWorld);
}
void CanvasHost::createSection(const Rect& rect) { sectionTool_.create(rect); }
void CanvasHost::beginSectionGesture(const std::string& id, std::optional<SectionEdge> edge, Point canvasPoint) {
    sectionTool_.begin(id, edge, canvasPoint);
}
bool CanvasHost::beginSelectedSectionDrag(Point canvasPoint) { return sectionTool_.beginSelectedDrag(canvasPoint); }
void CanvasHost::updateSectionGesture(Point canvasPoint) { sectionTool_.update(canvasPoint); }
void CanvasHost::commitSectionGesture() { sectionTool_.commit(); }

// --- The section layer ----------------------------------------------------------------------

void CanvasHost::sectionLayerDidBegin(SectionLayerView&, std::optional<SectionEdge> edge, const std::string& id, Point at) {
    beginSectionGesture(id, edge, at);
}

void CanvasHost::sectionLayerDidDragSection(SectionLayerView&, const std::string&, Point at) { updateSectionGesture(at); }

void CanvasHost::sectionLayerDidReleaseSection(SectionLayerView&, const std::string&, Point) { commitSectionGesture(); }

std::optional<SectionMenu> CanvasHost::sectionLayerMenuForSection(SectionLayerView&, const std::string& id) {
    auto doc = document();
    if (!doc) return std::nullopt;
    const auto section = doc->workspace().section(id);
    if (!section) return std::nullopt;
    return SectionGestures::menu(*section, doc->workspace().frames(*section));
}

void CanvasHost::sectionLayerDidChooseMenuItem(SectionLayerView&, const SectionMenuItem& item) {
    using Action = SectionMenuItem::Action;
    const std::string first = item.represented.empty() ? std::string() : item.represented.front();
    switch (item.action) {
    case Action::rename: renameSectionFromMenu(first); break;
    case Action::selectFrames: selectSectionFromMenu(first); break;
    case Action::editTask: editSectionTaskFromMenu(first); break;
    case Action::removeSection: deleteSectionFromMenu(first); break;
    case Action::setReference: setSectionReferenceFromMenu(item.represented); break;
    case Action::none:
    case Action::separator: break;
    }
}

void CanvasHost::renameSectionFromMenu(const std::string& id) {
    if (!id.empty()) sectionLayer_.beginRenaming(id);
}

void CanvasHost::selectSectionFromMenu(const std::string& id) {
    if (!id.empty()) selectSection(id);
}

void CanvasHost::deleteSectionFromMenu(const std::string& id) {
    if (auto doc = document()) doc->workspace().deleteSection(id);
}

void CanvasHost::setSectionReferenceFromMenu(const std::vector<std::string>& represented) {
    if (represented.empty()) return;
    auto doc = document();
    if (!doc) return;
    const std::optional<std::string> frame = represented.size() > 1 ? std::optional(represented[1]) : std::nullopt;
    doc->workspace().setSectionReference(represented.front(), frame);
}

void CanvasHost::editSectionTaskFromMenu(const std::string& id) {
    auto doc = document();
    auto* window = dynamic_cast<Gtk::Window*>(get_root());
    if (!doc || !window) return;
    const auto section = doc->workspace().section(id);
    if (!section) return;
    auto* text = Gtk::make_managed<Gtk::TextView>();
    text->set_name("vantora.section.task");
    text->set_wrap_mode(Gtk::WrapMode::WORD_CHAR);
    text->get_buffer()->set_text(section->task);
    gtk_accessible_update_property(GTK_ACCESSIBLE(text->gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL, "Section task", -1);
    auto* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
    scroller->set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::ALWAYS);
    scroller->set_size_request(460, 140);
    scroller->set_child(*text);
    AlertSpec spec;
    spec.style = AlertStyle::informational;
    spec.messageText = "Agent task · " + section->name;
    spec.informativeText =
        "Describe what to unify. Choose a reference from the section menu; your agent can read both through MCP.";
    spec.buttons = {{"Save"}, {"Cancel"}};
    spec.accessory = scroller;
    spec.initialFocus = text;
    std::weak_ptr<VantoraDocument> weakDoc = doc;
    Sheets::shared().beginSheet(*window, std::move(spec), [weakDoc, id, text](AlertResponse response) {
        if (response != alertFirstButtonReturn) return;
        auto current = weakDoc.lock();
        if (!current) return;
        current->workspace().setSectionTask(id, text->get_buffer()->get_text());
    });
}

} // namespace vantora
