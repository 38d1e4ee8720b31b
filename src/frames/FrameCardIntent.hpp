#pragma once
// What a frame card asks of the canvas. The card never changes the workspace itself: each
// gesture on it becomes one intent, handed to its delegate (the frame manager), which routes
// it to a canvas operation; a move, resize or link drag is the canvas's own gesture from the
// press on a grip (CardGrip) and makes no intent. A plain value; no GTK. Sizes are in world
// units (CSS pixels of the page).

#include <cstddef>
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
    static constexpr std::size_t kindCount = 14;

    Kind kind = Kind::select;
    // The string payload: preset name, label or address.
    std::string text;
    double w = 0;
    double h = 0;

    // Payload cases.
    static FrameCardIntent sizePreset(std::string name) { return {Kind::sizePreset, std::move(name)}; }
    static FrameCardIntent sizeCommit(double width, double height) { return {Kind::sizeCommit, {}, width, height}; }
    static FrameCardIntent titleCommit(std::string label) { return {Kind::titleCommit, std::move(label)}; }
    static FrameCardIntent navigate(std::string url) { return {Kind::navigate, std::move(url)}; }
    // Cases without a payload.
    static FrameCardIntent of(Kind kind) { return {kind}; }

    // The case's name as written in code ("sizePreset", "goBack", …), for logs and tests.
    static std::string_view kindName(Kind kind) {
        switch (kind) {
        case Kind::sizePreset: return "sizePreset";
        case Kind::sizeCommit: return "sizeCommit";
        case Kind::titleCommit: return "titleCommit";
        case Kind::navigate: return "navigate";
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
};

} // namespace vantora
