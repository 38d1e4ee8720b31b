#pragma once
// What a frame card asks of the canvas. The card never changes the workspace itself: each
// gesture on it becomes one intent, handed to its delegate (the frame manager), which routes
// it to a canvas operation; a move or resize is the canvas's own gesture from the press on a
// grip (CardGrip) and makes no intent. A plain value; no GTK.
//
// `clientX` and `clientY` are the mouse position in the window's coordinates with the origin at
// the window's bottom-left, y up (FrameCardLogic::clientPoint); the canvas converts them into its
// own space. Sizes are in world
// units (CSS pixels of the page).

#include "platform/Geometry.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace vantora {

struct FrameCardIntent {
    // First the cases with a payload, then those without.
    enum class Kind : std::uint8_t {
        sizePreset,               // text: the preset name ("desktop", "mobile")
        sizeCommit,               // w, h
        titleCommit,              // text: the new label (image frames)
        navigate,                 // text: the typed address (live pages)
        linkDragStart,            // text: the side ("left", "right", "top", "bottom"); clientX, clientY
        linkDragMove,             // clientX, clientY
        linkDragEnd,              // clientX, clientY
        select,
        close,
        reload,
        goBack,
        freezeSnapshot,
        restoreLive,
        editScreenRecipe,
        simulatorCaptureSettings,
        refreshSimulatorCapture,
        toggleSimulatorLive,
    };
    static constexpr std::size_t kindCount = 17;

    Kind kind = Kind::select;
    // The string payload: preset name, label, address or link side.
    std::string text;
    double w = 0;
    double h = 0;
    double clientX = 0;
    double clientY = 0;

    // Payload cases.
    static FrameCardIntent sizePreset(std::string name) { return {Kind::sizePreset, std::move(name)}; }
    static FrameCardIntent sizeCommit(double width, double height) { return {Kind::sizeCommit, {}, width, height}; }
    static FrameCardIntent titleCommit(std::string label) { return {Kind::titleCommit, std::move(label)}; }
    static FrameCardIntent navigate(std::string url) { return {Kind::navigate, std::move(url)}; }
    static FrameCardIntent linkDragStart(std::string side, double x, double y) {
        return {Kind::linkDragStart, std::move(side), 0, 0, x, y};
    }
    static FrameCardIntent linkDragMove(double x, double y) { return pointer(Kind::linkDragMove, x, y); }
    static FrameCardIntent linkDragEnd(double x, double y) { return pointer(Kind::linkDragEnd, x, y); }
    // Cases without a payload.
    static FrameCardIntent of(Kind kind) { return {kind}; }

    // Whether the case carries clientX and clientY.
    bool hasPointer() const {
        switch (kind) {
        case Kind::linkDragStart:
        case Kind::linkDragMove:
        case Kind::linkDragEnd: return true;
        default: return false;
        }
    }

    // The case's name as written in code ("sizePreset", "linkDragEnd", …), for logs and tests.
    static std::string_view kindName(Kind kind) {
        switch (kind) {
        case Kind::sizePreset: return "sizePreset";
        case Kind::sizeCommit: return "sizeCommit";
        case Kind::titleCommit: return "titleCommit";
        case Kind::navigate: return "navigate";
        case Kind::linkDragStart: return "linkDragStart";
        case Kind::linkDragMove: return "linkDragMove";
        case Kind::linkDragEnd: return "linkDragEnd";
        case Kind::select: return "select";
        case Kind::close: return "close";
        case Kind::reload: return "reload";
        case Kind::goBack: return "goBack";
        case Kind::freezeSnapshot: return "freezeSnapshot";
        case Kind::restoreLive: return "restoreLive";
        case Kind::editScreenRecipe: return "editScreenRecipe";
        case Kind::simulatorCaptureSettings: return "simulatorCaptureSettings";
        case Kind::refreshSimulatorCapture: return "refreshSimulatorCapture";
        case Kind::toggleSimulatorLive: return "toggleSimulatorLive";
        }
        return "select";
    }

    friend bool operator==(const FrameCardIntent&, const FrameCardIntent&) = default;

private:
    static FrameCardIntent pointer(Kind kind, double x, double y) { return {kind, {}, 0, 0, x, y}; }
};

} // namespace vantora
