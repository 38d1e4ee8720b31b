// The pin editor: its texts and controls, the Save rule, every request to the delegate, the
// thumbnail, the note's height and the card's drag limits.

#include "comments/PinEditorModal.hpp"
#include "support/TestSupport.hpp"
#include "support/gui/AppEnvironment.hpp"
#include "support/gui/Display.hpp"
#include "support/gui/RenderToPng.hpp"

#include <gtest/gtest.h>
#include <gtkmm/overlay.h>
#include <gtkmm/window.h>

using namespace vantora;

namespace {

// Turns the editor's delegate calls into short strings in the order they arrive, so a test can
// compare a whole session with one vector. EditorScene connects it to an editor laid over an empty
// box in a real window, and payload() supplies the comment being edited. The tests then call the
// editor's handlers directly and check both the recorded strings and the state the editor shows.
struct Recorder : PinEditorDelegate {
    std::vector<std::string> calls;
    void pinEditorDidSave(const std::string& id, const std::string& comment, const std::string& color,
                          const std::map<std::string, std::string>& edits) override {
        // Of the edits just their number is recorded. payload() carries one entry, so a save that
        // passes it on ends in " 1".
        calls.push_back("save " + id + " " + comment + " " + color + " " + std::to_string(edits.size()));
    }
    void pinEditorDidRequestCopy(const std::string& id, const std::string& comment,
                                 const std::map<std::string, std::string>&) override {
        calls.push_back("copy " + id + " " + comment);
    }
    void pinEditorDidSetResolved(const std::string& id, bool resolved) override {
        calls.push_back("resolved " + id + (resolved ? " true" : " false"));
    }
    void pinEditorDidRequestDelete(const std::string& id) override { calls.push_back("delete " + id); }
    void pinEditorDidChangeColor(const std::string& id, const std::string& color) override {
        calls.push_back("color " + id + " " + color);
    }
    void pinEditorDidCancel(const std::string& id, bool isNew) override {
        calls.push_back("cancel " + id + (isNew ? " new" : " stored"));
    }
};

// Members are destroyed in reverse order, the recorder before the editor and both before the
// window, so the destructor first undoes the links between them.
struct EditorScene {
    EditorScene() {
        window.set_default_size(900, 700);
        window.set_child(host);
        host.set_child(backdrop);
        editor.setDelegate(&recorder);
        host.add_overlay(editor);
        window.present();
    }
    ~EditorScene() {
        editor.setDelegate(nullptr);
        // Closing can take the editor out of the overlay, as the cancel test shows by adding it
        // again, so the parent is checked before removal.
        if (editor.get_parent()) host.remove_overlay(editor);
        window.unset_child();
    }
    PinEditPayload payload(bool isNew, std::string comment = "") {
        PinEditPayload p;
        p.id = "a1";
        p.num = 12;
        p.comment = std::move(comment);
        p.isNew = isNew;
        // The edit says red while p.color stays untouched, which lets a test see that edits do not
        // choose the selected swatch: it is still blue.
        p.edits = {{"color", "red"}};
        return p;
    }
    Gtk::Window window;
    Gtk::Overlay host;
    Gtk::Box backdrop;
    PinEditorModal editor;
    Recorder recorder;
};

Glib::RefPtr<Gdk::Texture> picture() {
    static const char png[] = "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==";
    gsize length = 0;
    guchar* bytes = g_base64_decode(png, &length);
    // Bytes takes its own copy of the decoded buffer, so the buffer can be freed below while the
    // texture lives on.
    auto texture = Gdk::Texture::create_from_bytes(Glib::Bytes::create(bytes, length));
    g_free(bytes);
    return texture;
}

} // namespace

TEST(PinEditorRules, ANewPinNeedsVisibleTextAndAStoredOneMayBeEmpty) {
    EXPECT_FALSE(PinEditorRules::saveEnabled("", true, true));
    // A no-break space counts as blank too, just like a space, newline or tab.
    EXPECT_FALSE(PinEditorRules::saveEnabled(" \n\t\u00A0", true, true));
    EXPECT_TRUE(PinEditorRules::saveEnabled("x", true, true));
    EXPECT_TRUE(PinEditorRules::saveEnabled("", true, false));
    // With the second argument false even a stored pin cannot be saved, although its empty text is
    // allowed one line above.
    EXPECT_FALSE(PinEditorRules::saveEnabled("", false, false));
    // The height stays between 96 and 260: 16 is lifted to the lower bound, 4000 is cut to the
    // upper one, and 100.2 gives the whole number 129 in between.
    EXPECT_EQ(PinEditorRules::noteHeight(16), 96);
    EXPECT_EQ(PinEditorRules::noteHeight(100.2), 129);
    EXPECT_EQ(PinEditorRules::noteHeight(4000), 260);
    // The limit is half the free width less a margin of 16: (900 - 440) / 2 - 16 = 214. With a
    // width of 460 this would be 10 - 16 = -6, and the result is then 0 instead of a reversed
    // range.
    EXPECT_EQ(PinEditorRules::clampOffset(1000, 900, 440), 214);
    EXPECT_EQ(PinEditorRules::clampOffset(-1000, 900, 440), -214);
    EXPECT_EQ(PinEditorRules::clampOffset(50, 460, 440), 0) << "no room to move";
}

TEST(PinEditorModal, ANewPinSavesOnlyWithTextAndReportsEveryRequest) {
    VANTORA_REQUIRE_DISPLAY();
    test::AppEnvironment env;
    EditorScene scene;
    PinEditorModal& editor = scene.editor;
    editor.present(scene.payload(true));
    // The card has no width until the main loop has laid out the window, so the checks wait for
    // its 440 points.
    ASSERT_TRUE(test::runMainLoopUntil([&] { return editor.card().get_width() == 440; }));
    EXPECT_EQ(editor.titleLabel().get_text(), "Comment #12");
    EXPECT_EQ(editor.get_name(), "vantora.pinEditorModal");
    EXPECT_FALSE(editor.saveButton().get_sensitive());
    EXPECT_EQ(editor.noteHeight(), 96);
    EXPECT_TRUE(editor.swatch(0).isSelected()) << "blue";
    // Calling the handler directly bypasses the insensitive button, so the handler itself has to
    // apply the Save rule.
    editor.saveClicked();
    EXPECT_TRUE(scene.recorder.calls.empty()) << "Save is disabled";

    editor.setNoteText("Bigger");
    EXPECT_TRUE(editor.saveButton().get_sensitive());
    editor.colorSelected("red");
    EXPECT_TRUE(editor.swatch(1).isSelected());
    EXPECT_FALSE(editor.swatch(0).isSelected());
    editor.resolveClicked();
    EXPECT_EQ(editor.resolveButton().get_tooltip_text(), "Reopen comment");
    // The copy request carries the text typed so far, "Bigger", although nothing has been saved
    // yet.
    editor.menuCopyClicked();
    EXPECT_TRUE(editor.isShown()) << "color, resolve and copy leave it open";
    editor.saveClicked();
    EXPECT_FALSE(editor.isShown());
    // The color is reported twice: at once when the swatch is chosen, and again as part of the
    // save.
    EXPECT_EQ(scene.recorder.calls, (std::vector<std::string>{"color a1 red", "resolved a1 true", "copy a1 Bigger",
                                                              "save a1 Bigger red 1"}));
}

TEST(PinEditorModal, CancelDeleteAndAStoredCommentSavedEmpty) {
    VANTORA_REQUIRE_DISPLAY();
    test::AppEnvironment env;
    EditorScene scene;
    PinEditorModal& editor = scene.editor;
    editor.present(scene.payload(false, "Old"));
    EXPECT_TRUE(editor.saveButton().get_sensitive());
    editor.setNoteText("");
    EXPECT_TRUE(editor.saveButton().get_sensitive()) << "a stored comment may be emptied";
    editor.doCancel();
    EXPECT_FALSE(editor.isShown());
    EXPECT_EQ(scene.recorder.calls.back(), "cancel a1 stored");
    // The cancelled editor is put back into the overlay before it is presented a second time with
    // the same delegate.
    scene.host.add_overlay(editor);
    editor.present(scene.payload(true));
    editor.menuDeleteClicked();
    EXPECT_EQ(scene.recorder.calls.back(), "delete a1");
    EXPECT_FALSE(editor.isShown());
}

TEST(PinEditorModal, TheThumbnailShowsOnlyThePresentedCommentsPicture) {
    VANTORA_REQUIRE_DISPLAY();
    test::AppEnvironment env;
    EditorScene scene;
    PinEditorModal& editor = scene.editor;
    editor.present(scene.payload(true));
    EXPECT_FALSE(editor.thumbnailShown());
    // A picture that arrives for another comment's id must be ignored, or the editor would show
    // the wrong page.
    editor.updateScreenshot(picture(), "other");
    EXPECT_FALSE(editor.thumbnailShown());
    editor.updateScreenshot(picture(), "a1");
    EXPECT_TRUE(editor.thumbnailShown());
    // An empty reference for the right id takes the thumbnail away again.
    editor.updateScreenshot({}, "a1");
    EXPECT_FALSE(editor.thumbnailShown());
}

TEST(PinEditorModal, LongNotesGrowTheNoteAreaUpTo260AndTheCardStaysInside) {
    VANTORA_REQUIRE_DISPLAY();
    test::AppEnvironment env;
    EditorScene scene;
    PinEditorModal& editor = scene.editor;
    editor.present(scene.payload(true));
    // The drag limits depend on the sizes of both the editor and the card, so both must be laid
    // out before the card is moved.
    ASSERT_TRUE(test::runMainLoopUntil([&] { return editor.get_width() == 900 && editor.card().get_width() == 440; }));
    std::string text;
    for (int i = 0; i < 40; ++i) text += "A long line of the note that wraps\n";
    editor.setNoteText(text);
    EXPECT_EQ(editor.noteHeight(), 260);
    editor.moveCard(-2000, 5000);
    // The requested -2000 is held at -(230) + 16 = -214. The vertical limit depends on the card's
    // height, which grows with the note, so just its direction is checked.
    EXPECT_EQ(editor.cardOffset().x, -(900 - 440) / 2.0 + 16);
    EXPECT_GT(editor.cardOffset().y, 0);
    // The editor is presented again without being closed, so the old offset would survive if
    // presenting did not reset it.
    editor.present(scene.payload(true));
    EXPECT_EQ(editor.cardOffset().x, 0) << "every presentation centres the card";
}

TEST(PinEditorModal, RendersTheOpenEditor) {
    VANTORA_REQUIRE_DISPLAY();
    test::AppEnvironment env;
    env.useAppTheme();
    EditorScene scene;
    PinEditPayload payload = scene.payload(true, "Make the headline 4px larger and align it with the card grid.");
    payload.color = "amber";
    payload.screenshot = picture();
    scene.editor.present(payload);
    const auto file = test::renderOutputDir() / "comments-pin-editor.png";
    ASSERT_TRUE(test::renderUntil(scene.window, file, [&](const std::filesystem::path& png) {
        // The image is accepted once the card is laid out and the corner pixel is no longer
        // transparent, which rules out a frame drawn too early.
        return scene.editor.card().get_width() == 440 && test::pixelAt(png, 5, 5).a > 0;
    }));
    EXPECT_EQ(scene.editor.thumbnailHeight(), 180) << "the picture is fitted into 180 points, whatever its proportions";
}
