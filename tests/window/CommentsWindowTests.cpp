// Comments in a project window with real input: comment mode, a pin placed on a button of a live
// page at scale 0.4 (with the element's context and picture), an area comment, the pin editor's
// edits as undo steps, and the comments panel with copy and download.

#include "canvas/CanvasFixtures.hpp"
#include "canvas/CanvasHost.hpp"
#include "canvas/comments/CommentEditing.hpp"
#include "canvas/comments/CommentPressInteraction.hpp"
#include "comments/AnnotationCopyFormatter.hpp"
#include "comments/PinOverlayView.hpp"
#include "frames/FrameCardView.hpp"
#include "model/VantoraDocument.hpp"
#include "platform/DocumentController.hpp"
#include "platform/ui/Pasteboard.hpp"
#include "platform/ui/Sheets.hpp"
#include "platform/ui/ScaledChildHost.hpp"
#include "support/TestSupport.hpp"
#include "support/gui/AppEnvironment.hpp"
#include "support/gui/Display.hpp"
#include "support/gui/FixtureServer.hpp"
#include "support/gui/PictureColours.hpp"
#include "support/gui/RenderToPng.hpp"
#include "support/gui/WebScript.hpp"
#include "support/gui/XInput.hpp"
#include "window/DocumentWindowController.hpp"

#include <X11/keysym.h>
#include <cairo.h>
#include <gtest/gtest.h>

#include <cmath>
#include <regex>

using namespace vantora;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// The third button lies at a known x: 40 px of list padding plus half of its 200 px width gives a
// centre of 140. Its y depends on how the engine lays out the line, so the test asks the page for
// it. The section starts at 340 px (a list of 20 + 5 × 56 + 20, then a 20 px margin) and is empty
// below its heading, which leaves room for dragging an area.
const char* listPage = R"(<!doctype html><html><head><style>
body { margin: 0; font: 16px sans-serif; background: #fff; }
#plans { list-style: none; margin: 0; padding: 20px 40px; }
#plans li { height: 56px; }
#plans button { width: 200px; height: 40px; font: 16px sans-serif; background: #4f46e5; color: #fff; border: 0; border-radius: 8px; }
section { margin: 20px 40px; height: 220px; background: #eef2ff; }
h2 { margin: 0; padding: 10px; font-size: 20px; }
</style></head><body>
<ul id="plans"><li><button data-testid="plan-1">Plan 1</button></li><li><button data-testid="plan-2">Plan 2</button></li><li><button data-testid="plan-3">Plan 3</button></li><li><button data-testid="plan-4">Plan 4</button></li><li><button data-testid="plan-5">Plan 5</button></li></ul>
<section><h2>Details</h2></section>
</body></html>)";

// Searches depth first and tests a widget before its children, so the first match in tree order
// wins and the root itself can be the answer. Gives nullptr when nothing carries the name; callers
// that poll for menu entries rely on that while the popover is still being built.
Gtk::Widget* findNamed(Gtk::Widget& root, const std::string& name) {
    if (root.get_name().raw() == name) return &root;
    for (auto* child = root.get_first_child(); child; child = child->get_next_sibling()) {
        if (auto* found = findNamed(*child, name)) return found;
    }
    return nullptr;
}

// Holds what the tests share: the app environment, scripted sheets, an in-memory pasteboard and
// real X input. The members are built before SetUp runs, hence before the private display is
// there, so whatever needs the display is made in SetUp.
class CommentsWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The display has to exist before the input object is made, because that object talks to
        // it. A fatal failure here makes GoogleTest skip the test body.
        ASSERT_TRUE(test::PrivateDisplay::ensure()) << "cannot start a private X server";
        VANTORA_REQUIRE_DISPLAY();
        input_.emplace();
        ASSERT_TRUE(input_->ok()) << "the X test extension is needed";
        env.useAppTheme();
        test::AppEnvironment::useProjectWindows();
        // The app keeps a plain pointer to this fixture's member, so TearDown has to take it back
        // before the fixture is destroyed. GoogleTest runs TearDown even when SetUp failed, so the
        // pointer is cleared in that case too.
        Pasteboard::setGeneral(&pasteboard);
    }
    void TearDown() override { Pasteboard::setGeneral(nullptr); }

    // Goes through a real project file: the frames, comments and viewport are written to disk and
    // opened as a window. The file name is fixed, so a test that opens a second project replaces
    // the first one's file. A failed opening is recorded here without stopping, and the callers
    // assert on the returned document before they use it.
    std::shared_ptr<VantoraDocument> open(const std::vector<FrameModel>& frames, const std::vector<AnnotationModel>& comments,
                                          const ViewportModel& viewport) {
        const fs::path file = test::writeProject(tmp.path(), "Comments.vantora", test::payload(frames, comments, {}, "Comments", viewport));
        auto opened = test::openProjectWindow(file);
        EXPECT_TRUE(opened);
        return opened.document;
    }
    static DocumentWindowController& controllerOf(VantoraDocument& document) {
        // Casting to a reference throws std::bad_cast if the first controller is of another type,
        // so a wrong window ends the test here instead of handing on a null pointer.
        return dynamic_cast<DocumentWindowController&>(*document.windowControllers().at(0));
    }
    // Comment mode through the C key, as the window's keys give it.
    void enterCommentMode(CanvasHost& canvas, Gtk::Window& window) {
        // The key goes to whatever window has the keyboard focus, so the focus is set first. The
        // function returns void because the ASSERT macros need that.
        input_->focusWindow(window);
        input_->key(XK_c);
        ASSERT_TRUE(test::runMainLoopUntil([&] { return canvas.annotationMode(); })) << "C turns comment mode on";
        EXPECT_TRUE(canvas.annotationCursorShield().get_visible());
    }
    void typeText(const std::string& text) {
        // For printable ASCII the X keysym equals the character code ('a' is 0x61 in both), so a
        // character can be passed on as it is. Other characters would need a real mapping; the
        // tests type lower-case letters and spaces.
        for (char c : text) input_->key(c == ' ' ? XK_space : static_cast<unsigned long>(c));
    }
    std::size_t undoCount(VantoraDocument& document) { return document.undoManager().undoCount(); }

    // Declared first because the two references below are taken from it: members are initialised
    // in the order of declaration and destroyed in reverse.
    test::AppEnvironment env;
    const test::TemporaryFolder& tmp = env.projects();
    ScriptedSheets& sheets = env.useScriptedSheets();
    MemoryPasteboard pasteboard;
    std::optional<test::XInput> input_;  // made once the private display runs
};

// Whether the page draws its comment-mode outline over an element (waits for it).
bool pageOutlinesAnElement(WebKitWebView* page) {
    // The outline is recognised by its inline style: a direct child of the body with the largest
    // 32-bit z-index that is set to display as a block. The collection of children has no some()
    // of its own, so the array method is borrowed. The script turns its answer into a string,
    // which is why it is compared with "true".
    return test::runMainLoopUntil([&] {
        return test::evaluateScript(page, "String([].some.call(document.body.children, function (e) {"
                                          " return e.style.zIndex === '2147483647' && e.style.display === 'block'; }))") ==
               "true";
    });
}

// Where a page point (CSS pixels) of a frame lies in the canvas.
Point canvasPoint(const FrameModel& frame, const ViewportModel& v, double cssX, double cssY) {
    // The page area is given in unscaled card units, so offset and size are both multiplied by the
    // scale, and the CSS position is stretched by the ratio of drawn width to frame width. With
    // pan 40, scale 0.4 and a body as wide as its 1000 px frame, CSS x 140 lands at 40 + 0.4 ×
    // body.x + 56.
    const double s = v.scale;
    const Rect body = AnnotationPlacement::pageArea(frame, s);
    return {v.panX + s * body.x + cssX * (body.width * s) / frame.w, v.panY + s * body.y + cssY * (body.height * s) / frame.h};
}

} // namespace

TEST_F(CommentsWindowTest, ACommentPlacedOnAButtonOfALivePageAtScaleFortyPercent) {
    test::FixtureServer server(test::FixtureServer::page(listPage));
    ASSERT_TRUE(server.listening());
    // The frame needs the server's address, so the server is started and checked before the frame
    // is described.
    const FrameModel frame = test::webFrame("f1", server.url("/"), 0, 0, 1000, 700);
    ViewportModel viewport;
    viewport.scale = 0.4;
    viewport.panX = 40;
    viewport.panY = 40;
    auto document = open({frame}, {}, viewport);
    ASSERT_TRUE(document);
    auto& controller = controllerOf(*document);
    CanvasHost& canvas = controller.canvasHost();
    WebKitWebView* page = canvas.bridge().orvexWebView("f1");
    ASSERT_NE(page, nullptr);
    // An empty document also reports "complete" before the real page has loaded. Asking for an
    // element of the fixture as well makes sure the script talks to the right document.
    ASSERT_TRUE(test::runMainLoopUntil(
        [&] { return test::evaluateScript(page, "document.readyState + ':' + !!document.getElementById('plans')") == "complete:true"; },
        30s));
    // The page is asked for the button's centre instead of the test computing it, so fonts and
    // line layout cannot shift the target. The answer comes back as "x,y" and is split at the
    // comma.
    const std::string rect = test::evaluateScript(
        page, "(function(){var r=document.querySelector('#plans li:nth-child(3) button').getBoundingClientRect();"
              "return r.left+r.width/2+','+(r.top+r.height/2);})()");
    const double cssX = std::stod(rect.substr(0, rect.find(',')));
    const double cssY = std::stod(rect.substr(rect.find(',') + 1));

    enterCommentMode(canvas, controller.window());
    const Point at = canvasPoint(frame, viewport, cssX, cssY);
    // Hovering highlights the element under the pointer in the page.
    input_->moveTo(canvas, std::round(at.x) - 3, std::round(at.y));
    // X reports motion when the pointer changes place, so the pointer first stops three pixels to
    // the left. The second move then gives a motion event at the target even if the pointer had
    // been there already.
    input_->moveTo(canvas, std::round(at.x), std::round(at.y));
    EXPECT_TRUE(test::runMainLoopUntil([&] { return canvas.commentPress().highlightFrameID() == std::optional<std::string>("f1"); }));
    EXPECT_TRUE(pageOutlinesAnElement(page)) << "the page outlines the element";
    input_->click(canvas, std::round(at.x), std::round(at.y));
    // The click has to be answered by the page with the element under it before the editor can
    // open, so this wait is longer than the default.
    ASSERT_TRUE(test::runMainLoopUntil([&] { return canvas.isModalPresented(); }, 20s)) << "the page answered and the editor opened";
    ASSERT_EQ(canvas.commentEditing().pinDrafts().size(), 1u);
    // This reference points into the drafts, which are empty once the comment is saved. It is used
    // only before that; the later waits look the draft up again.
    const auto& draft = canvas.commentEditing().pinDrafts().begin()->second;
    const JSONObject* element = draft.elementJSON.asObject();
    ASSERT_NE(element, nullptr);
    // The path starts at the nearest ancestor with an id and counts down from there by position.
    // On failure the message prints the page's inner size and the point in both units, which tells
    // a wrong hit from a wrong selector.
    EXPECT_EQ(*element->at("selector").asString(), "#plans > li:nth-child(3) > button")
        << "viewport " << test::evaluateScript(page, "innerWidth + 'x' + innerHeight") << " at " << draft.ann.xPct << ", "
        << draft.ann.yPct << " for " << cssX << ", " << cssY;
    EXPECT_EQ(*element->at("textContent").asString(), "Plan 3");
    // The expected name is the button's data-testid value, and the label of the comment below is
    // the same text.
    EXPECT_EQ(*element->at("componentName").asString(), "plan-3");
    EXPECT_EQ(draft.elementLabel, "plan-3");
    // The pin sits where the click was, in percent of the page (within a screen point).
    EXPECT_NEAR(draft.ann.xPct, cssX / 10, 0.35);
    // Percent of a 700 px high page is cssY × 100 / 700, hence the division by 7; for the 1000 px
    // width it is 10. The pointer sits on whole screen pixels, and one of them is 2.5 CSS pixels
    // at scale 0.4: about 0.25 % of the width and 0.36 % of the height, just inside the
    // tolerances.
    EXPECT_NEAR(draft.ann.yPct, cssY / 7, 0.45);
    EXPECT_EQ(canvas.commentEditing().pinEditorModal()->titleLabel().get_text(), "Comment #1");

    // The element's picture: 200 × 40 CSS pixels drawn at twice their size.
    ASSERT_TRUE(test::runMainLoopUntil([&] { return static_cast<bool>(canvas.commentEditing().pinDrafts().begin()->second.screenshotImage); }, 20s));
    const auto image = canvas.commentEditing().pinDrafts().begin()->second.screenshotImage;
    EXPECT_EQ(image->get_width(), 400);
    EXPECT_EQ(image->get_height(), 80);
    EXPECT_TRUE(canvas.commentEditing().pinEditorModal()->thumbnailShown());

    // Typed into the note, saved with a real click: one undo step named after the change.
    ASSERT_TRUE(test::runMainLoopUntil([&] { return canvas.commentEditing().pinEditorModal()->noteView().has_focus(); }));
    typeText("make it bigger");
    ASSERT_TRUE(test::runMainLoopUntil([&] { return canvas.commentEditing().pinEditorModal()->workingComment() == "make it bigger"; }));
    // Counted after the typing and just before the save, so the comparison below shows that saving
    // itself adds exactly one step.
    const std::size_t undos = undoCount(*document);
    Gtk::Button& save = canvas.commentEditing().pinEditorModal()->saveButton();
    // A click is given in the widget's own coordinates; half of its width and height is its
    // middle.
    input_->click(save, save.get_width() / 2.0, save.get_height() / 2.0);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return document->workspace().annotations().size() == 1; }));
    const AnnotationModel& stored = document->workspace().annotations()[0];
    EXPECT_EQ(stored.comment, "make it bigger");
    EXPECT_EQ(stored.num, 1);
    const JSONObject* storedElement = stored.extras.at("element").asObject();
    ASSERT_NE(storedElement, nullptr);
    // The picture travels inside the element's JSON, so it is stored with the comment in the
    // project and not beside it.
    EXPECT_TRUE(storedElement->contains("screenshot"));
    EXPECT_EQ(undoCount(*document), undos + 1);
    EXPECT_EQ(document->undoManager().undoActionName(), "Add Comment");
    EXPECT_TRUE(canvas.commentEditing().pinDrafts().empty());
    EXPECT_TRUE(canvas.annotationCursorShield().get_visible()) << "comment mode goes on";

    // The pin on the card.
    auto* overlay = dynamic_cast<PinOverlayView*>(canvas.bridge().frameManager().card("f1")->container().pinOverlay());
    ASSERT_NE(overlay, nullptr);
    // The pin appears once the overlay has taken over the changed list of comments and laid it
    // out, which needs turns of the main loop.
    ASSERT_TRUE(test::runMainLoopUntil([&] { return overlay->placement(stored.id).has_value(); }));

    // An area: dragged over the empty part of the section.
    const std::string section = test::evaluateScript(
        page, "(function(){var r=document.querySelector('section').getBoundingClientRect();return r.left+','+r.top;})()");
    // The section starts at (40, 340), so the drag begins at about (100, 460) and ends at (420,
    // 508). That stays below the heading and above the section's lower edge at 560, so the section
    // is the element under the whole area.
    const double sx = std::stod(section.substr(0, section.find(','))) + 60;
    const double sy = std::stod(section.substr(section.find(',') + 1)) + 120;
    const Point from = canvasPoint(frame, viewport, sx, sy);
    const Point to = canvasPoint(frame, viewport, sx + 320, sy + 48);
    input_->moveTo(canvas, std::round(from.x), std::round(from.y));
    input_->press();
    // The streamed text is evaluated only when the expectation fails. It then shows the state of
    // the canvas and which widget GTK finds under the pointer, which tells whether something else
    // took the press.
    EXPECT_TRUE(test::runMainLoopUntil([&] { return canvas.commentPress().press().has_value(); }, 3s))
        << "shield " << canvas.annotationCursorShield().get_visible() << " modal " << canvas.isModalPresented()
        << " mode " << canvas.annotationMode() << " at " << from.x << "," << from.y << " picked "
        << [&] {
               // gtk_widget_pick wants coordinates of the widget it is asked on, here the window,
               // so the canvas point is translated first.
               double wx = 0, wy = 0;
               canvas.translate_coordinates(controller.window(), from.x, from.y, wx, wy);
               GtkWidget* picked = gtk_widget_pick(GTK_WIDGET(controller.window().gobj()), wx, wy, GTK_PICK_DEFAULT);
               return picked ? std::string(G_OBJECT_TYPE_NAME(picked)) + "/" + gtk_widget_get_name(picked) : std::string("none");
           }();
    // The pointer moves in four equal parts, as a hand would drag, so the interaction sees motion
    // between press and release and not just a jump to the end.
    for (int step = 1; step <= 4; ++step) {
        input_->moveTo(canvas, std::round(from.x + (to.x - from.x) * step / 4), std::round(from.y + (to.y - from.y) * step / 4));
    }
    ASSERT_TRUE(test::runMainLoopUntil([&] { return canvas.annotationCursorShield().areaSelection().has_value(); }));
    const auto areaFile = test::renderOutputDir() / "comments-area-press.png";
    // Drawn while the button is still down, because the rectangle is gone after the release.
    EXPECT_TRUE(test::renderWidgetToPng(controller.window(), areaFile));
    input_->release();
    ASSERT_TRUE(test::runMainLoopUntil([&] { return canvas.isModalPresented() && canvas.commentEditing().pinDrafts().size() == 1; }, 20s));
    const auto& area = canvas.commentEditing().pinDrafts().begin()->second;
    // An area comment is told from a plain pin by having a size in percent.
    ASSERT_TRUE(area.ann.areaSizePct());
    std::smatch match;
    ASSERT_TRUE(std::regex_match(area.elementLabel, match, std::regex("Area (\\d+)\u00d7(\\d+) \u00b7 section"))) << area.elementLabel;
    // Each corner is rounded to a whole screen pixel, which at scale 0.4 shifts it by up to 1.25
    // CSS pixels. The two corners together can change a side by 2.5, so 3 is allowed.
    EXPECT_NEAR(std::stoi(match[1]), 320, 3);
    EXPECT_NEAR(std::stoi(match[2]), 48, 3);
    EXPECT_EQ(canvas.commentEditing().pinEditorModal()->titleLabel().get_text(), "Comment #2");
    EXPECT_FALSE(canvas.annotationCursorShield().areaSelection()) << "the rectangle goes on release";

    // Escape cancels the new pin: nothing stored, its number stays used.
    ASSERT_TRUE(test::runMainLoopUntil([&] { return canvas.commentEditing().pinEditorModal()->noteView().has_focus(); }));
    // Escape is sent once the note has the focus, so that it reaches the editor and not the canvas
    // behind it.
    input_->key(XK_Escape);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return !canvas.isModalPresented(); }));
    EXPECT_TRUE(canvas.commentEditing().pinDrafts().empty());
    EXPECT_EQ(document->workspace().annotations().size(), 1u);
    // One comment is stored, yet the next number is 3: the cancelled draft had already taken
    // number 2.
    EXPECT_EQ(document->workspace().nextAnnNum(), 3);

    // The card with its pin, out of comment mode.
    canvas.actions().activate("toggleCommentMode");
    const auto cardFile = test::renderOutputDir() / "comments-card-with-pins.png";
    EXPECT_FALSE(canvas.annotationMode());
    canvas.queue_draw();
    (void)test::waitForRepaint(controller.window());
    EXPECT_TRUE(test::renderWidgetToPng(controller.window(), cardFile));
}

// The picture saved with a comment is what the page shows at the element: here a heading whose
// colour and size come from a rule through its section, on a page whose body sets the text colour
// and font, pointed at with comment mode on and the page's outline drawn over it.
TEST_F(CommentsWindowTest, TheSavedPictureShowsTheElementAsThePageDrawsIt) {
    test::FixtureServer server(test::FixtureServer::page(R"(<!doctype html><html><head><style>
body { margin: 0; background: #fff; color: rgb(0, 120, 0); font-family: monospace; }
.hero { padding: 60px 80px; width: 320px; }
.hero h1 { color: rgb(200, 0, 0); font-size: 40px; margin: 0; }
</style></head><body><section class="hero"><h1>HHHHHH</h1><p>Body text</p></section></body></html>)"));
    ASSERT_TRUE(server.listening());
    // The heading's box is 320 CSS pixels wide, set by the section's content width, and the page
    // around it uses other colours. A picture made without the section's rule would come out green
    // instead of red.
    const FrameModel frame = test::webFrame("f1", server.url("/"), 0, 0, 1000, 700);
    ViewportModel viewport;
    viewport.scale = 0.5;
    viewport.panX = 40;
    viewport.panY = 40;
    auto document = open({frame}, {}, viewport);
    ASSERT_TRUE(document);
    auto& controller = controllerOf(*document);
    CanvasHost& canvas = controller.canvasHost();
    WebKitWebView* page = canvas.bridge().orvexWebView("f1");
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(test::runMainLoopUntil(
        [&] { return test::evaluateScript(page, "document.readyState + ':' + !!document.querySelector('h1')") == "complete:true"; },
        30s));
    const std::string rect = test::evaluateScript(
        page, "(function(){var r=document.querySelector('h1').getBoundingClientRect();"
              "return (r.left+60)+','+(r.top+r.height/2);})()");
    const double cssX = std::stod(rect.substr(0, rect.find(',')));
    const double cssY = std::stod(rect.substr(rect.find(',') + 1));

    enterCommentMode(canvas, controller.window());
    const Point at = canvasPoint(frame, viewport, cssX, cssY);
    input_->moveTo(canvas, std::round(at.x) - 3, std::round(at.y));
    input_->moveTo(canvas, std::round(at.x), std::round(at.y));
    // Asserted, not only expected: if the outline were not drawn, its absence from the picture at
    // the end would prove nothing.
    ASSERT_TRUE(pageOutlinesAnElement(page)) << "the page outlines the heading";
    input_->click(canvas, std::round(at.x), std::round(at.y));
    ASSERT_TRUE(test::runMainLoopUntil([&] { return canvas.isModalPresented(); }, 20s));
    ASSERT_EQ(canvas.commentEditing().pinDrafts().size(), 1u);
    // The point 60 px into the heading must pick the heading itself and not the section around it,
    // as the picture's size and colours below are those of the heading.
    EXPECT_EQ(*canvas.commentEditing().pinDrafts().begin()->second.elementJSON.asObject()->at("tagName").asString(), "h1");
    ASSERT_TRUE(test::runMainLoopUntil(
        [&] { return static_cast<bool>(canvas.commentEditing().pinDrafts().begin()->second.screenshotImage); }, 20s))
        << "the picture arrives";
    EXPECT_TRUE(canvas.commentEditing().pinEditorModal()->thumbnailShown());

    ASSERT_TRUE(test::runMainLoopUntil([&] { return canvas.commentEditing().pinEditorModal()->noteView().has_focus(); }));
    typeText("red title");
    ASSERT_TRUE(test::runMainLoopUntil([&] { return canvas.commentEditing().pinEditorModal()->workingComment() == "red title"; }));
    Gtk::Button& save = canvas.commentEditing().pinEditorModal()->saveButton();
    input_->click(save, save.get_width() / 2.0, save.get_height() / 2.0);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return document->workspace().annotations().size() == 1; }));
    // From here on the test reads what was stored in the project, not the draft, so it covers the
    // picture's way through saving as well.
    const JSONObject* stored = document->workspace().annotations()[0].extras.at("element").asObject();
    ASSERT_NE(stored, nullptr);
    ASSERT_TRUE(stored->contains("screenshot"));
    const std::string picture = *stored->at("screenshot").asString();
    {
        gsize length = 0;
        const std::string prefix = "data:image/png;base64,";
        // rfind with position 0 can match at the very start only, so this is a test for the
        // prefix; the Base64 text begins right after it.
        ASSERT_EQ(picture.rfind(prefix, 0), 0u);
        // GLib returns a newly allocated buffer that the caller owns, with its size in length. It
        // is written out for looking at and then freed with g_free.
        guchar* bytes = g_base64_decode(picture.c_str() + prefix.size(), &length);
        const auto file = test::renderOutputDir() / "comment-saved-picture.png";
        g_file_set_contents(file.c_str(), reinterpret_cast<const char*>(bytes), static_cast<gssize>(length), nullptr);
        g_free(bytes);
    }
    // The heading is 320 CSS pixels wide: its picture is 480 pixels wide, opaque, its text red
    // (not the page's green nor black), and without the page's outline.
    const test::PictureColours seen = test::measurePicture(picture);
    // Together with the other tests the expected widths fit a picture at twice the element's size
    // with a limit of 480: 200 becomes 400, while 320 would be 640 and stays at 480.
    EXPECT_EQ(seen.width, 480);
    EXPECT_LE(seen.height, 480);
    EXPECT_GE(seen.opaque, 0.99);
    // The dominant colour has to be the rule's rgb(200, 0, 0) within 12 per channel. Green from
    // the body would fail on the first two channels, and black on the first.
    EXPECT_NEAR(seen.dominant[0], 200, 12);
    EXPECT_NEAR(seen.dominant[1], 0, 12);
    EXPECT_NEAR(seen.dominant[2], 0, 12);
    EXPECT_GE(seen.shareNear({200, 0, 0}, 12), 0.05);
    // No pixel at all may come near the outline's colour; the wider tolerance of 24 also catches
    // edges that were softened a little.
    EXPECT_EQ(seen.shareNear({0xFE, 0x63, 0x37}, 24), 0) << "the comment-mode outline is not in the picture";
}

namespace {

// A page whose heading takes its colour from the hero section around it.
const char* heroPage = R"(<!doctype html><html><head><style>
body { margin: 0; background: #fff; font-family: sans-serif; }
.hero { padding: 40px 60px; background: rgb(20, 30, 90); color: rgb(250, 200, 40); }
.hero h1 { font-size: 48px; margin: 0; }
ul { margin: 20px 60px; padding: 0; list-style: none; }
li { height: 48px; border-bottom: 1px solid #ddd; }
</style></head><body><section class="hero"><h1>Ship faster</h1><p>Plans for every team</p></section>
<ul><li>First</li><li>Second</li><li>Third</li></ul></body></html>)";

// Places a comment with a real click at the page point (CSS pixels) of `frame` shown with
// `viewport`, waits for the editor, and gives the draft's picture as measured (width 0: none came
// within `wait`) together with the element's tag.
struct PlacedComment {
    // Stays empty when no draft appeared or its element has no tag, so a comparison with the
    // expected tag then fails instead of reading something missing.
    std::string tagName;
    test::PictureColours picture;
    bool editorSaysNoPicture = false;
};

} // namespace

class CommentPictureTest : public CommentsWindowTest {
protected:
    // Returns a value, so it cannot use the ASSERT macros; it records failures with EXPECT and
    // gives back what it has so far. The editor is left open, and the caller saves or cancels it.
    // It expects exactly one draft, so an earlier editor has to be closed before the next call.
    PlacedComment placeAt(CanvasHost& canvas, Gtk::Window& window, const FrameModel& frame, const ViewportModel& viewport,
                          double cssX, double cssY) {
        PlacedComment out;
        // If the mode is still on from an earlier placement in the same window, the key is not
        // pressed again.
        if (!canvas.annotationMode()) enterCommentMode(canvas, window);
        const Point at = canvasPoint(frame, viewport, cssX, cssY);
        input_->moveTo(canvas, std::round(at.x) - 3, std::round(at.y));
        input_->moveTo(canvas, std::round(at.x), std::round(at.y));
        input_->click(canvas, std::round(at.x), std::round(at.y));
        EXPECT_TRUE(test::runMainLoopUntil([&] { return canvas.isModalPresented() && canvas.commentEditing().pinDrafts().size() == 1; }, 20s))
            << "the page answered and the editor opened";
        // The expectation above does not stop the function, and without a draft begin() would have
        // nothing to point at.
        if (canvas.commentEditing().pinDrafts().size() != 1) return out;
        const auto& draft = canvas.commentEditing().pinDrafts().begin()->second;
        if (const JSONObject* element = draft.elementJSON.asObject()) {
            if (auto tag = element->find("tagName"); tag != element->end() && tag->second.asString()) out.tagName = *tag->second.asString();
        }
        PinEditorModal& editor = *canvas.commentEditing().pinEditorModal();
        (void)test::runMainLoopUntil([&] {
            // Ends with either outcome, picture or notice, so a page that cannot give a picture
            // does not cost the full 20 seconds. Which of the two came is judged by the caller
            // from the returned values.
            return static_cast<bool>(canvas.commentEditing().pinDrafts().begin()->second.screenshotImage) ||
                   editor.pictureUnavailableShown();
        }, 20s);
        out.editorSaysNoPicture = editor.pictureUnavailableShown();
        // Fetched again after the wait, because the screenshot may have been added to the
        // element's JSON in the meantime.
        const JSONObject* element = canvas.commentEditing().pinDrafts().begin()->second.elementJSON.asObject();
        if (element) {
            if (auto shot = element->find("screenshot"); shot != element->end() && shot->second.asString()) {
                // Measures the encoded picture in the JSON, the form in which it is stored, and
                // not the image object shown in the editor.
                out.picture = test::measurePicture(*shot->second.asString());
                EXPECT_TRUE(editor.thumbnailShown());
            }
        }
        return out;
    }
    // Cancels the shown editor with Escape and waits until it is gone.
    void cancelEditor(CanvasHost& canvas) {
        // Waits for the focus so that Escape reaches the editor, then for the draft to be gone as
        // well, since placeAt counts drafts.
        ASSERT_TRUE(test::runMainLoopUntil([&] { return canvas.commentEditing().pinEditorModal()->noteView().has_focus(); }));
        input_->key(XK_Escape);
        ASSERT_TRUE(test::runMainLoopUntil([&] { return !canvas.isModalPresented() && canvas.commentEditing().pinDrafts().empty(); }));
    }
};

// At 300 % the heading is wider than the window: its picture is what the page shows of it (its
// first 800 CSS pixels, 480 wide), in the colours it takes from the hero around it. Then the
// list row under it, at the same zoom.
TEST_F(CommentPictureTest, AHeadingWiderThanTheWindowAtThreeHundredPercentGetsItsPicture) {
    test::FixtureServer server(test::FixtureServer::page(heroPage));
    ASSERT_TRUE(server.listening());
    const FrameModel frame = test::webFrame("f1", server.url("/"), 0, 0, 1000, 700);
    ViewportModel viewport;
    // At scale 3 the negative pan brings the heading's left edge into view: 60 CSS pixels of
    // padding become 180, less 120 gives 60 canvas pixels, plus the body's own offset.
    viewport.scale = 3;
    viewport.panX = -120;
    viewport.panY = -60;
    auto document = open({frame}, {}, viewport);
    ASSERT_TRUE(document);
    auto& controller = controllerOf(*document);
    CanvasHost& canvas = controller.canvasHost();
    WebKitWebView* page = canvas.bridge().orvexWebView("f1");
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(test::runMainLoopUntil(
        [&] { return test::evaluateScript(page, "document.readyState + ':' + !!document.querySelector('h1')") == "complete:true"; },
        30s));
    // The page drawn at the zoom's resolution before the user points at it.
    auto& host = canvas.bridge().frameManager().card("f1")->container().pageHost();
    // While the host is still changing its resolution the page may be drawn at the old one.
    // Waiting for both conditions means the pointer meets the page in its final state.
    ASSERT_TRUE(test::runMainLoopUntil([&] { return host.renderFactor() == 3 && !host.settling(); }, 20s))
        << "render factor " << host.renderFactor();
    const std::string rect = test::evaluateScript(
        page, "(function(){var r=document.querySelector('h1').getBoundingClientRect();"
              "return (r.left+120)+','+(r.top+r.height/2)+','+r.width+','+r.height;})()");
    std::vector<double> numbers;
    // Splits the answer at its commas. Without a further comma substr takes the rest of the string
    // and at becomes npos, which ends the loop. "180,68,880,56" gives four numbers: the point to
    // click, then the heading's width and height.
    for (std::size_t at = 0; at != std::string::npos;) {
        const std::size_t comma = rect.find(',', at);
        numbers.push_back(std::stod(rect.substr(at, comma == std::string::npos ? comma : comma - at)));
        at = comma == std::string::npos ? comma : comma + 1;
    }
    ASSERT_EQ(numbers.size(), 4u) << rect;
    // Guards the premise of the test: 1000 px less 60 px of padding on both sides is 880, or 2640
    // canvas pixels at scale 3. In a wider window the case would no longer be tested.
    EXPECT_GT(numbers[2] * viewport.scale, canvas.get_width()) << "the heading is wider than the canvas at this zoom";

    const PlacedComment heading = placeAt(canvas, controller.window(), frame, viewport, numbers[0], numbers[1]);
    EXPECT_EQ(heading.tagName, "h1");
    EXPECT_FALSE(heading.editorSaysNoPicture);
    EXPECT_EQ(heading.picture.width, 480);
    // The visible 800 CSS pixels are drawn on 480, a factor of 0.6, and the height shrinks alike:
    // a heading 56 px high gives 33.6, rounded to 34.
    EXPECT_EQ(heading.picture.height, static_cast<int>(std::lround(numbers[3] * 480 / 800)));
    EXPECT_GE(heading.picture.shareNear({20, 30, 90}, 12), 0.5) << "the hero's background";
    // The letters cover a small part of the box and their edges blend with the background, so a
    // low share with a wider tolerance is enough to show the colour.
    EXPECT_GE(heading.picture.shareNear({250, 200, 40}, 24), 0.02) << "the heading's inherited colour";
    // The draft has to go before the row is clicked, because placeAt accepts exactly one.
    cancelEditor(canvas);

    const std::string row = test::evaluateScript(
        page, "(function(){var r=document.querySelector('li:nth-child(2)').getBoundingClientRect();"
              "return (r.left+40)+','+(r.top+r.height/2);})()");
    const PlacedComment listRow = placeAt(canvas, controller.window(), frame, viewport, std::stod(row.substr(0, row.find(','))),
                                          std::stod(row.substr(row.find(',') + 1)));
    EXPECT_EQ(listRow.tagName, "li");
    // The row is 880 px wide like the heading, so its picture meets the same limit.
    EXPECT_EQ(listRow.picture.width, 480);
}

// A click on the page's background comments on the body: its picture is the visible top-left
// part (800 × 600 CSS pixels of a 1000 × 700 page) on 480 × 360 pixels, at a zoom that draws the
// page at its own resolution and at one that draws it at three times that.
TEST_F(CommentPictureTest, AClickOnThePageBackgroundPicturesTheBody) {
    // html and body are given the full height. Otherwise the body would end below the 60 px
    // header, and a click at y 500 would not be inside its box.
    test::FixtureServer server(test::FixtureServer::page(R"(<!doctype html><html><head><style>
html, body { margin: 0; height: 100%; }
body { background: rgb(230, 240, 250); font-family: sans-serif; }
header { height: 60px; background: rgb(40, 40, 40); }
</style></head><body><header></header></body></html>)"));
    ASSERT_TRUE(server.listening());
    struct Case {
        double scale, panX, panY, cssX, cssY;
    };
    // The pan keeps the same page point in view at both scales: (700, 500) lands at (390, 290) for
    // 0.5 and at (600, 500) for 3, each plus the body's own offset.
    for (const Case& c : {Case{0.5, 40, 40, 700, 500}, Case{3, -1500, -1000, 700, 500}}) {
        SCOPED_TRACE("scale " + std::to_string(c.scale));
        const FrameModel frame = test::webFrame("f1", server.url("/"), 0, 0, 1000, 700);
        ViewportModel viewport;
        viewport.scale = c.scale;
        viewport.panX = c.panX;
        viewport.panY = c.panY;
        auto document = open({frame}, {}, viewport);
        ASSERT_TRUE(document);
        auto& controller = controllerOf(*document);
        CanvasHost& canvas = controller.canvasHost();
        WebKitWebView* page = canvas.bridge().orvexWebView("f1");
        ASSERT_NE(page, nullptr);
        ASSERT_TRUE(test::runMainLoopUntil(
            [&] { return test::evaluateScript(page, "document.readyState + ':' + !!document.querySelector('header')") == "complete:true"; },
            30s));
        auto& host = canvas.bridge().frameManager().card("f1")->container().pageHost();
        // The expected factor comes from the host's own rule for this scale and page size, so the
        // test follows that rule if it changes.
        const double factor = ScaledChildHost::renderFactorFor(c.scale, 1000, 700);
        ASSERT_TRUE(test::runMainLoopUntil([&] { return host.renderFactor() == factor && !host.settling(); }, 20s));
        const PlacedComment body = placeAt(canvas, controller.window(), frame, viewport, c.cssX, c.cssY);
        EXPECT_EQ(body.tagName, "body");
        EXPECT_FALSE(body.editorSaysNoPicture);
        EXPECT_EQ(body.picture.width, 480);
        // 800 × 600 shrinks by 0.6 to 480 × 360, which keeps the proportions.
        EXPECT_EQ(body.picture.height, 360);
        EXPECT_GE(body.picture.shareNear({230, 240, 250}, 10), 0.8) << "the body's background";
        // The header takes 60 of the 600 visible pixels, 10 % of the picture, and the body the
        // other 90 %. The limits of 5 % and 80 % leave room for scaling at the border.
        EXPECT_GE(body.picture.shareNear({40, 40, 40}, 10), 0.05) << "its header at the top";
        cancelEditor(canvas);
        // The next round writes its project under the same file name, so the window of this round
        // is closed first.
        test::closeAllDocuments();
    }
}

// An element that draws no box of its own (a component's wrapper with display: contents) cannot
// be pictured: the editor says so where the picture would be, and the comment saves without one.
TEST_F(CommentPictureTest, WithoutAPictureTheEditorSaysSoAndTheCommentStillSaves) {
    test::FixtureServer server(test::FixtureServer::page(R"(<!doctype html><html><head><style>
body { margin: 0; font: 30px sans-serif; }
</style></head><body><p>Above</p><div data-testid="promo" style="display: contents"><span>Summer sale</span></div></body></html>)"));
    ASSERT_TRUE(server.listening());
    const FrameModel frame = test::webFrame("f1", server.url("/"), 0, 0, 1000, 700);
    ViewportModel viewport;
    viewport.scale = 0.5;
    viewport.panX = 40;
    viewport.panY = 40;
    auto document = open({frame}, {}, viewport);
    ASSERT_TRUE(document);
    auto& controller = controllerOf(*document);
    CanvasHost& canvas = controller.canvasHost();
    WebKitWebView* page = canvas.bridge().orvexWebView("f1");
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(test::runMainLoopUntil(
        [&] { return test::evaluateScript(page, "document.readyState + ':' + !!document.querySelector('span')") == "complete:true"; },
        30s));
    // The wrapper has no box, so its own rectangle would be empty. The point is taken from the
    // text inside it instead.
    const std::string rect = test::evaluateScript(
        page, "(function(){var r=document.querySelector('span').getBoundingClientRect();"
              "return (r.left+20)+','+(r.top+r.height/2);})()");
    const PlacedComment promo = placeAt(canvas, controller.window(), frame, viewport, std::stod(rect.substr(0, rect.find(','))),
                                        std::stod(rect.substr(rect.find(',') + 1)));
    // The click lands on the span, but the comment belongs to the wrapper around it, the one that
    // carries the data-testid.
    EXPECT_EQ(promo.tagName, "div");
    EXPECT_EQ(promo.picture.width, 0);
    ASSERT_TRUE(promo.editorSaysNoPicture) << "the editor says there is no picture";
    PinEditorModal& editor = *canvas.commentEditing().pinEditorModal();
    EXPECT_EQ(editor.pictureNote().get_text(), "Couldn\u2019t take a picture of this element.");
    EXPECT_FALSE(editor.thumbnailShown());
    // The notice has just been made visible, and its height is meaningful only after a layout,
    // which comes with the repaint.
    ASSERT_TRUE(test::waitForRepaint(controller.window()));
    EXPECT_GT(editor.pictureNote().get_height(), 0);
    EXPECT_TRUE(test::renderWidgetToPng(controller.window(), test::renderOutputDir() / "comment-editor-no-picture.png"));

    ASSERT_TRUE(test::runMainLoopUntil([&] { return editor.noteView().has_focus(); }));
    typeText("bigger sale");
    ASSERT_TRUE(test::runMainLoopUntil([&] { return editor.workingComment() == "bigger sale"; }));
    Gtk::Button& save = editor.saveButton();
    input_->click(save, save.get_width() / 2.0, save.get_height() / 2.0);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return document->workspace().annotations().size() == 1; }));
    const AnnotationModel& stored = document->workspace().annotations()[0];
    EXPECT_EQ(stored.comment, "bigger sale");
    const JSONObject* element = stored.extras.at("element").asObject();
    ASSERT_NE(element, nullptr);
    EXPECT_EQ(*element->at("componentName").asString(), "promo");
    // The key is missing altogether, not present with an empty value, so readers can test for it
    // with contains.
    EXPECT_FALSE(element->contains("screenshot"));

    // Opened again, the stored comment shows neither a picture nor the word: it is only said
    // while the picture is being made.
    canvas.commentEditing().openPinEditor(stored.id);
    // The test goes on using the reference taken before the save: the same editor object is shown
    // again, so the notice of the first round must have been cleared from it.
    ASSERT_TRUE(test::runMainLoopUntil([&] { return editor.isShown(); }));
    EXPECT_FALSE(editor.pictureUnavailableShown());
    EXPECT_FALSE(editor.thumbnailShown());
}

// A comment on an image frame pictures the image as its page shows it.
TEST_F(CommentsWindowTest, ACommentOnAnImageFramePicturesTheImage) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 400, 300);
    cairo_t* cr = cairo_create(surface);
    // Cairo takes channels from 0 to 1, so the 8-bit values are divided by 255. The surface has no
    // alpha, and the whole picture is one colour that can be found again later.
    cairo_set_source_rgb(cr, 30 / 255.0, 140 / 255.0, 90 / 255.0);
    cairo_paint(cr);
    cairo_destroy(cr);
    std::string png;
    cairo_surface_write_to_png_stream(
        surface,
        [](void* closure, const unsigned char* data, unsigned int length) {
            // Cairo hands over the PNG in pieces, so each call appends. A lambda can serve as a C
            // callback only without captures, which is why the string comes in through the closure
            // pointer.
            static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
            return CAIRO_STATUS_SUCCESS;
        },
        &png);
    cairo_surface_destroy(surface);
    gchar* base64 = g_base64_encode(reinterpret_cast<const guchar*>(png.data()), png.size());
    const FrameModel frame = test::imageFrame("img", std::string("data:image/png;base64,") + base64, 0, 0, 400, 300);
    // The data URL was built as a string of its own, so GLib's buffer can be freed here.
    g_free(base64);
    ViewportModel viewport;
    viewport.scale = 1;
    viewport.panX = 60;
    viewport.panY = 60;
    auto document = open({frame}, {}, viewport);
    ASSERT_TRUE(document);
    auto& controller = controllerOf(*document);
    CanvasHost& canvas = controller.canvasHost();
    enterCommentMode(canvas, controller.window());
    // The middle of the 400 × 300 image, away from its borders.
    const Point at = canvasPoint(frame, viewport, 200, 150);
    input_->moveTo(canvas, std::round(at.x) - 3, std::round(at.y));
    input_->click(canvas, std::round(at.x), std::round(at.y));
    ASSERT_TRUE(test::runMainLoopUntil([&] { return canvas.isModalPresented(); }, 20s));
    ASSERT_EQ(canvas.commentEditing().pinDrafts().size(), 1u);
    ASSERT_TRUE(test::runMainLoopUntil(
        [&] { return static_cast<bool>(canvas.commentEditing().pinDrafts().begin()->second.screenshotImage); }, 20s))
        << "the picture arrives";
    const JSONObject* element = canvas.commentEditing().pinDrafts().begin()->second.elementJSON.asObject();
    ASSERT_NE(element, nullptr);
    const test::PictureColours seen = test::measurePicture(*element->at("screenshot").asString());
    EXPECT_EQ(seen.width, 480);
    // Twice the size would be 800 × 600; with the width held at 480 the height is 300 × 480 / 400
    // = 360.
    EXPECT_EQ(seen.height, 360);
    EXPECT_GE(seen.shareNear({30, 140, 90}, 12), 0.95);
}

TEST_F(CommentsWindowTest, ThePinEditorEditsResolvesAndDeletesAStoredCommentEachAsOneUndoStep) {
    // Nothing below asks the page for anything: the pin is placed from the percentages stored with
    // the comment.
    env.cardsWithoutPages();
    const FrameModel frame = test::webFrame("f1", "http://localhost:9/", 0, 0, 1000, 700);
    AnnotationModel c = test::comment("c1", "f1", "first text");
    c.num = 1;
    c.xPct = 30;
    c.yPct = 40;
    ViewportModel viewport;
    viewport.scale = 0.4;
    viewport.panX = 40;
    viewport.panY = 40;
    auto document = open({frame}, {c}, viewport);
    ASSERT_TRUE(document);
    auto& controller = controllerOf(*document);
    CanvasHost& canvas = controller.canvasHost();
    auto* overlay = dynamic_cast<PinOverlayView*>(canvas.bridge().frameManager().card("f1")->container().pinOverlay());
    ASSERT_NE(overlay, nullptr);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return overlay->placement("c1").has_value(); }));
    auto clickDot = [&] {
        // The place is read anew for each click because the dot may have moved since the last one.
        // It is given in the overlay's coordinates, so the click is aimed at the overlay. The
        // overlay must already have placed the pin, as the wait above makes sure.
        const Rect dot = overlay->placement("c1")->dot;
        input_->click(*overlay, std::round(dot.midX()), std::round(dot.midY()));
        ASSERT_TRUE(test::runMainLoopUntil([&] { return canvas.isModalPresented(); }));
    };
    // Uses the button's current size, so the button must have been laid out. At width 0 the click
    // would go to its corner, which is why the callers wait for a width first.
    auto clickButton = [&](Gtk::Widget& button) { input_->click(button, button.get_width() / 2.0, button.get_height() / 2.0); };

    clickDot();
    PinEditorModal& editor = *canvas.commentEditing().pinEditorModal();
    EXPECT_EQ(editor.titleLabel().get_text(), "Comment #1");
    EXPECT_TRUE(editor.saveButton().get_sensitive());
    // The running count goes up by one after each change, so a change that registered two steps,
    // or none, fails at its own place.
    std::size_t undos = undoCount(*document);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return editor.swatch(1).get_width() > 0; }));
    clickButton(editor.swatch(1));  // red, stored at once
    ASSERT_TRUE(test::runMainLoopUntil([&] { return document->workspace().annotations()[0].color == "red"; }));
    EXPECT_EQ(undoCount(*document), ++undos);
    EXPECT_EQ(document->undoManager().undoActionName(), "Edit Comment");

    ASSERT_TRUE(test::runMainLoopUntil([&] { return editor.noteView().has_focus(); }));
    // Ctrl+End puts the cursor behind the existing text, so the typed words follow "first text"
    // instead of landing wherever the cursor was.
    input_->key(XK_End, {XK_Control_L});
    typeText(" and more");
    input_->key(XK_Return, {XK_Control_L});  // Ctrl+Return saves
    ASSERT_TRUE(test::runMainLoopUntil([&] { return document->workspace().annotations()[0].comment == "first text and more"; }));
    // The whole typed passage is one step, not one for each key. Colour and text carry the same
    // action name but are separate steps.
    EXPECT_EQ(undoCount(*document), ++undos);
    EXPECT_EQ(document->undoManager().undoActionName(), "Edit Comment");
    EXPECT_FALSE(canvas.isModalPresented());

    // Ctrl+Return closed the editor, so it is opened again through the pin.
    clickDot();
    clickButton(editor.resolveButton());
    ASSERT_TRUE(test::runMainLoopUntil([&] { return document->workspace().annotations()[0].resolved; }));
    EXPECT_EQ(undoCount(*document), ++undos);
    EXPECT_EQ(document->undoManager().undoActionName(), "Change Comment Status");
    EXPECT_TRUE(canvas.isModalPresented()) << "resolving leaves the editor open";
    // The tooltip names what the next click would do, so it changes as soon as the comment is
    // resolved.
    EXPECT_EQ(editor.resolveButton().get_tooltip_text(), "Reopen comment");

    clickButton(editor.moreButton());
    // The menu's entries exist before the popover is shown, so the wait asks for being mapped and
    // having a size, not just for being there.
    ASSERT_TRUE(test::runMainLoopUntil(
        [&] { return editor.menuDeleteButton().get_mapped() && editor.menuDeleteButton().get_width() > 0; }));
    ASSERT_TRUE(test::waitForRepaint(editor.menuDeleteButton())) << "the menu is on screen before it is clicked";
    clickButton(editor.menuDeleteButton());
    ASSERT_TRUE(test::runMainLoopUntil([&] { return document->workspace().annotations().empty(); }));
    EXPECT_EQ(undoCount(*document), ++undos);
    EXPECT_EQ(document->undoManager().undoActionName(), "Delete Comment");
    EXPECT_FALSE(canvas.isModalPresented());
    // The overlay follows the document a little later, so the missing dot is waited for.
    ASSERT_TRUE(test::runMainLoopUntil([&] { return overlay->dotCount() == 0; }));
}

TEST_F(CommentsWindowTest, ThePanelListsHidesCountsCopiesAndDownloadsTheOpenComments) {
    env.cardsWithoutPages();
    // Set before the project opens; the label of the fix button checked below carries the name of
    // this provider.
    Defaults::standard().set(AgentProvider::providerKey, "claude");
    const FrameModel frame = test::webFrame("f1", "http://localhost:9/", 0, 0, 1000, 700);
    // The three comments cover different cases: one with an edit and a double space in its text,
    // one resolved, and one without text.
    AnnotationModel a = test::comment("c1", "f1", "Bigger  headline");
    a.num = 1;
    a.xPct = 20;
    a.yPct = 20;
    a.edits = {{"fontSize", "32px"}};
    AnnotationModel b = test::comment("c2", "f1", "Done already");
    b.num = 2;
    b.resolved = true;
    b.xPct = 60;
    b.yPct = 60;
    AnnotationModel c = test::comment("c3", "f1", "");
    c.num = 3;
    c.xPct = 40;
    c.yPct = 70;
    c.color = "purple";
    auto document = open({frame}, {a, b, c}, ViewportModel{});
    ASSERT_TRUE(document);
    auto& controller = controllerOf(*document);
    CanvasHost& canvas = controller.canvasHost();
    AnnotationPanel& panel = canvas.annotationPanel();
    Gtk::Widget* toggle = findNamed(controller.window(), "commentsPanel");
    ASSERT_NE(toggle, nullptr);
    input_->click(*toggle, toggle->get_width() / 2.0, toggle->get_height() / 2.0);
    // A click on an entry in the panel needs its final layout, so the test waits until the panel
    // has its width and the button has a size.
    ASSERT_TRUE(test::runMainLoopUntil([&] { return panel.get_width() >= 280 && panel.fixButton().get_width() > 0; }));

    EXPECT_EQ(panel.countLabel().get_text(), "3");
    // The button counts the open comments, 2, while the label above counts all 3.
    EXPECT_EQ(panel.fixButton().get_label(), "Fix with Claude \u00b7 2");
    ASSERT_NE(panel.cell(2), nullptr);
    // The double space is kept, and a second line names the edited property without its value.
    EXPECT_EQ(panel.cell(0)->commentLabel().get_text(), "Bigger  headline\nEdits: fontSize");
    EXPECT_EQ(panel.cell(2)->commentLabel().get_text(), "No comment");
    EXPECT_EQ(AnnotationCellView::metaText(*panel.cell(0)->info()), "#1  f1 \u00b7 1000\u00d7700");

    auto* overlay = dynamic_cast<PinOverlayView*>(canvas.bridge().frameManager().card("f1")->container().pinOverlay());
    ASSERT_NE(overlay, nullptr);
    EXPECT_EQ(overlay->dotCount(), 3u);
    input_->click(panel.resolvedButton(), 13, 13);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return panel.hidesResolved(); }));
    EXPECT_EQ(panel.countLabel().get_text(), "2 of 3");
    // Hiding the resolved comments in the list filters the pins on the card too, from three to
    // two.
    EXPECT_EQ(overlay->dotCount(), 2u) << "the resolved pin leaves the page with it";
    const auto panelFile = test::renderOutputDir() / "comments-window-panel.png";
    EXPECT_TRUE(test::renderWidgetToPng(controller.window(), panelFile));

    // Copy All from the menu: the open comments' text; the button confirms.
    const std::string expected = AnnotationCopyFormatter::fullText(document->workspace().annotations(),
                                                                   document->workspace().frames(), document->workspace().sections());
    Gtk::MenuButton& menu = panel.fixMenuButton();
    input_->click(menu, menu.get_width() / 2.0, menu.get_height() / 2.0);
    Gtk::Widget* copyAll = nullptr;
    ASSERT_TRUE(test::runMainLoopUntil([&] {
        // The popover may not exist yet, or may still be without its entries, so both are looked
        // up at every poll. The pointer is kept for the click after the wait.
        copyAll = menu.get_popover() ? findNamed(*menu.get_popover(), "Copy All") : nullptr;
        return copyAll && copyAll->get_mapped() && copyAll->get_width() > 0;
    }));
    ASSERT_TRUE(test::waitForRepaint(*copyAll));
    input_->click(*copyAll, copyAll->get_width() / 2.0, copyAll->get_height() / 2.0);
    // The pasteboard is the fixture's own in memory and starts empty, so any content here comes
    // from this click.
    ASSERT_TRUE(test::runMainLoopUntil([&] { return pasteboard.contents.has_value(); }));
    EXPECT_EQ(*pasteboard.contents, expected);
    EXPECT_EQ(panel.fixButton().get_label(), "Copied");

    // A refused copy says so and shows no "Copied".
    pasteboard.refuseWrites = true;
    panel.setAnnotations(panel.annotations());
    canvas.commentEditing().annotationPanelDidRequestCopy(panel, "c1");
    ASSERT_TRUE(test::runMainLoopUntil([&] { return panel.fixButton().get_label() != "Copied"; }, 5s));
    pasteboard.refuseWrites = false;

    // Download Markdown…: the proposed name, then exactly the text in UTF-8.
    const fs::path target = tmp.path() / "Chosen Name.md";
    // The answer is laid down before the click, because the sheet asks for it as soon as the
    // download starts.
    sheets.scriptSavePanel(target.string());
    input_->click(menu, menu.get_width() / 2.0, menu.get_height() / 2.0);
    Gtk::Widget* download = nullptr;
    ASSERT_TRUE(test::runMainLoopUntil([&] {
        download = menu.get_popover() ? findNamed(*menu.get_popover(), "Download Markdown\u2026") : nullptr;
        return download && download->get_mapped() && download->get_width() > 0;
    }));
    ASSERT_TRUE(test::waitForRepaint(*download));
    input_->click(*download, download->get_width() / 2.0, download->get_height() / 2.0);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return fs::exists(target); }));
    // Only the download may ask for a place; copying has opened no sheet.
    ASSERT_EQ(sheets.savePanels().size(), 1u);
    // The proposed name differs from the chosen one on purpose: the file has to appear at the path
    // the sheet returned.
    EXPECT_EQ(sheets.savePanels()[0].proposedName, "Vantora Studio Comments.md");
    EXPECT_EQ(sheets.savePanels()[0].title, "Download comments");
    EXPECT_EQ(test::readFile(target), expected);
}

// The comment editor dims every page of the window (the cards on and beside the canvas, live
// pages included) and its card hides the page beneath it.
TEST_F(CommentsWindowTest, TheCommentEditorDimsEveryPageAndItsCardHidesThePageBeneath) {
    test::FixtureServer server(test::FixtureServer::page("<!doctype html><html><body style='margin:0;background:#ff0000'></body></html>"));
    ASSERT_TRUE(server.listening());
    // At scale 0.5 and pan 20 the first two cards cover x 20 to 320 and 370 to 670, and the third
    // runs below both from 20 to 670. The editor's card can cover some of the page middles while
    // others stay beside it.
    const std::vector<FrameModel> frames{test::webFrame("f1", server.url("/"), 0, 0, 600, 400),
                                         test::webFrame("f2", server.url("/"), 700, 0, 600, 400),
                                         test::webFrame("f3", server.url("/"), 0, 500, 1300, 500)};
    AnnotationModel c = test::comment("c1", "f1", "note");
    c.num = 1;
    ViewportModel viewport;
    viewport.scale = 0.5;
    viewport.panX = 20;
    viewport.panY = 20;
    auto document = open(frames, {c}, viewport);
    ASSERT_TRUE(document);
    auto& controller = controllerOf(*document);
    CanvasHost& canvas = controller.canvasHost();
    Gtk::Window& window = controller.window();
    // The middle of each page's body, in window coordinates.
    std::vector<Point> middles;
    for (const auto& frame : frames) {
        const Rect body = AnnotationPlacement::pageArea(frame, viewport.scale);
        double x = 0, y = 0;
        // The pixels are read from a picture of the whole window, so the canvas points are
        // translated into the window's coordinates.
        canvas.translate_coordinates(window, viewport.panX + viewport.scale * (body.x + body.width / 2),
                                     viewport.panY + viewport.scale * (body.y + body.height / 2), x, y);
        middles.push_back({std::round(x), std::round(y)});
    }
    const auto before = test::renderOutputDir() / "comment-editor-before.png";
    // The pages load separately, so the window is drawn again until every middle is red. This is
    // also the reference for the dimming: red starts at 240 or more.
    ASSERT_TRUE(test::renderUntil(window, before, [&](const fs::path& file) {
        for (const Point& p : middles) {
            const auto px = test::pixelAt(file, static_cast<int>(p.x), static_cast<int>(p.y));
            if (px.r < 240 || px.g > 20) return false;
        }
        return true;
    }, 40s)) << "every page shows its red";

    canvas.commentEditing().openPinEditor("c1");
    PinEditorModal& editor = *canvas.commentEditing().pinEditorModal();
    // A half faded-in editor would dim too little and let the page through its card, so the test
    // waits for full opacity.
    ASSERT_TRUE(test::runMainLoopUntil([&] { return editor.isShown() && editor.get_opacity() >= 1; }));
    const auto after = test::renderOutputDir() / "comment-editor-over-pages.png";
    ASSERT_TRUE(test::waitForRepaint(window));
    ASSERT_TRUE(test::renderWidgetToPng(window, after));
    double cardX = 0, cardY = 0;
    // The card's corner is translated to the window as well, so the card and the page middles can
    // be compared directly.
    editor.card().translate_coordinates(window, 0, 0, cardX, cardY);
    const Rect card{cardX, cardY, static_cast<double>(editor.card().get_width()), static_cast<double>(editor.card().get_height())};
    for (std::size_t i = 0; i < middles.size(); ++i) {
        const Point& p = middles[i];
        const auto px = test::pixelAt(after, static_cast<int>(p.x), static_cast<int>(p.y));
        // Under the card a low red value shows that the page is hidden, since the page itself is
        // pure red.
        if (card.contains(p)) {
            EXPECT_LT(px.r, 80) << "page " << i << " shows through the card";
        } else {
            // Beside the card the page must be darker, yet still visible. Starting from 255, a
            // black veil would have to cover between about 22 % and 53 % to stay within 200 and
            // 120.
            EXPECT_LT(px.r, 200) << "page " << i << " is not dimmed";
            EXPECT_GT(px.r, 120) << "page " << i;
        }
    }
}
