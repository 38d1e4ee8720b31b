#pragma once
// The recording channel: the folder of files through which the application and the device
// runner talk while a device is recorded or watched live. The application writes one command
// file ("command.json"); the runner answers with one reply ("reply.json") and one screen image
// ("screen.png"). This file holds the records of that exchange, the exact bytes of a command,
// and the rules by which a reply is accepted and turned into a snapshot and a recipe step. How
// the folder is reached on each platform and how a reply is waited for is the transport's.

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "devices/SimulatorCapturedImage.hpp"
#include "model/SimulatorCaptureRecipe.hpp"

namespace vantora {

// One action the user asks the runner to carry out.
class SimulatorRecordingAction {
public:
    enum class Kind { tap, type, swipeUp, swipeDown, refresh };

    static SimulatorRecordingAction tap(double x, double y) { return {Kind::tap, x, y, {}}; }
    static SimulatorRecordingAction type(std::string text) { return {Kind::type, 0, 0, std::move(text)}; }
    static SimulatorRecordingAction swipeUp() { return {Kind::swipeUp, 0, 0, {}}; }
    static SimulatorRecordingAction swipeDown() { return {Kind::swipeDown, 0, 0, {}}; }
    static SimulatorRecordingAction refresh() { return {Kind::refresh, 0, 0, {}}; }

    static constexpr std::size_t maxTypedCharacters = 2000;
    static constexpr std::size_t maxTypedBytes = 4096;

    Kind kind() const { return kind_; }
    double x() const { return x_; }
    double y() const { return y_; }
    const std::string& text() const { return text_; }
    // "tap", "type", "swipeUp", "swipeDown" or "refresh".
    std::string_view name() const;
    // The bytes of "command.json" for this action under the command id `id`: compact JSON with
    // "id", "action" and the action's own members. Throws SimulatorCaptureFailure for a tap
    // outside the screen or text that is blank or too long.
    std::string command(const std::string& id) const;

    friend bool operator==(const SimulatorRecordingAction& a, const SimulatorRecordingAction& b);

private:
    SimulatorRecordingAction(Kind kind, double x, double y, std::string text)
        : kind_(kind), x_(x), y_(y), text_(std::move(text)) {}
    Kind kind_;
    double x_;
    double y_;
    std::string text_;
};

// The command that ends a runner's run, under a fresh command id.
std::string simulatorRecordingStopCommand(const std::string& id);

// One element on the device's screen as the runner reports it; positions and sizes are
// fractions of the screen.
struct SimulatorRecordingNode {
    std::string selector;
    std::string label;
    double x = 0;
    double y = 0;
    double w = 0;
    double h = 0;
    bool editable = false;
    bool secure = false;

    static constexpr std::size_t maxSelectorBytes = 4096;
    static constexpr std::size_t maxLabelBytes = 8192;

    // A selector of 1–4096 bytes, a label of at most 8192, a finite frame with x, y ≥ 0 and
    // w, h > 0 that ends at most a thousandth beyond the screen's edges.
    bool isValid() const;

    friend bool operator==(const SimulatorRecordingNode&, const SimulatorRecordingNode&) = default;
};

// "reply.json": the answer to one command, or "ready" for the first one after a start.
struct SimulatorRecordingReply {
    std::string id;
    std::vector<SimulatorRecordingNode> nodes;
    std::optional<std::string> action;
    std::optional<std::string> value;
    std::optional<std::string> error;

    // Nothing when the bytes are not a reply record (every node member required and of its
    // type; unknown members ignored).
    static std::optional<SimulatorRecordingReply> decode(std::string_view bytes);
};

// What one accepted reply shows: the screen, its elements and, when the action became one, the
// recipe step.
struct SimulatorRecordingSnapshot {
    SimulatorCapturedImage image;
    std::vector<SimulatorRecordingNode> nodes;
    std::optional<SimulatorCaptureStep> step;
};

// An action the runner could not carry out: domain "VantoraRecording.Action", code 1, the
// runner's own text as its description.
class SimulatorRecordingActionError : public std::runtime_error {
public:
    static constexpr const char* domain = "VantoraRecording.Action";
    static constexpr int code = 1;
    explicit SimulatorRecordingActionError(const std::string& text) : std::runtime_error(text) {}
    std::string description() const { return what(); }
};

namespace SimulatorRecordingChannel {

constexpr std::size_t maxReplyBytes = 4194304;
constexpr std::size_t maxNodes = 1000;

// The reply to command `expected` when these bytes are it: nothing while the file is too
// large, does not decode or answers another command (the wait goes on).
std::optional<SimulatorRecordingReply> replyTo(std::string_view bytes, std::string_view expected);

// Checks an accepted reply before its screen is read: throws the runner's error when it
// reports one, "Invalid recorder response." for more than 1000 nodes or an invalid node.
void checkReply(const SimulatorRecordingReply& reply);

// The recipe step the reply reports, checked in the context of the recipe the runner was
// started with (its step list replaced by this step): nothing without an action; throws
// "Unsupported recorded action." or the recipe's own rule.
std::optional<SimulatorCaptureStep> recordedStep(const SimulatorRecordingReply& reply,
                                                 const SimulatorCaptureRecipe& recipe);

} // namespace SimulatorRecordingChannel

} // namespace vantora
