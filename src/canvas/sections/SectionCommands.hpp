#pragma once
// What the section layer asks of the canvas, and the commands of a section's context menu. It is
// the section layer's delegate: a press, drag and release on a section's border or title go to the
// section tool (SectionToolInteraction), a renamed title and the menu's commands to the store.
// The menu: Rename (the title's inline editing), Select Frames, Choose Reference (a member frame,
// or none), Edit Agent Task… (a sheet on the canvas's window) and Remove Section (the frames
// stay). The menu itself is SectionGestures'.

#include "layers/SectionLayerView.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vantora {

class CanvasSelection;
class VantoraDocument;
class SectionToolInteraction;

class SectionCommands final : public SectionLayerViewDelegate {
public:
    // All borrowed.
    SectionCommands(const std::weak_ptr<VantoraDocument>& document, CanvasSelection& selection, SectionLayerView& layer,
                    SectionToolInteraction& tool)
        : document_(document), selection_(selection), layer_(layer), tool_(tool) {}

    // The menu's commands, by section id (nothing for an empty id).
    void rename(const std::string& id);
    // The section's frames become the selection, in the store's order; nothing when no section
    // has this id. The sidebar's section rows ask for the same.
    void selectFrames(const std::string& id);
    // `represented`: the section id, then the reference frame's id (none: the reference is
    // cleared); nothing when empty.
    void setReference(const std::vector<std::string>& represented);
    // The agent task sheet; needs the canvas's window, a document and the section.
    void editTask(const std::string& id);
    void remove(const std::string& id);

    // SectionLayerViewDelegate.
    void sectionLayerDidBegin(SectionLayerView& layer, std::optional<SectionEdge> edge, const std::string& id,
                              Point at) override;
    void sectionLayerDidDragSection(SectionLayerView& layer, const std::string& id, Point at) override;
    void sectionLayerDidReleaseSection(SectionLayerView& layer, const std::string& id, Point at) override;
    void sectionLayerDidRenameSection(SectionLayerView& layer, const std::string& id, const std::string& name) override;
    std::optional<SectionMenu> sectionLayerMenuForSection(SectionLayerView& layer, const std::string& id) override;
    void sectionLayerDidChooseMenuItem(SectionLayerView& layer, const SectionMenuItem& item) override;

private:
    const std::weak_ptr<VantoraDocument>& document_;
    CanvasSelection& selection_;
    SectionLayerView& layer_;
    SectionToolInteraction& tool_;
};

} // namespace vantora
