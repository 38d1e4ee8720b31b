#include "canvas/CanvasFeatures.hpp"

namespace vantora {

// Some are handed one made after them (the marquee the section tool, the comment press the
// add-frame commands and the comment editing, the hand cursor the frame drag and the pan): they
// keep the reference and use it only once everything is made.
CanvasFeatures::CanvasFeatures(const Canvas& c, const Views& views)
    : writes(c.document),
      handCursor(views.panCursorShield, c.input, frameDrag, pan),
      zoom(c.document, c.selection, c.view),
      marquee(c.document, c.selection, c.previewClock, views.marqueeView, sectionTool),
      frameDrag(c.document, c.selection, c.input, c.grips, c.previewClock, writes, handCursor, views.snapGuides,
                c.showStore),
      pan(c.document, c.previewClock, handCursor),
      links(c.document, c.selection, frameDrag, views.linkLayer),
      linkTool(c.document, c.selection, c.coordinates, frameDrag, c.grips, views.linkLayer, views.bridge, links),
      sectionTool(c.document, c.selection, c.coordinates, c.input, views.sectionLayer, views.annotationCursorShield,
                  frameDrag, sections),
      sections(c.document, c.selection, views.sectionLayer, sectionTool),
      sectionCommands(c.document, c.selection, views.sectionLayer, sectionTool),
      commentPress(c.document, c.input, c.coordinates, frameDrag, addFrames, views.bridge, commentEditing,
                   views.annotationCursorShield),
      commentPins(views.bridge, views.annotationPanel),
      commentRows(views.annotationPanel),
      commentEditing(c.document, c.input, c.view, c.window, views.bridge, views.annotationPanel,
                     views.annotationCursorShield, commentPins),
      cards(c.document, c.input, frameDrag, views.bridge, views.frameLayer, commentPins),
      frameCommands(c.document, c.selection, writes, c.view, views.bridge),
      addFrames(c.document, c.selection, writes, zoom, c.window, c.view,
                {views.bridge, views.linkLayer, views.sectionLayer, arrangement}),
      arrangement(c.document, c.selection, writes, c.picker),
      webSource(c.document, c.view, frameCommands),
      sidebarRequests(c.document, c.selection, c.input, c.view, sectionCommands, webSource),
      devices(c.document, c.selection, c.input, c.view, views.bridge),
      dockCommands(c.document, c.input, c.modes, zoom, frameCommands, views.bridge, c.actions),
      interactions{&sectionTool, &frameDrag, &linkTool, &marquee, &pan,
                   &commentPress, &arrangement, &addFrames, &frameCommands} {
    // The commands the project window, its menu and its keys reach, each feature its own.
    CanvasActions& actions = c.actions;
    addFrames.addActions(actions);
    dockCommands.addActions(actions);
    frameCommands.addActions(actions);
    arrangement.addActions(actions);
    sectionTool.addActions(actions);
    devices.addActions(actions);
}

} // namespace vantora
