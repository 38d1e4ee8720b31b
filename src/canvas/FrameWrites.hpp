#pragma once
// The store writes of the canvas's features that go together as one undo step: moving frames,
// deleting frames, or any run of store operations under one undo group with the action's name.
// The document is held weakly: once it is gone nothing is written. Main thread only.

#include "platform/Geometry.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vantora {

class VantoraDocument;
class WorkspaceStore;

class FrameWrites {
public:
    explicit FrameWrites(const std::weak_ptr<VantoraDocument>& document) : document_(document) {}

    // Runs `writes` on the store as one undo group named `action` (none: the store's own names
    // stand). False without a document.
    bool group(const std::optional<std::string>& action, const std::function<void(WorkspaceStore&)>& writes);
    // Writes new positions (world units) as one undo group named `action`; nothing for none.
    void moveFrames(const std::vector<std::pair<std::string, Point>>& targets, const std::string& action);
    // Deletes the frames as one undo group named `action`; nothing for none.
    void deleteFrames(const std::vector<std::string>& ids, const std::string& action);

private:
    const std::weak_ptr<VantoraDocument>& document_;
};

} // namespace vantora
