#include "canvas/CanvasFeatures.hpp"

#include "canvas/CanvasHost.hpp"

namespace vantora {

// Some are handed one made after them (the marquee the section tool, the comment press the
// comment editing): they keep the reference and use it only once everything is made.
CanvasFeatures::CanvasFeatures(CanvasHost& canvas, const Views& views)
    : services(canvas),
      marquee(services, views.marqueeView, sectionTool),
      frameDrag(services),
      pan(services),
      links(services, views.linkLayer),
      linkTool(services, views.linkLayer, views.bridge, links),
      sectionTool(services, views.sectionLayer, views.annotationCursorShield, frameDrag, sections),
      sections(services, views.sectionLayer, sectionTool),
      sectionCommands(services, views.sectionLayer, sectionTool),
      commentPress(services, views.bridge, commentEditing),
      commentPins(views.bridge, views.annotationPanel),
      commentRows(views.annotationPanel),
      commentEditing(services, services, views.bridge, views.annotationPanel, views.annotationCursorShield, commentPins),
      cards(services, services, views.bridge, views.frameLayer, commentPins),
      frameCommands(services, services, views.bridge),
      addFrames(services, services),
      arrangement(services),
      webSource(services, services),
      sidebarRequests(services, services, sectionCommands, webSource),
      devices(services, services, views.bridge),
      dockCommands(services, services, views.dock, views.bridge),
      interactions{&sectionTool, &frameDrag, &linkTool, &marquee, &pan,
                   &commentPress, &arrangement, &addFrames, &frameCommands} {
    // The commands the project window, its menu and its keys reach, each feature its own.
    CanvasActions& actions = canvas.actions();
    addFrames.addActions(actions);
    dockCommands.addActions(actions);
    frameCommands.addActions(actions);
    arrangement.addActions(actions);
    sectionTool.addActions(actions);
    devices.addActions(actions);
}

} // namespace vantora
