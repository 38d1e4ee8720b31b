#pragma once
// The rules of comment placing that need no window: a frame's page area, which page a world
// point hits, the comment press (a point, or an area once it moved 4 screen points), the
// position in percent of the page area, what the page's element context means for the new pin
// (label, styles, scroll), the pins of each frame, and what the pin editor shows for a stored
// comment. The canvas applies them in CanvasHost+Comments.cpp. No GTK.

#include "model/PinModel.hpp"
#include "model/AnnotationModel.hpp"
#include "model/FrameModel.hpp"
#include "model/JSONValueFwd.hpp"
#include "platform/Geometry.hpp"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace vantora::AnnotationPlacement {

// A screen movement of this many points turns a press into an area.
inline constexpr double areaThreshold = 4;

// The page area of a frame's card in world units at canvas scale `scale`.
Rect pageArea(const FrameModel& frame, double scale);

// The first frame (store order: the front-most card first) whose page area, with a positive
// size, contains the world point, edges included. `live` gives each frame as it is drawn.
std::optional<std::size_t> hitFrame(const std::vector<FrameModel>& frames, Point world, double scale,
                                    const std::function<FrameModel(const FrameModel&)>& live = {});

// A comment press in progress (world units).
struct Press {
    std::string frameId;
    Rect body;        // the page area when the press began
    Point start;
    Point current;    // clamped into `body`
    bool isArea = false;

    // Moves the press to a world point (clamped into the body). True when this move turned it
    // into an area (the distance from the start, on screen, reached the threshold).
    bool moveTo(Point world, double scale);
    // The rectangle between start and current.
    Rect rect() const;
};

// Where a finished press puts the comment, in percent of the press's page area.
struct Placement {
    double xPct = 0;
    double yPct = 0;
    std::optional<Size> areaPct;  // width and height in percent, for an area press
};
Placement placementOf(const Press& press);

// What the page's context reply means for a new pin.
struct ContextReading {
    std::string label;                              // "element", the component, the tag, "Area …"
    std::map<std::string, std::string> styles;      // the string entries of "computedStyles"
    double scrollX = 0;
    double scrollY = 0;
};
// `isArea`: the draft has an area size (both percentages above 0).
ContextReading readContext(const JSONValue& context, bool isArea);

// The element label of a stored comment (without any "Area" prefix).
std::string storedElementLabel(const AnnotationModel& annotation);
// The computed styles of a stored comment: strings as they are, numbers as decimal text with a
// fractional part ("12.0"), anything else left out.
std::map<std::string, std::string> storedComputedStyles(const AnnotationModel& annotation);
// The bytes of a stored comment's element picture ("screenshot" of extras "element", Base64
// after the first comma); nothing when absent or invalid.
std::optional<std::string> storedScreenshotBytes(const AnnotationModel& annotation);
// The bytes of a data address (Base64 after the first comma); nothing without a comma or when
// the Base64 is invalid.
std::optional<std::string> dataURLBytes(std::string_view dataURL);

// One pin of a stored comment.
PinModel pinOf(const AnnotationModel& annotation);
// Every frame's pins: one list (maybe empty) per frame id of the store; comments of no frame are
// left out, resolved ones too while `hidesResolved`.
std::unordered_map<std::string, std::vector<PinModel>> pinsByFrame(const std::vector<AnnotationModel>& annotations,
                                                                   const std::vector<FrameModel>& frames,
                                                                   bool hidesResolved);
// One frame's pins, as pinsByFrame gives them for it.
std::vector<PinModel> pinsOfFrame(const std::vector<AnnotationModel>& annotations, const std::string& frameId,
                                  bool hidesResolved);

// The new draft's id: "a" and a new upper-case UUID.
std::string newDraftId();

} // namespace vantora::AnnotationPlacement
