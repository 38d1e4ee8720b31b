/*
 * Writes a project file, opens it in a window and hands the document and controller to the fixture
 * once as many cards exist as frames were passed.
 */
#include "ProjectWindowTest.hpp"

#include "canvas/CanvasHost.hpp"

namespace vantora::test {

void ProjectWindowTest::openProject(const std::string& name, const std::vector<FrameModel>& frames,
                                    const std::vector<LinkModel>& links, const ViewportModel& viewport) {
    const std::filesystem::path file =
        writeProject(tmp.path(), name + ".vantora", payload(frames, {}, links, name, viewport));
    auto opened = openProjectWindow(
        file, [&](DocumentWindowController& c) { return c.canvasHost().bridge().frameManager().cardCount() == frames.size(); },
        input.get());
    // A fatal failure leaves only this helper, so the calling test runs on with the old member
    // values.
    ASSERT_TRUE(opened);
    document = opened.document;
    controller = opened.controller;
}

} // namespace vantora::test
