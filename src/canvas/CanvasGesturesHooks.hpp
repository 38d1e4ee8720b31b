#pragma once
// The one interface through which the canvas's interactions (the link tool, the section tool,
// the comment press, the arrangement bar, …) plug into the pointer routing and the window's keys.
// Each interaction implements the questions it answers; every other one answers "no" (no region,
// no gesture running, nothing started or taken). The canvas keeps them in a CanvasGestureHooks
// list in the routing order and asks them in turn: the first that answers "yes" has the event.
// Whoever registers an interaction owns it and keeps it alive as long as the canvas. No GTK.
// See docs/design/canvas.md.

#include "canvas/CanvasGesturesRouting.hpp"
#include "frames/FrameCardIntent.hpp"
#include "platform/Geometry.hpp"

#include <optional>
#include <string>
#include <vector>

namespace vantora {

class CanvasGestureHook {
public:
    virtual ~CanvasGestureHook() = default;

    // A card's intent the canvas does not handle itself (select, drag and resize are its own):
    // link drags from a card's handle, frame commands. True when taken.
    virtual bool frameCardIntent(const std::string& /*frameID*/, const FrameCardIntent& /*intent*/) { return false; }

    // --- Regions under a canvas point ------------------------------------------------------------
    // The link whose route passes under the point.
    virtual std::optional<std::string> linkAt(Point /*canvas*/) const { return std::nullopt; }
    virtual bool isSectionTitleRegion(Point /*canvas*/) const { return false; }
    virtual bool isArrangementBarRegion(Point /*canvas*/) const { return false; }

    // --- Links (client points as frame cards report them) ----------------------------------------
    virtual bool isLinkDragging() const { return false; }
    virtual void updateLinkDrag(Point /*client*/) {}
    virtual void endLinkDrag(Point /*client*/) {}
    // The frames whose links are re-routed live while a drag or resize previews (none: every
    // link follows through the links push).
    virtual void setLiveRouteFrames(const std::vector<std::string>& /*affectedFrameIDs*/) {}

    // --- Sections --------------------------------------------------------------------------------
    virtual bool isSectionGestureActive() const { return false; }
    virtual void updateSectionGesture(const PointerEvent& /*event*/) {}
    virtual void endSectionGesture() {}
    // A press on empty canvas inside the selected section: true when it started a move.
    virtual bool beginSelectedSectionDrag(const PointerEvent& /*event*/) { return false; }
    // Section drawing (the marquee draws the section while armed).
    virtual bool sectionDrawArmed() const { return false; }
    virtual void setSectionDrawArmed(bool /*armed*/) {}
    virtual void finishSectionDraw(std::optional<Rect> /*worldRect*/, Point /*worldPress*/) {}

    // --- Comments (window points, origin top-left); true: consumed --------------------------------
    virtual bool beginAnnotationPress(Point /*window*/) { return false; }
    virtual bool dragAnnotationPress(Point /*window*/) { return false; }
    virtual bool endAnnotationPress(Point /*window*/) { return false; }

    // --- Keys the window's monitors hand on; true when acted on -----------------------------------
    // Delete or Backspace.
    virtual bool deleteSelectedLink() { return false; }
    virtual bool deleteSelectedFrame() { return false; }
    // Paste outside a text field: into the open add-frame dialog, else image frames from the
    // clipboard.
    virtual bool pasteIntoAddFrameModal() { return false; }
    virtual bool pasteImageFrames() { return false; }
};

// The registered interactions in routing order; each question goes to them in turn.
class CanvasGestureHooks final : public CanvasGestureHook {
public:
    void add(CanvasGestureHook& hook) { hooks_.push_back(&hook); }
    const std::vector<CanvasGestureHook*>& hooks() const { return hooks_; }

    bool frameCardIntent(const std::string& frameID, const FrameCardIntent& intent) override {
        return any([&](CanvasGestureHook& h) { return h.frameCardIntent(frameID, intent); });
    }
    std::optional<std::string> linkAt(Point canvas) const override {
        for (auto* hook : hooks_) {
            if (auto id = hook->linkAt(canvas)) return id;
        }
        return std::nullopt;
    }
    bool isSectionTitleRegion(Point canvas) const override {
        return any([&](const CanvasGestureHook& h) { return h.isSectionTitleRegion(canvas); });
    }
    bool isArrangementBarRegion(Point canvas) const override {
        return any([&](const CanvasGestureHook& h) { return h.isArrangementBarRegion(canvas); });
    }
    bool isLinkDragging() const override { return any([](const CanvasGestureHook& h) { return h.isLinkDragging(); }); }
    void updateLinkDrag(Point client) override {
        for (auto* hook : hooks_) hook->updateLinkDrag(client);
    }
    void endLinkDrag(Point client) override {
        for (auto* hook : hooks_) hook->endLinkDrag(client);
    }
    void setLiveRouteFrames(const std::vector<std::string>& frames) override {
        for (auto* hook : hooks_) hook->setLiveRouteFrames(frames);
    }
    bool isSectionGestureActive() const override {
        return any([](const CanvasGestureHook& h) { return h.isSectionGestureActive(); });
    }
    void updateSectionGesture(const PointerEvent& event) override {
        for (auto* hook : hooks_) hook->updateSectionGesture(event);
    }
    void endSectionGesture() override {
        for (auto* hook : hooks_) hook->endSectionGesture();
    }
    bool beginSelectedSectionDrag(const PointerEvent& event) override {
        return any([&](CanvasGestureHook& h) { return h.beginSelectedSectionDrag(event); });
    }
    bool sectionDrawArmed() const override {
        return any([](const CanvasGestureHook& h) { return h.sectionDrawArmed(); });
    }
    void setSectionDrawArmed(bool armed) override {
        for (auto* hook : hooks_) hook->setSectionDrawArmed(armed);
    }
    void finishSectionDraw(std::optional<Rect> worldRect, Point worldPress) override {
        for (auto* hook : hooks_) hook->finishSectionDraw(worldRect, worldPress);
    }
    bool beginAnnotationPress(Point window) override {
        return any([&](CanvasGestureHook& h) { return h.beginAnnotationPress(window); });
    }
    bool dragAnnotationPress(Point window) override {
        return any([&](CanvasGestureHook& h) { return h.dragAnnotationPress(window); });
    }
    bool endAnnotationPress(Point window) override {
        return any([&](CanvasGestureHook& h) { return h.endAnnotationPress(window); });
    }
    bool deleteSelectedLink() override { return any([](CanvasGestureHook& h) { return h.deleteSelectedLink(); }); }
    bool deleteSelectedFrame() override { return any([](CanvasGestureHook& h) { return h.deleteSelectedFrame(); }); }
    bool pasteIntoAddFrameModal() override {
        return any([](CanvasGestureHook& h) { return h.pasteIntoAddFrameModal(); });
    }
    bool pasteImageFrames() override { return any([](CanvasGestureHook& h) { return h.pasteImageFrames(); }); }

private:
    template <typename Ask>
    bool any(Ask ask) const {
        for (auto* hook : hooks_) {
            if (ask(*hook)) return true;
        }
        return false;
    }
    std::vector<CanvasGestureHook*> hooks_;
};

} // namespace vantora
