// Sections on the canvas: the canvas's section functions, which forward to their owners. The
// section tool (sections/SectionToolInteraction) creates, moves and resizes sections; the section
// layer's delegate (sections/SectionCommands) takes its presses, renames and context menu; the
// sections part (sections/SectionsPart) pushes them to the layer.

#include "canvas/CanvasHost.hpp"

namespace vantora {

void CanvasHost::pushSectionsFromWorkspace() { sections_.push(); }

// --- The section tool (SectionToolInteraction) ------------------------------------------------

void CanvasHost::setSectionDrawArmed(bool armed) { sectionTool_.setDrawArmed(armed); }
void CanvasHost::createSectionFromSelection() { sectionTool_.createFromSelection(); }
void CanvasHost::finishSectionDraw(const std::optional<Rect>& worldRect, Point pressWorld) {
    sectionTool_.finishSectionDraw(worldRect, pressWorld);
}
void CanvasHost::createSection(const Rect& rect) { sectionTool_.create(rect); }
void CanvasHost::beginSectionGesture(const std::string& id, std::optional<SectionEdge> edge, Point canvasPoint) {
    sectionTool_.begin(id, edge, canvasPoint);
}
void CanvasHost::updateSectionGesture(Point canvasPoint) { sectionTool_.update(canvasPoint); }

// --- The section layer's menu (SectionCommands) -----------------------------------------------

std::optional<SectionMenu> CanvasHost::sectionLayerMenuForSection(SectionLayerView& layer, const std::string& id) {
    return sectionCommands_.sectionLayerMenuForSection(layer, id);
}
void CanvasHost::sectionLayerDidChooseMenuItem(SectionLayerView& layer, const SectionMenuItem& item) {
    sectionCommands_.sectionLayerDidChooseMenuItem(layer, item);
}
void CanvasHost::renameSectionFromMenu(const std::string& id) { sectionCommands_.rename(id); }
void CanvasHost::selectSectionFromMenu(const std::string& id) {
    if (!id.empty()) sectionCommands_.selectFrames(id);
}
void CanvasHost::setSectionReferenceFromMenu(const std::vector<std::string>& represented) {
    sectionCommands_.setReference(represented);
}
void CanvasHost::editSectionTaskFromMenu(const std::string& id) { sectionCommands_.editTask(id); }
void CanvasHost::deleteSectionFromMenu(const std::string& id) { sectionCommands_.remove(id); }
void CanvasHost::selectSection(const std::string& id) { sectionCommands_.selectFrames(id); }

} // namespace vantora
