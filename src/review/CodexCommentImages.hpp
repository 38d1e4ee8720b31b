#pragma once
// The screenshots that travel with a comment fix: the pictures of image frames, redrawn to at
// most 1600 on the longer side and sent as PNG data addresses.

#include "model/FrameModel.hpp"
#include "platform/Task.hpp"

#include <map>
#include <string>
#include <vector>

namespace vantora {

namespace CodexCommentImages {

constexpr std::size_t maxFrames = 5;
constexpr int maxSide = 1600;
constexpr std::size_t maxDataURLLength = 9'000'000;

// Frame id -> "data:image/png;base64,…" (the later of two frames with one id wins). Throws
// OrvexFailure for more than five frames (before any picture is read) and for the first picture
// that cannot be read, drawn, encoded or sent; then nothing is returned. Decoding, drawing and
// encoding run on a worker; the frames are read on the calling (main) thread.
Task<std::map<std::string, std::string>> make(const std::vector<FrameModel>& frames);

// The same work for one picture, on the calling thread: the data address or the error.
// `agentName` names the agent in the too-large message.
std::string redraw(const std::string& label, const JSONValue* imageURL, const std::string& agentName,
                   std::size_t maxLength = maxDataURLLength);

} // namespace CodexCommentImages

} // namespace vantora
