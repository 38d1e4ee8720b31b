// An edit still open in a text field when the application ends is part of what is written: the
// project name, a section title, a card's width field and the comment editor's note are typed
// into with real keys and left open, then the project is written the way every way out writes
// it (Quit, SIGTERM/SIGINT and the session's end all flush the documents; closing the window
// closes the document). The typed text must be on disk.

#include "ProjectWindowTest.hpp"

#include "canvas/CanvasHost.hpp"
#include "canvas/comments/CommentEditing.hpp"
#include "comments/PinEditorModal.hpp"
#include "frames/FrameCardView.hpp"
#include "frames/FrameToolbarView.hpp"
#include "layers/SectionLayerView.hpp"
#include "model/AnnotationModel.hpp"
#include "model/DocumentPayload.hpp"
#include "model/FrameModel.hpp"
#include "model/SectionModel.hpp"
#include "platform/DocumentController.hpp"

#include <X11/keysym.h>
#include <gtkmm/textview.h>

using namespace vantora;

namespace {

// `caseName` uses the enumerator's value as an index into its list of names, so both must keep the
// same order.
enum class Field { projectName, sectionTitle, widthField, commentNote };
// `flush` writes while the window stays open; `closeWindow` goes through the controller's `close`.
enum class Way { flush, closeWindow };

struct Case {
    Field field;
    Way way;
};

// Builds a readable test name from letters and underscores, which the test framework accepts:
// {widthField, closeWindow} takes entry 2 and gives "WidthField_WindowClosed".
std::string caseName(const ::testing::TestParamInfo<Case>& info) {
    const char* field[] = {"ProjectName", "SectionTitle", "WidthField", "CommentNote"};
    return std::string(field[static_cast<int>(info.param.field)]) +
           (info.param.way == Way::flush ? "_Flushed" : "_WindowClosed");
}

// Each case opens one editor, types into it without confirming, writes the project by one of the
// two ways and decodes the file again.
class QuitCommitsEdits : public test::ProjectWindowTest, public ::testing::WithParamInterface<Case> {
protected:
    // Each character is sent as an X keysym, which equals the character code for printable ASCII:
    // 'r' is 0x72 in both. Other text would need a real conversion.
    void type(const std::string& text) {
        for (char c : text) input->key(static_cast<unsigned long>(c));
    }
    void selectAll() { input->key(XK_a, {XK_Control_L}); }
    // A project is a folder with `document.json` inside. A failed decode is recorded as a failure
    // and yields an empty payload, so the caller's comparisons still have something to read.
    DocumentPayload onDisk() {
        auto decoded = DocumentPayload::decode(test::readFile(file / "document.json"));
        EXPECT_TRUE(decoded.ok());
        return decoded.ok() ? decoded.value() : DocumentPayload{};
    }
    // Set by the test body once the window is open; `onDisk` depends on it.
    std::filesystem::path file;
};

} // namespace

TEST_P(QuitCommitsEdits, TheTypedTextIsOnDisk) {
    if (!ready()) return;
    // The width starts at 1000, so a saved 777 can only come from the typed edit.
    FrameModel frame = test::webFrame("f1", "http://localhost:9/", 0, 0, 1000, 700);
    AnnotationModel note = test::comment("c1", "f1", "old note");
    note.num = 1;
    const std::filesystem::path path = test::writeProject(tmp.path(), "Edits.vantora",
                                                          test::payload({frame}, {note}, {}, "Before", test::viewportAt(0.4, 40, 120)));
    // The fixture's `openProject` writes no annotations, and this project needs the note c1. The
    // file is therefore written and opened here, and the fixture's members are filled by hand.
    auto opened = test::openProjectWindow(
        path, [](DocumentWindowController& c) { return c.canvasHost().bridge().frameManager().cardCount() == 1; },
        input.get());
    ASSERT_TRUE(opened);
    document = opened.document;
    controller = opened.controller;
    file = path;
    CanvasHost& canvas = controller->canvasHost();

    switch (GetParam().field) {
    case Field::projectName:
        controller->beginTitleEdit();
        ASSERT_TRUE(test::runMainLoopUntil([&] {
            // An entry's keys go to the text widget inside it.
            Gtk::Widget* focus = controller->window().get_focus();
            return controller->window().is_active() && focus && focus->is_ancestor(controller->titleField());
        }));
        selectAll();
        type("renamed");
        // Key events arrive through the main loop, so the text is polled before anything is
        // written.
        ASSERT_TRUE(test::runMainLoopUntil([&] { return controller->titleField().get_text() == "renamed"; }));
        // The edit must still be open here; had it been committed already, the case would prove
        // nothing about the write.
        ASSERT_TRUE(controller->isEditingTitle());
        break;
    case Field::sectionTitle: {
        auto section = store().createSection("Section 1", Rect{-40, -40, 600, 400});
        ASSERT_TRUE(section);
        DocumentController::shared().flushAllDocuments();  // the section itself is on disk
        // The layer builds the title view later than the store creates the section, so renaming
        // has to wait for it.
        ASSERT_TRUE(test::runMainLoopUntil([&] { return canvas.sectionLayer().title(section->id) != nullptr; }));
        canvas.sectionLayer().beginRenaming(section->id);
        ASSERT_TRUE(test::runMainLoopUntil([&] {
            auto* title = canvas.sectionLayer().title(section->id);
            return title && title->isEditing() && title->editorHasFocus();
        }));
        // Nothing is selected first, yet the expected name is exactly "renamed": the editor has to
        // open in such a way that typing replaces "Section 1".
        type("renamed");
        // The editor's text is not polled here; a fixed 200 ms lets the key events through.
        test::runMainLoopFor(std::chrono::milliseconds(200));
        ASSERT_TRUE(canvas.sectionLayer().title(section->id)->isEditing());
        break;
    }
    case Field::widthField: {
        FrameCardView* card = canvas.bridge().frameManager().card("f1");
        ASSERT_NE(card, nullptr);
        FrameToolbarView& toolbar = card->toolbar();
        // The card's toolbar appears under the pointer. The click waits until it is mapped and
        // fully opaque, so that it lands on the field.
        input->moveTo(*card, 100, 100);
        ASSERT_TRUE(test::runMainLoopUntil([&] {
            return card->chromeShown() && toolbar.get_mapped() && card->chromeHost().get_opacity() >= 1;
        }));
        input->click(toolbar.widthField(), 20, 11);
        ASSERT_TRUE(test::runMainLoopUntil([&] { return toolbar.widthField().has_focus(); }));
        selectAll();
        type("777");
        ASSERT_TRUE(test::runMainLoopUntil([&] { return toolbar.widthField().get_text() == "777"; }));
        // The focus has not left the field, so 777 is still unconfirmed.
        ASSERT_TRUE(toolbar.widthField().has_focus());
        break;
    }
    case Field::commentNote: {
        canvas.commentEditing().openPinEditor("c1");
        PinEditorModal* editor = canvas.commentEditing().pinEditorModal();
        ASSERT_TRUE(editor);
        ASSERT_TRUE(test::runMainLoopUntil([&] { return editor->isShown() && editor->noteView().get_mapped(); }));
        // The note view is mapped before it is given the focus, and no key is sent until it holds
        // it.
        editor->noteView().grab_focus();
        ASSERT_TRUE(test::runMainLoopUntil([&] { return editor->noteView().has_focus(); }));
        selectAll();
        type("renamed");
        // The working comment is the editor's own text; the write below has to carry it into the
        // annotation.
        ASSERT_TRUE(test::runMainLoopUntil([&] { return editor->workingComment() == "renamed"; }));
        break;
    }
    }

    if (GetParam().way == Way::flush) {
        EXPECT_TRUE(DocumentController::shared().flushAllDocuments().empty());
    } else {
        // The test gives up its own reference so that it does not keep the document alive. Either
        // a released document or one marked closed ends the wait, and only then is the file read.
        std::weak_ptr<VantoraDocument> weak = document;
        document.reset();
        controller->close();
        // The window may be destroyed by the close, so the plain pointer is cleared.
        controller = nullptr;
        ASSERT_TRUE(test::runMainLoopUntil([&] {
            auto alive = weak.lock();
            return !alive || alive->isClosed();
        }));
    }

    const DocumentPayload saved = onDisk();
    switch (GetParam().field) {
    case Field::projectName: EXPECT_EQ(saved.name, "renamed"); break;
    case Field::sectionTitle:
        // The list of sections is optional in the payload, so its presence is checked before its
        // size.
        ASSERT_TRUE(saved.sections && saved.sections->size() == 1);
        EXPECT_EQ(SectionModel::fromJSON(saved.sections->front())->name, "renamed");
        break;
    case Field::widthField:
        ASSERT_EQ(saved.frames.size(), 1u);
        EXPECT_EQ(FrameModel::fromJSON(saved.frames.front())->w, 777);
        break;
    case Field::commentNote:
        ASSERT_EQ(saved.annotations.size(), 1u);
        EXPECT_EQ(AnnotationModel::fromJSON(saved.annotations.front())->comment, "renamed");
        break;
    }
}

// Four fields by two ways gives eight tests; a new field needs both of its rows here.
INSTANTIATE_TEST_SUITE_P(EachField, QuitCommitsEdits,
                         ::testing::Values(Case{Field::projectName, Way::flush}, Case{Field::projectName, Way::closeWindow},
                                           Case{Field::sectionTitle, Way::flush}, Case{Field::sectionTitle, Way::closeWindow},
                                           Case{Field::widthField, Way::flush}, Case{Field::widthField, Way::closeWindow},
                                           Case{Field::commentNote, Way::flush}, Case{Field::commentNote, Way::closeWindow}),
                         caseName);
