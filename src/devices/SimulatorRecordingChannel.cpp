/*
 * Turns user actions into the JSON text of a command and turns the bytes of a reply back into
 * checked records. Outgoing, an action checks its own coordinates or text before anything is
 * serialized. Incoming, the steps build on each other: replyTo limits the size, decodes and
 * matches the command id, checkReply then judges the content, and recordedStep derives a recipe
 * step. Decoding tests only structure and types, so a decoded reply may still hold nodes out of
 * range until checkReply has passed it. Nothing here keeps state between calls.
 */
#include "devices/SimulatorRecordingChannel.hpp"

#include "devices/SimulatorCapture.hpp"
#include "model/JSONValue.hpp"
#include "model/SimulatorCaptureRecipe.hpp"
#include "platform/UnicodeText.hpp"

#include <glib.h>

#include <cmath>

#include <nlohmann/json.hpp>

namespace vantora {

namespace {

constexpr const char* invalidResponse = "Invalid recorder response.";

std::string serialized(JSONObject object) {
    auto text = JSONValue(std::move(object)).write(JSONWriteOptions::compactEscapingSlashes());
    if (!text) throw std::runtime_error(text.error().description);
    return std::move(*text);
}

// Tests the JSON type before converting, so a wrong type gives false instead of an exception from
// get. On false, `out` keeps its old value. An integer such as 1 is accepted for a double, but not
// for a bool.
template <typename T>
bool read(const nlohmann::json& object, const char* key, T& out) {
    auto it = object.find(key);
    if (it == object.end()) return false;
    if constexpr (std::is_same_v<T, std::string>) {
        if (!it->is_string()) return false;
    } else if constexpr (std::is_same_v<T, bool>) {
        if (!it->is_boolean()) return false;
    } else {
        if (!it->is_number()) return false;
    }
    out = it->get<T>();
    return true;
}

// A missing member and an explicit null both succeed and leave `out` as it was; only a present
// value of another type fails.
bool readOptional(const nlohmann::json& object, const char* key, std::optional<std::string>& out) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return true;
    if (!it->is_string()) return false;
    out = it->get<std::string>();
    return true;
}

} // namespace

std::string_view SimulatorRecordingAction::name() const {
    switch (kind_) {
    case Kind::tap: return "tap";
    case Kind::type: return "type";
    case Kind::swipeUp: return "swipeUp";
    case Kind::swipeDown: return "swipeDown";
    case Kind::refresh: return "refresh";
    }
    return "refresh";
}

// Compares just the members that the kind uses. A tap with a NaN coordinate is unequal even to
// itself.
bool operator==(const SimulatorRecordingAction& a, const SimulatorRecordingAction& b) {
    if (a.kind_ != b.kind_) return false;
    if (a.kind_ == SimulatorRecordingAction::Kind::tap) return a.x_ == b.x_ && a.y_ == b.y_;
    if (a.kind_ == SimulatorRecordingAction::Kind::type) return a.text_ == b.text_;
    return true;
}

std::string SimulatorRecordingAction::command(const std::string& id) const {
    JSONObject object{{"id", JSONValue(id)}, {"action", JSONValue(name())}};
    if (kind_ == Kind::tap) {
        // The edges belong to the screen: 0 and 1 pass, 1.01 throws.
        const bool inside = std::isfinite(x_) && std::isfinite(y_) && x_ >= 0 && x_ <= 1 && y_ >= 0 && y_ <= 1;
        if (!inside) throw SimulatorCapture::failure("Tap inside the preview.");
        object.insert_or_assign("x", JSONValue(x_));
        object.insert_or_assign("y", JSONValue(y_));
    } else if (kind_ == Kind::type) {
        // The order matters: UTF-8 is validated before the text functions see the bytes, and the
        // byte limit keeps the grapheme count to 4096 bytes at most. Both limits are needed: 1500
        // characters of three bytes each are within 2000 characters but make 4500 bytes, and are
        // refused.
        const bool fits = g_utf8_validate(text_.data(), static_cast<gssize>(text_.size()), nullptr) && !isBlank(text_) &&
                          text_.size() <= maxTypedBytes && graphemeCount(text_) <= maxTypedCharacters;
        if (!fits) throw SimulatorCapture::failure("Enter text up to 2000 characters (4 KiB).");
        object.insert_or_assign("value", JSONValue(text_));
    }
    return serialized(std::move(object));
}

std::string simulatorRecordingStopCommand(const std::string& id) {
    return serialized(JSONObject{{"id", JSONValue(id)}, {"action", JSONValue("stop")}});
}

bool SimulatorRecordingNode::isValid() const {
    if (selector.empty() || selector.size() > maxSelectorBytes || label.size() > maxLabelBytes) return false;
    for (double v : {x, y, w, h}) {
        if (!std::isfinite(v)) return false;
    }
    // The slack absorbs rounding in the fractions: x 0.5 with w 0.5005 ends at 1.0005 and passes,
    // while w 0.502 ends at 1.002 and fails.
    return x >= 0 && y >= 0 && w > 0 && h > 0 && x + w <= 1.001 && y + h <= 1.001;
}

std::optional<SimulatorRecordingReply> SimulatorRecordingReply::decode(std::string_view bytes) {
    nlohmann::json root;
    try {
        root = nlohmann::json::parse(bytes);
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
    if (!root.is_object()) return std::nullopt;
    SimulatorRecordingReply reply;
    if (!read(root, "id", reply.id)) return std::nullopt;
    auto nodes = root.find("nodes");
    if (nodes == root.end() || !nodes->is_array()) return std::nullopt;
    reply.nodes.reserve(nodes->size());
    for (const auto& item : *nodes) {
        // One malformed node rejects the whole reply; no partial list is returned.
        if (!item.is_object()) return std::nullopt;
        SimulatorRecordingNode node;
        if (!read(item, "selector", node.selector) || !read(item, "label", node.label) || !read(item, "x", node.x) ||
            !read(item, "y", node.y) || !read(item, "w", node.w) || !read(item, "h", node.h) ||
            !read(item, "editable", node.editable) || !read(item, "secure", node.secure)) {
            return std::nullopt;
        }
        reply.nodes.push_back(std::move(node));
    }
    if (!readOptional(root, "action", reply.action) || !readOptional(root, "value", reply.value) ||
        !readOptional(root, "error", reply.error)) {
        return std::nullopt;
    }
    return reply;
}

namespace SimulatorRecordingChannel {

std::optional<SimulatorRecordingReply> replyTo(std::string_view bytes, std::string_view expected) {
    // Checked before parsing, so an oversized reply costs no JSON work.
    if (bytes.size() > maxReplyBytes) return std::nullopt;
    auto reply = SimulatorRecordingReply::decode(bytes);
    if (!reply || reply->id != expected) return std::nullopt;
    return reply;
}

void checkReply(const SimulatorRecordingReply& reply) {
    // Comes first so that the runner's own message wins over complaints about the nodes sent with
    // it. Even an empty error text counts as an error.
    if (reply.error) throw SimulatorRecordingActionError(*reply.error);
    if (reply.nodes.size() > maxNodes) throw SimulatorCapture::failure(invalidResponse);
    for (const auto& node : reply.nodes) {
        if (!node.isValid()) throw SimulatorCapture::failure(invalidResponse);
    }
}

std::optional<SimulatorCaptureStep> recordedStep(const SimulatorRecordingReply& reply,
                                                 const SimulatorCaptureRecipe& recipe) {
    if (!reply.action) return std::nullopt;
    const auto action = SimulatorCaptureStep::actionFrom(*reply.action);
    if (!action) throw SimulatorCapture::failure("Unsupported recorded action.");
    SimulatorCaptureStep step;
    step.action = *action;
    // A reply without a value gives a step with an empty one; whether the action allows that is
    // left to the validation below.
    step.value = reply.value.value_or(std::string());
    // Works on a copy, so the caller's recipe keeps its steps.
    SimulatorCaptureRecipe context = recipe;
    context.steps = {step};
    context.validate();
    return step;
}

} // namespace SimulatorRecordingChannel

} // namespace vantora
