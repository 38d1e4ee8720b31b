#pragma once
// The rules of section gestures and commands on the canvas, without GTK: the running move or
// resize, the name and rectangle of a new section, and the section's context menu.
// The section tool and the section commands (canvas/sections/) apply them to the views and the
// store.

#include "layers/NativeSection.hpp"
#include "model/FrameModel.hpp"
#include "model/SectionModel.hpp"
#include "platform/Geometry.hpp"

#include <optional>
#include <string>
#include <vector>

namespace vantora {

// The running section move or resize.
struct SectionGesture {
    std::string id;
    std::optional<SectionEdge> edge;  // nothing: a move
    Point startWorld;
    Rect originRect;
    Rect currentRect;
    bool movesFrames = false;
    friend bool operator==(const SectionGesture&, const SectionGesture&) = default;
};

namespace SectionGestures {

// "Section " + (existing sections + 1).
std::string newSectionName(std::size_t existingSections);

// The rectangle a drawn section gets: a drag smaller than 8 screen points either way becomes
// 800 × 600 at the press; then at least 120 × 80.
Rect drawnSectionRect(const std::optional<Rect>& worldRect, Point pressWorld, double scale);

// The live rectangle for the pointer at `world`.
Rect follow(const SectionGesture& gesture, Point world);

// The action name a finished gesture records.
inline const char* actionName(const SectionGesture& gesture) { return gesture.edge ? "Resize Section" : "Move Section"; }

// The section's context menu: Rename, Select Frames, Choose Reference (one item per member frame
// titled by its label or id, checked for the reference; a separator; Clear Reference, enabled
// only with a reference), Edit Agent Task…, a separator, Remove Section.
SectionMenu menu(const SectionModel& section, const std::vector<FrameModel>& members);

} // namespace SectionGestures

} // namespace vantora
