/*
 * Passes the section layer's events on: presses, drags and releases go to the section tool, while
 * renames and menu choices become changes to the store, the selection or the layer's inline
 * editing. Commands carry section ids, not sections, and those that need the section look it up
 * when they run, so one that has gone in the meantime is passed over. The document is locked for
 * each call, and without one nothing is written. The task sheet is the one command that finishes
 * later, in its response callback.
 */
#include "canvas/sections/SectionCommands.hpp"

#include "model/VantoraDocument.hpp"
#include "canvas/CanvasSelection.hpp"
#include "canvas/CanvasInteraction.hpp"
#include "canvas/SectionGestures.hpp"
#include "canvas/sections/SectionToolInteraction.hpp"
#include "platform/ui/Sheets.hpp"

#include <gtkmm/scrolledwindow.h>
#include <gtkmm/textview.h>
#include <gtkmm/window.h>

namespace vantora {

// --- The section layer ----------------------------------------------------------------------

void SectionCommands::sectionLayerDidBegin(SectionLayerView&, std::optional<SectionEdge> edge, const std::string& id,
                                           Point at) {
    // Without an edge the tool moves the section together with its frames; with one it changes the
    // section's rectangle only.
    tool_.begin(id, edge, at);
}

void SectionCommands::sectionLayerDidDragSection(SectionLayerView&, const std::string&, Point at) { tool_.update(at); }

// The release point is not used: the tool stores the rectangle from the last drag update.
void SectionCommands::sectionLayerDidReleaseSection(SectionLayerView&, const std::string&, Point) { tool_.commit(); }

void SectionCommands::sectionLayerDidRenameSection(SectionLayerView&, const std::string& id, const std::string& name) {
    if (auto doc = document_.lock()) doc->workspace().renameSection(id, name);
}

std::optional<SectionMenu> SectionCommands::sectionLayerMenuForSection(SectionLayerView&, const std::string& id) {
    auto doc = document_.lock();
    if (!doc) return std::nullopt;
    const auto section = doc->workspace().section(id);
    if (!section) return std::nullopt;
    return SectionGestures::menu(*section, doc->workspace().frames(*section));
}

void SectionCommands::sectionLayerDidChooseMenuItem(SectionLayerView&, const SectionMenuItem& item) {
    using Action = SectionMenuItem::Action;
    // The first represented value is the section's id. An empty list gives an empty id, which
    // rename ignores and selectFrames is not called with.
    const std::string first = item.represented.empty() ? std::string() : item.represented.front();
    switch (item.action) {
    case Action::rename: rename(first); break;
    case Action::selectFrames:
        if (!first.empty()) selectFrames(first);
        break;
    case Action::editTask: editTask(first); break;
    case Action::removeSection: remove(first); break;
    // Gets the whole list, because the reference frame's id comes after the section's.
    case Action::setReference: setReference(item.represented); break;
    case Action::none:
    case Action::separator: break;
    }
}

// --- The menu's commands --------------------------------------------------------------------

void SectionCommands::rename(const std::string& id) {
    if (!id.empty()) layer_.beginRenaming(id);
}

void SectionCommands::selectFrames(const std::string& id) {
    auto doc = document_.lock();
    if (!doc) return;
    const auto section = doc->workspace().section(id);
    // An unknown section leaves the selection alone, whereas a known section without frames goes
    // on and selects an empty list.
    if (!section) return;
    // The membership names one section for a frame, so a frame is picked only for the section it
    // is assigned to, even if it also lies over another. Walking the store's frames, not the map,
    // gives the ids their order.
    const auto membership = doc->workspace().sectionMembership();
    std::vector<std::string> ids;
    for (const auto& frame : doc->workspace().frames()) {
        auto it = membership.find(frame.id);
        if (it != membership.end() && it->second == id) ids.push_back(frame.id);
    }
    selection_.selectFrames(ids);
}

void SectionCommands::remove(const std::string& id) {
    if (auto doc = document_.lock()) doc->workspace().deleteSection(id);
}

void SectionCommands::setReference(const std::vector<std::string>& represented) {
    if (represented.empty()) return;
    auto doc = document_.lock();
    if (!doc) return;
    // With {"s1"} the reference of s1 is cleared; with {"s1", "f1"} it becomes f1.
    const std::optional<std::string> frame = represented.size() > 1 ? std::optional(represented[1]) : std::nullopt;
    doc->workspace().setSectionReference(represented.front(), frame);
}

void SectionCommands::editTask(const std::string& id) {
    auto doc = document_.lock();
    // The layer is one of the canvas's layers: its window is the canvas's.
    auto* window = dynamic_cast<Gtk::Window*>(layer_.get_root());
    // The cast gives null when the layer is not in a window, and then there is nothing to attach
    // the sheet to.
    if (!doc || !window) return;
    const auto section = doc->workspace().section(id);
    if (!section) return;
    auto* text = Gtk::make_managed<Gtk::TextView>();
    text->set_name("vantora.section.task");
    // Together with the scroller's NEVER policy for the horizontal direction, this wraps long
    // lines, breaking inside a word if needed, so the text scrolls only vertically.
    text->set_wrap_mode(Gtk::WrapMode::WORD_CHAR);
    text->get_buffer()->set_text(section->task);
    // The C call takes a list of property and value pairs, which the -1 ends.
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
    // Save has to stay first: the callback below recognises it as the first button.
    spec.buttons = {{"Save"}, {"Cancel"}};
    spec.accessory = scroller;
    spec.initialFocus = text;
    // The open sheet holds the document weakly, so it does not keep a closed one alive; a Save
    // after that does nothing.
    std::weak_ptr<VantoraDocument> weakDoc = doc;
    Sheets::shared().beginSheet(*window, std::move(spec), [weakDoc, id, text](AlertResponse response) {
        if (response != alertFirstButtonReturn) return;
        auto current = weakDoc.lock();
        if (!current) return;
        // The text is read when the sheet is answered, so it includes all edits, and the section
        // is addressed by id because the copy read above may be out of date.
        current->workspace().setSectionTask(id, text->get_buffer()->get_text());
    });
}

} // namespace vantora
