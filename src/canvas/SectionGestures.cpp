/*
 * Computes section names, rectangles and menu entries from the values passed in and changes no
 * model itself. Resizing and moving share one geometry call, told apart by the gesture's optional
 * edge.
 */
#include "canvas/SectionGestures.hpp"

#include <algorithm>

namespace vantora::SectionGestures {

namespace G = SectionGeometry;

std::string newSectionName(std::size_t existingSections) { return "Section " + std::to_string(existingSections + 1); }

Rect drawnSectionRect(const std::optional<Rect>& worldRect, Point pressWorld, double scale) {
    Rect rect = worldRect ? standardized(*worldRect) : Rect{};
    // The size is tested in screen points: at scale 0.5 a 100 × 10 drag measures 50 × 5 and is
    // replaced by the default.
    if (scale * rect.width < 8 || scale * rect.height < 8) rect = {pressWorld.x, pressWorld.y, 800, 600};
    // Grows right and down from a fixed origin: at scale 2 a 50 × 5 drag measures 100 × 10, passes
    // the test above and becomes 120 × 80.
    rect.width = std::max(rect.width, G::minimumWidth);
    rect.height = std::max(rect.height, G::minimumHeight);
    return rect;
}

Rect follow(const SectionGesture& gesture, Point world) {
    // The offset runs from the press and applies to the original rectangle, not the current one,
    // so repeated moves do not add up.
    return G::apply(gesture.edge, gesture.originRect, world.x - gesture.startWorld.x, world.y - gesture.startWorld.y,
                    G::minimumWidth, G::minimumHeight);
}

SectionMenu menu(const SectionModel& section, const std::vector<FrameModel>& members) {
    using Action = SectionMenuItem::Action;
    SectionMenuItem choose{"Choose Reference", Action::none, {}, true, false, {}};
    for (const auto& frame : members) {
        choose.submenu.push_back({frame.label.empty() ? frame.id : frame.label, Action::setReference,
                                  {section.id, frame.id}, true, section.referenceFrameID == frame.id, {}});
    }
    choose.submenu.push_back(SectionMenuItem::separator());
    // Uses the same action as the frame items but passes the section id alone, without a frame id.
    choose.submenu.push_back({"Clear Reference", Action::setReference, {section.id}, section.referenceFrameID.has_value(),
                              false, {}});
    return {
        {"Rename", Action::rename, {section.id}, true, false, {}},
        {"Select Frames", Action::selectFrames, {section.id}, true, false, {}},
        choose,
        {"Edit Agent Task…", Action::editTask, {section.id}, true, false, {}},
        SectionMenuItem::separator(),
        {"Remove Section", Action::removeSection, {section.id}, true, false, {}},
    };
}

} // namespace vantora::SectionGestures
