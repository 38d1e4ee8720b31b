// Sections on the canvas: creating one around the selection or by drawing, moving a section
// with its frames, resizing it by an edge or corner, and the section's context menu. The rules
// are SectionGestures'; the section layer reports presses, drags, renames and menu choices here,
// and only this file writes sections to the store.

#include "canvas/CanvasHost.hpp"

#include "platform/ui/Sheets.hpp"

#include <gtkmm/scrolledwindow.h>
#include <gtkmm/textview.h>

#include <algorithm>

namespace vantora {

// --- Creating -------------------------------------------------------------------------------

void CanvasHost::setSectionDrawArmed(bool armed) {
    if (armed == sectionDrawArmed_) return;
    sectionDrawArmed_ = armed;
    if (armed) annotationCursorShield_.set_visible(true);
    else if (!annotationMode_) annotationCursorShield_.set_visible(false);
}

void CanvasHost::createSectionFromSelection() {
    auto doc = document();
    if (!doc) return;
    std::vector<FrameModel> selected;
    for (const auto& frame : doc->workspace().frames()) {
        if (selection_.isFrameSelected(frame.id)) selected.push_back(frame);
    }
    const auto area = SectionModel::area(selected);
    if (!area) {
        setSectionDrawArmed(true);
        return;
    }
    createSection(*area);
}

void CanvasHost::finishSectionDraw(const std::optional<Rect>& worldRect, Point pressWorld) {
    setSectionDrawArmed(false);
    auto doc = document();
    const double scale = doc ? doc->workspace().viewport().scale : 1;
    createSection(SectionGestures::drawnSectionRect(worldRect, pressWorld, scale));
}

void CanvasHost::createSection(const Rect& rect) {
    auto doc = document();
    if (!doc) return;
    const auto section =
        doc->workspace().createSection(SectionGestures::newSectionName(doc->workspace().sections().size()), rect);
    if (!section) return;
    // Renaming starts on the next turn, once the store's change has laid the title out.
    auto weak = lifetime_.weak();
    Clock::current().schedule(Clock::Duration(0), [this, weak, id = section->id] {
        if (!weak.alive()) return;
        sectionLayer_.beginRenaming(id);
    });
}

// --- Moving and resizing --------------------------------------------------------------------

void CanvasHost::beginSectionGesture(const std::string& id, std::optional<SectionEdge> edge, Point canvasPoint) {
    auto doc = document();
    if (!doc) return;
    const auto section = doc->workspace().section(id);
    if (!section) return;
    bool movesFrames = false;
    if (!edge) {
        // A move carries the section's frames: they become the selection and a frame drag of
        // them starts, driven only by this gesture (no snapping).
        const auto members = doc->workspace().frames(*section);
        if (!members.empty()) {
            std::vector<std::string> ids;
            for (const auto& frame : members) ids.push_back(frame.id);
            setFrameSelection(ids);
            beginFrameDrag(members.front().id, clientPoint(canvasPoint));
            movesFrames = frameDragState().has_value();
        }
    }
    const Rect stored = standardized(section->rect);
    sectionGesture_ = SectionGesture{id, edge, worldPoint(canvasPoint.x, canvasPoint.y), stored, stored, movesFrames};
    // Selected even though its frames were just selected.
    setSelectedSectionID(id);
    pushSectionsFromWorkspace();
}

bool CanvasHost::beginSelectedSectionDrag(Point canvasPoint) {
    auto doc = document();
    const auto& selected = selection_.sectionID();
    if (!selected || !doc) return false;
    const auto section = doc->workspace().section(*selected);
    if (!section) return false;
    const Point world = worldPoint(canvasPoint.x, canvasPoint.y);
    const Rect r = standardized(section->rect);
    if (!(r.minX() <= world.x && world.x <= r.maxX() && r.minY() <= world.y && world.y <= r.maxY())) return false;
    beginSectionGesture(std::string(*selected), std::nullopt, canvasPoint);
    return true;
}

void CanvasHost::updateSectionGesture(Point canvasPoint) {
    if (!sectionGesture_) return;
    sectionGesture_->currentRect = SectionGestures::follow(*sectionGesture_, worldPoint(canvasPoint.x, canvasPoint.y));
    if (sectionGesture_->movesFrames) updateFrameDrag(clientPoint(canvasPoint), false);
    pushSectionsFromWorkspace();
}

void CanvasHost::commitSectionGesture() {
    auto doc = document();
    if (!sectionGesture_ || !doc) return;
    const SectionGesture gesture = std::move(*sectionGesture_);
    sectionGesture_.reset();
    // The frames and the section move as one undo step, named after the section's change.
    UndoManager& undo = doc->undoManager();
    undo.beginUndoGrouping();
    if (gesture.movesFrames) endFrameDrag();
    doc->workspace().setSectionRect(gesture.id, gesture.currentRect, SectionGestures::actionName(gesture));
    undo.endUndoGrouping();
    pushSectionsFromWorkspace();
}

void CanvasHost::applySectionGesturePreview(std::vector<NativeSection>& sections) const {
    if (!sectionGesture_) return;
    for (auto& section : sections) {
        if (section.id == sectionGesture_->id) section.worldRect = sectionGesture_->currentRect;
    }
}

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
