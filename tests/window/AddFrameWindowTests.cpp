// Adding frames in the project window with real input: the F key and the dock's "+" open the
// add-frame dialog over the canvas, keys typed go to its address field, and Ctrl+V on the
// canvas turns a copied picture into an image frame.

#include "ProjectWindowTest.hpp"

#include "canvas/CanvasFixtures.hpp"
#include "canvas/CanvasHost.hpp"
#include "canvas/frames/AddFrameCommands.hpp"
#include "frames/FrameCardView.hpp"
#include "frames/FrameToolbarView.hpp"
#include "layers/ArrangementBar.hpp"
#include "platform/DocumentController.hpp"
#include "platform/ui/ClipboardPeek.hpp"
#include "platform/ui/Sheets.hpp"
#include "sources/AddFrameModal.hpp"
#include "sources/ImageTabPanel.hpp"
#include "sources/WebPageTabPanel.hpp"
#include "support/TestSupport.hpp"
#include "support/gui/AppEnvironment.hpp"
#include "support/gui/Display.hpp"
#include "support/gui/RenderToPng.hpp"
#include "support/gui/XInput.hpp"

#include <X11/keysym.h>
#include <cairo-pdf.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <gtkmm/eventcontrollerkey.h>

#include <algorithm>
#include <fstream>

using namespace vantora;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

class AddFrameWindowTest : public test::ProjectWindowTest {
protected:
    void SetUp() override {
        ProjectWindowTest::SetUp();
        if (ready()) openProject("Adding", {});
    }
    // Counts the Ctrl+V presses that reach the window after every handler let them go.
    struct PasteWitness {
        int passed = 0;
        Glib::RefPtr<Gtk::EventControllerKey> keys = Gtk::EventControllerKey::create();
        explicit PasteWitness(Gtk::Window& window) {
            keys->set_propagation_phase(Gtk::PropagationPhase::BUBBLE);
            keys->signal_key_pressed().connect(
                [this](guint keyval, guint, Gdk::ModifierType state) {
                    if ((keyval == GDK_KEY_v || keyval == GDK_KEY_V) &&
                        (state & Gdk::ModifierType::CONTROL_MASK) == Gdk::ModifierType::CONTROL_MASK) {
                        ++passed;
                    }
                    return false;
                },
                false);
            window.add_controller(keys);
        }
    };
    static Glib::RefPtr<Gdk::Texture> bluePicture() {
        GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 320, 240);
        gdk_pixbuf_fill(pixbuf, 0x3366ccff);
        GdkTexture* texture = gdk_texture_new_for_pixbuf(pixbuf);
        g_object_unref(pixbuf);
        return Glib::wrap(texture);
    }
    // Puts these files on `clipboard` as a copied file list.
    static void copyFiles(GdkClipboard* clipboard, const std::vector<fs::path>& paths) {
        std::vector<GFile*> files;
        for (const auto& path : paths) files.push_back(g_file_new_for_path(path.c_str()));
        GdkFileList* list = gdk_file_list_new_from_array(files.data(), files.size());
        GdkContentProvider* provider = gdk_content_provider_new_typed(GDK_TYPE_FILE_LIST, list);
        gdk_clipboard_set_content(clipboard, provider);
        g_object_unref(provider);
        g_boxed_free(GDK_TYPE_FILE_LIST, list);
        for (GFile* file : files) g_object_unref(file);
    }
    fs::path writeFile(const std::string& name, const std::string& bytes) {
        const fs::path path = tmp.path() / name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    fs::path writePNG(const std::string& name) {
        const fs::path path = tmp.path() / name;
        GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 64, 48);
        gdk_pixbuf_fill(pixbuf, 0xcc3333ff);
        gdk_pixbuf_save(pixbuf, path.c_str(), "png", nullptr, nullptr);
        g_object_unref(pixbuf);
        return path;
    }
    bool focusIn(Gtk::Widget& widget) {
        for (Gtk::Widget* w = controller->window().get_focus(); w; w = w->get_parent()) {
            if (w == &widget) return true;
        }
        return false;
    }

};

} // namespace

TEST_F(AddFrameWindowTest, TheFKeyOpensTheDialogAndTypedAddressesBecomeFrames) {
    canvas().grab_focus();
    input->key(XK_f);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return canvas().addFrames().isModalPresented(); }));
    auto& web = dynamic_cast<WebPageTabPanel&>(canvas().addFrames().modal()->webPanel());
    ASSERT_TRUE(test::runMainLoopUntil([&] { return focusIn(web.urlField()); }));
    // Letters the window would take as tool keys (f, p, v) go to the field while it edits.
    for (char c : std::string("localhost")) input->key(static_cast<unsigned long>(c));
    input->key(XK_colon, {XK_Shift_L});
    for (char c : std::string("5173/app")) input->key(static_cast<unsigned long>(c));
    ASSERT_TRUE(test::runMainLoopUntil([&] { return web.urlField().get_text().raw() == "localhost:5173/app"; }))
        << web.urlField().get_text();
    EXPECT_TRUE(canvas().isModalPresented());
    ASSERT_TRUE(test::waitForRepaint(controller->window()));
    EXPECT_TRUE(test::renderWidgetToPng(controller->window(), test::renderOutputDir() / "add-frame-in-window.png"));
    input->key(XK_Return);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return store().frames().size() == 1; }));
    EXPECT_EQ(store().frames().front().url, "http://localhost:5173/app");
    EXPECT_FALSE(canvas().addFrames().isModalPresented());

    // The dock's "+" opens it again; Escape closes it.
    DockButton* add = canvas().dock().button(DockView::Action::add);
    ASSERT_NE(add, nullptr);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return add->get_mapped() && add->get_width() > 0; }));
    input->click(*add, add->get_width() / 2.0, add->get_height() / 2.0);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return canvas().addFrames().isModalPresented(); }));
    input->key(XK_Escape);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return !canvas().addFrames().isModalPresented(); }));
    EXPECT_EQ(store().frames().size(), 1u);
}

TEST_F(AddFrameWindowTest, CtrlVOnTheCanvasPastesACopiedPictureAsAFrame) {
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 320, 240);
    gdk_pixbuf_fill(pixbuf, 0x3366ccff);
    GdkTexture* texture = gdk_texture_new_for_pixbuf(pixbuf);
    g_object_unref(pixbuf);
    canvas().get_clipboard()->set_texture(Glib::wrap(texture));
    canvas().grab_focus();
    input->key(XK_v, {XK_Control_L});
    ASSERT_TRUE(test::runMainLoopUntil([&] { return store().frames().size() == 1; }, 30s));
    EXPECT_EQ(store().frames().front().label, "Pasted image");
    EXPECT_EQ(store().frames().front().w, 320);
    EXPECT_EQ(store().frames().front().h, 240);
    EXPECT_EQ(document->undoManager().undoActionName(), "Add Image");
}

TEST_F(AddFrameWindowTest, CtrlVGoesOnWhenThePasteMakesNothingOnTheCanvasAndInTheImageDropZone) {
    PasteWitness witness(controller->window());
    GdkClipboard* clipboard = canvas().get_clipboard()->gobj();
    const fs::path notes = writeFile("notes.txt", "plain words\n");
    const fs::path picture = writePNG("shot.png");

    // Nothing to make: the key goes on and nothing is added.
    struct Case {
        const char* what;
        std::function<void()> copy;
    } nothing[] = {
        {"plain text", [&] { gdk_clipboard_set_text(clipboard, "just some words"); }},
        {"a .txt file", [&] { copyFiles(clipboard, {notes}); }},
    };
    canvas().grab_focus();
    int expected = 0;
    for (const auto& c : nothing) {
        c.copy();
        input->key(XK_v, {XK_Control_L});
        ++expected;
        ASSERT_TRUE(test::runMainLoopUntil([&] { return witness.passed == expected; })) << c.what;
        test::runMainLoopFor(200ms);
        EXPECT_TRUE(store().frames().empty()) << c.what;
    }
    // SVG markup as text and a copied picture file make frames: the key is taken.
    gdk_clipboard_set_text(clipboard, "  <svg xmlns='http://www.w3.org/2000/svg' width='40' height='30'><rect width='40' height='30'/></svg>");
    input->key(XK_v, {XK_Control_L});
    ASSERT_TRUE(test::runMainLoopUntil([&] { return store().frames().size() == 1; }, 30s));
    copyFiles(clipboard, {notes, picture});
    canvas().grab_focus();
    input->key(XK_v, {XK_Control_L});
    ASSERT_TRUE(test::runMainLoopUntil([&] { return store().frames().size() == 2; }, 30s));
    EXPECT_EQ(witness.passed, expected) << "a paste that made frames took the key";

    // The Image / PDF tab's drop zone takes the key only for pictures and picture or PDF files.
    canvas().actions().activate("newFrame");
    ASSERT_TRUE(test::runMainLoopUntil([&] { return canvas().addFrames().isModalPresented(); }));
    AddFrameModal& modal = *canvas().addFrames().modal();
    modal.selectTab("image");
    ImageTabPanel& images = modal.imagePanel();
    ASSERT_TRUE(test::waitForRepaint(controller->window()));
    for (const auto& c : nothing) {
        c.copy();
        input->key(XK_v, {XK_Control_L});
        ++expected;
        ASSERT_TRUE(test::runMainLoopUntil([&] { return witness.passed == expected; })) << "drop zone: " << c.what;
    }
    gdk_clipboard_set_texture(clipboard, bluePicture()->gobj());
    input->key(XK_v, {XK_Control_L});
    ASSERT_TRUE(test::runMainLoopUntil([&] { return images.pending().size() == 1; }, 30s));
    EXPECT_EQ(witness.passed, expected);
    EXPECT_EQ(store().frames().size(), 2u);
}

TEST_F(AddFrameWindowTest, AnotherApplicationsClipboardIsReadAheadSoCtrlVKnowsAtOnce) {
    // A second connection to the X server owns the clipboard: to this window it is another
    // application's, read only asynchronously.
    GdkDisplay* other = gdk_display_open(g_getenv("DISPLAY"));
    ASSERT_NE(other, nullptr);
    GdkClipboard* foreign = gdk_display_get_clipboard(other);
    GdkClipboard* ours = canvas().get_clipboard()->gobj();
    PasteWitness witness(controller->window());
    const fs::path notes = writeFile("notes.txt", "plain words\n");
    const fs::path picture = writePNG("shot.png");

    gdk_clipboard_set_text(foreign, "just some words");
    ASSERT_TRUE(test::runMainLoopUntil([&] {
        const ClipboardOffer offer = ClipboardPeek::peek(ours);
        return !gdk_clipboard_is_local(ours) && offer.known && offer.text;
    }));
    EXPECT_FALSE(ClipboardPeek::peek(ours).svgText);
    canvas().grab_focus();
    input->key(XK_v, {XK_Control_L});
    ASSERT_TRUE(test::runMainLoopUntil([&] { return witness.passed == 1; }));

    copyFiles(foreign, {notes});
    ASSERT_TRUE(test::runMainLoopUntil([&] {
        const ClipboardOffer offer = ClipboardPeek::peek(ours);
        return offer.known && offer.files == std::vector<std::string>{notes.string()};
    }));
    input->key(XK_v, {XK_Control_L});
    ASSERT_TRUE(test::runMainLoopUntil([&] { return witness.passed == 2; }));
    test::runMainLoopFor(200ms);
    EXPECT_TRUE(store().frames().empty());

    copyFiles(foreign, {picture});
    ASSERT_TRUE(test::runMainLoopUntil([&] {
        const ClipboardOffer offer = ClipboardPeek::peek(ours);
        return offer.known && offer.files == std::vector<std::string>{picture.string()};
    }));
    input->key(XK_v, {XK_Control_L});
    ASSERT_TRUE(test::runMainLoopUntil([&] { return store().frames().size() == 1; }, 30s));
    EXPECT_EQ(witness.passed, 2);
    gdk_display_close(other);
}

TEST_F(AddFrameWindowTest, EscapeWhileAPDFLoadsInTheImageTabCancelsItsImport) {
    // A PDF of many pages takes a moment to load on the worker.
    const fs::path pdf = tmp.path() / "large.pdf";
    cairo_surface_t* surface = cairo_pdf_surface_create(pdf.c_str(), 612, 792);
    cairo_t* cr = cairo_create(surface);
    for (int i = 0; i < 400; ++i) {
        cairo_rectangle(cr, 20 + i % 50, 20, 100, 50);
        cairo_fill(cr);
        cairo_show_page(cr);
    }
    cairo_destroy(cr);
    cairo_surface_destroy(surface);

    // Pass 0: Escape at once, while the file loads. Pass 1: Escape while the page-range sheet
    // waits for an answer.
    for (int pass = 0; pass < 2; ++pass) {
        canvas().grab_focus();
        input->key(XK_f);
        ASSERT_TRUE(test::runMainLoopUntil([&] { return canvas().addFrames().isModalPresented(); }));
        AddFrameModal& modal = *canvas().addFrames().modal();
        modal.selectTab("image");
        ImageTabPanel& images = modal.imagePanel();
        const std::size_t asked = sheets.requests().size();
        images.addFilesFromURLs({pdf.string()});
        ASSERT_TRUE(images.isImporting());
        if (pass == 1) {
            ASSERT_TRUE(test::runMainLoopUntil([&] { return sheets.requests().size() > asked; }, 30s));
        }
        input->key(XK_Escape);
        ASSERT_TRUE(test::runMainLoopUntil([&] { return !canvas().addFrames().isModalPresented(); }));
        EXPECT_FALSE(images.isImporting()) << pass;
        // The run ends: the page-range sheet never opens, or the one that did is closed.
        ASSERT_TRUE(test::runMainLoopUntil([&] { return sheets.pendingCount() == 0; }, 30s)) << pass;
        test::runMainLoopFor(500ms);
        EXPECT_EQ(sheets.pendingCount(), 0u) << pass;
        for (std::size_t i = asked; i < sheets.requests().size(); ++i) {
            EXPECT_EQ(sheets.requests()[i].spec.messageText, "Import PDF pages");
            EXPECT_TRUE(sheets.requests()[i].response.has_value()) << "closed by the cancellation";
        }
    }
    EXPECT_TRUE(store().frames().empty());
}

// Tab and Shift+Tab go round the dialog's own shown controls (its four tabs, the address
// field, Cancel, Add Frames) and never reach the compare bar or the dock behind it.
TEST_F(AddFrameWindowTest, TabGoesRoundTheDialogsShownControlsAndNeverBehindIt) {
    canvas().grab_focus();
    input->key(XK_f);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return canvas().addFrames().isModalPresented(); }));
    AddFrameModal& modal = *canvas().addFrames().modal();
    auto& web = dynamic_cast<WebPageTabPanel&>(modal.webPanel());
    ASSERT_TRUE(test::runMainLoopUntil([&] { return focusIn(web.urlField()); }));
    input->type("a.test");
    ASSERT_TRUE(test::runMainLoopUntil([&] { return modal.confirmButton().get_sensitive(); }));

    Gtk::Window& window = controller->window();
    auto nameOf = [](Gtk::Widget* w) { return w ? std::string(G_OBJECT_TYPE_NAME(w->gobj())) + " " + w->get_name() : "none"; };
    // Each press moves the focus to a shown control of the card, until it comes round again.
    auto press = [&](bool backward) {
        Gtk::Widget* before = window.get_focus();
        if (backward) input->key(XK_Tab, {XK_Shift_L});
        else input->key(XK_Tab);
        EXPECT_TRUE(test::runMainLoopUntil([&] { return window.get_focus() != before; })) << "from " << nameOf(before);
        Gtk::Widget* focus = window.get_focus();
        EXPECT_TRUE(focus && focus->is_ancestor(modal.card())) << nameOf(focus) << " is behind the dialog";
        EXPECT_TRUE(focus && focus->is_drawable()) << nameOf(focus) << " is not shown";
        return focus;
    };
    std::vector<Gtk::Widget*> round;
    for (int i = 0; i < 40 && !HasFailure(); ++i) {
        round.push_back(press(false));
        if (focusIn(web.urlField())) break;
    }
    ASSERT_TRUE(focusIn(web.urlField())) << "the focus comes round to the address field";
    auto reached = [&](Gtk::Widget& control) {
        return std::any_of(round.begin(), round.end(), [&](Gtk::Widget* w) { return w && (w == &control || w->is_ancestor(control)); });
    };
    for (int i = 0; i < modal.tabControl().segmentCount(); ++i) {
        EXPECT_TRUE(reached(modal.tabControl().segment(i))) << "tab " << modal.tabControl().segment(i).get_label();
    }
    EXPECT_TRUE(reached(modal.cancelButton()));
    EXPECT_TRUE(reached(modal.confirmButton()));

    // Shift+Tab goes back the same way.
    ASSERT_GE(round.size(), 2u);
    EXPECT_EQ(press(true), round[round.size() - 2]);
    EXPECT_EQ(press(false), round.back());

    // A tab reached by the keyboard opens with Space.
    for (int i = 0; i < 40 && window.get_focus() != &modal.tabControl().segment(3); ++i) press(false);
    ASSERT_EQ(window.get_focus(), &modal.tabControl().segment(3)) << "the Image / PDF tab";
    ASSERT_TRUE(test::waitForRepaint(window));
    EXPECT_TRUE(test::renderWidgetToPng(window, test::renderOutputDir() / "add-frame-tab-focus.png"));
    input->key(XK_space);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return modal.activeTabId() == "image"; }));
    input->key(XK_Escape);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return !canvas().addFrames().isModalPresented(); }));
}

// Every stop Tab reaches in the dialog shows that it has the focus: the control is drawn
// differently while it holds the keyboard focus than once Tab has moved on (GTK's focus ring
// through :focus-visible on buttons, tabs and presets; the field's own focus look).
TEST_F(AddFrameWindowTest, EveryStopTabReachesShowsAFocusRing) {
    canvas().grab_focus();
    input->key(XK_f);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return canvas().addFrames().isModalPresented(); }));
    AddFrameModal& modal = *canvas().addFrames().modal();
    auto& web = dynamic_cast<WebPageTabPanel&>(modal.webPanel());
    ASSERT_TRUE(test::runMainLoopUntil([&] { return focusIn(web.urlField()); }));
    input->type("a.test");
    ASSERT_TRUE(test::runMainLoopUntil([&] { return modal.confirmButton().get_sensitive(); }));
    Gtk::Window& window = controller->window();
    input->moveTo(window, 4, window.get_height() - 4.0);  // nothing of the card under the pointer

    struct Stop {
        Gtk::Widget* widget;
        std::string name;
        Gdk::Rectangle rect;  // in the card
        fs::path render;
    };
    std::vector<Stop> stops;
    for (int i = 0; i < 40 && !HasFatalFailure(); ++i) {
        Gtk::Widget* before = window.get_focus();
        input->key(XK_Tab);
        ASSERT_TRUE(test::runMainLoopUntil([&] { return window.get_focus() != before; }));
        Gtk::Widget* focus = window.get_focus();
        ASSERT_TRUE(focus && focus->is_ancestor(modal.card()));
        Stop stop{focus, std::string(G_OBJECT_TYPE_NAME(focus->gobj())) + " " + std::to_string(i), {}, {}};
        // The stop as a user sees it: a field counts with its whole frame.
        Gtk::Widget* shown = focusIn(web.urlField()) ? static_cast<Gtk::Widget*>(&web.urlField()) : focus;
        graphene_rect_t bounds;  // its border box (get_width() is the content box)
        ASSERT_TRUE(gtk_widget_compute_bounds(shown->gobj(), modal.card().gobj(), &bounds));
        stop.rect = Gdk::Rectangle(static_cast<int>(bounds.origin.x) - 4, static_cast<int>(bounds.origin.y) - 4,
                                   static_cast<int>(bounds.size.width) + 8, static_cast<int>(bounds.size.height) + 8);
        // The first frame drawn after the focus moved shows the ring on the new stop and none on
        // the old one: the ring does not fade in or out.
        ASSERT_TRUE(test::waitForRepaint(window));
        stop.render = test::renderOutputDir() / ("add-frame-stop-" + std::to_string(i) + ".png");
        ASSERT_TRUE(test::renderWidgetToPng(modal.card(), stop.render));
        if (focus != &web.urlField() && !focusIn(web.urlField())) {
            EXPECT_TRUE((focus->get_state_flags() & Gtk::StateFlags::FOCUS_VISIBLE) == Gtk::StateFlags::FOCUS_VISIBLE)
                << stop.name << " is not marked as reached by the keyboard";
        }
        // A size field the focus left shows none of its text selected (Tab selected all of it).
        for (Gtk::Entry* field : {&web.sizeRow().widthField(), &web.sizeRow().heightField()}) {
            if (focusIn(*field)) continue;
            int start = 0, end = 0;
            EXPECT_FALSE(field->get_selection_bounds(start, end) && start != end)
                << field->get_name() << " keeps \"" << field->get_text().raw() << "\" selected with the focus on " << stop.name;
        }
        const bool roundDone = focusIn(web.urlField());
        stops.push_back(std::move(stop));
        if (roundDone) break;
    }
    ASSERT_GE(stops.size(), 8u);
    ASSERT_TRUE(focusIn(web.urlField())) << "the focus comes round to the address field";
    std::filesystem::copy_file(stops[2].render, test::renderOutputDir() / "add-frame-focus-ring.png",
                               std::filesystem::copy_options::overwrite_existing);

    // Stop i focused against the render after the next Tab, in stop i's rectangle.
    auto changedPixels = [](const fs::path& a, const fs::path& b, const Gdk::Rectangle& rect) {
        GdkPixbuf* pa = gdk_pixbuf_new_from_file(a.c_str(), nullptr);
        GdkPixbuf* pb = gdk_pixbuf_new_from_file(b.c_str(), nullptr);
        int changed = 0;
        if (pa && pb && gdk_pixbuf_get_width(pa) == gdk_pixbuf_get_width(pb) &&
            gdk_pixbuf_get_height(pa) == gdk_pixbuf_get_height(pb)) {
            const int w = gdk_pixbuf_get_width(pa), h = gdk_pixbuf_get_height(pa);
            const int n = gdk_pixbuf_get_n_channels(pa), stride = gdk_pixbuf_get_rowstride(pa);
            const guchar* da = gdk_pixbuf_read_pixels(pa);
            const guchar* db = gdk_pixbuf_read_pixels(pb);
            for (int y = std::max(0, rect.get_y()); y < std::min(h, rect.get_y() + rect.get_height()); ++y) {
                for (int x = std::max(0, rect.get_x()); x < std::min(w, rect.get_x() + rect.get_width()); ++x) {
                    int diff = 0;
                    for (int c = 0; c < std::min(n, 3); ++c) diff = std::max(diff, std::abs(da[y * stride + x * n + c] - db[y * stride + x * n + c]));
                    if (diff > 24) ++changed;
                }
            }
        } else {
            changed = -1;
        }
        if (pa) g_object_unref(pa);
        if (pb) g_object_unref(pb);
        return changed;
    };
    for (std::size_t i = 0; i < stops.size(); ++i) {
        const Stop& next = stops[(i + 1) % stops.size()];
        const int changed = changedPixels(stops[i].render, next.render, stops[i].rect);
        EXPECT_GE(changed, 20) << stops[i].name << " shows no focus ring (" << stops[i].rect.get_width() << " x "
                               << stops[i].rect.get_height() << " at " << stops[i].rect.get_x() << ", "
                               << stops[i].rect.get_y() << ")";
    }
    input->key(XK_Escape);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return !canvas().addFrames().isModalPresented(); }));
}

namespace {

using test::viewportAt;
using test::webFrame;

class ArrangementUnderDialogTest : public test::ProjectWindowTest {};

} // namespace

// The add-frame dialog hides the cards, and the arrangement bar of the selection with them; it
// comes back when the dialog closes and the selection still holds two frames.
TEST_F(ArrangementUnderDialogTest, TheArrangementBarHidesWhileTheDialogShows) {
    openProject("Arranging", {webFrame("a", "https://a.test", 0, 0, 300, 200), webFrame("b", "https://b.test", 400, 0, 300, 200)},
                {}, viewportAt(1, 40, 40));
    auto selected = [&] { return canvas().selection().frameIDs(); };
    Gtk::Widget& bar = canvas().arrangementBar();
    input->moveTo(canvas(), 20, 400);
    input->press();
    input->moveTo(canvas(), 300, 200);
    input->moveTo(canvas(), 600, 150);
    input->release();
    ASSERT_TRUE(test::runMainLoopUntil([&] { return selected() == std::vector<std::string>{"a", "b"}; }));
    ASSERT_TRUE(test::runMainLoopUntil([&] { return bar.get_mapped(); })) << "two frames selected show the bar";
    // The selected cards' toolbars: where they stand in the window, as far as the canvas shows
    // them.
    graphene_rect_t canvasBounds;
    ASSERT_TRUE(gtk_widget_compute_bounds(GTK_WIDGET(canvas().gobj()), GTK_WIDGET(controller->window().gobj()), &canvasBounds));
    std::vector<Gdk::Rectangle> toolbars;
    for (const char* id : {"a", "b"}) {
        FrameCardView* card = canvas().bridge().frameManager().card(id);
        ASSERT_TRUE(card);
        ASSERT_TRUE(test::runMainLoopUntil([&] { return card->chromeShown() && card->toolbar().get_mapped(); })) << id;
        graphene_rect_t bounds;
        ASSERT_TRUE(gtk_widget_compute_bounds(card->toolbar().gobj(), GTK_WIDGET(controller->window().gobj()), &bounds));
        ASSERT_TRUE(graphene_rect_intersection(&bounds, &canvasBounds, &bounds)) << id;
        // Inset: the picture's edge rows may be the title bar's border or the window's frame.
        toolbars.emplace_back(static_cast<int>(bounds.origin.x) + 4, static_cast<int>(bounds.origin.y) + 4,
                              static_cast<int>(bounds.size.width) - 8, static_cast<int>(bounds.size.height) - 8);
    }

    input->key(XK_f);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return canvas().addFrames().isModalPresented(); }));
    ASSERT_TRUE(test::runMainLoopUntil([&] { return !bar.get_mapped(); })) << "the bar hides with the cards";
    EXPECT_FALSE(bar.get_visible());
    ASSERT_TRUE(test::waitForRepaint(controller->window()));
    const fs::path shot = test::renderOutputDir() / "add-frame-over-selection.png";
    EXPECT_TRUE(test::renderWidgetToPng(controller->window(), shot));
    EXPECT_FALSE(bar.get_mapped());
    // Nothing of the hidden cards' toolbars is drawn: their places show the plain backdrop.
    GdkPixbuf* picture = gdk_pixbuf_new_from_file(shot.c_str(), nullptr);
    ASSERT_TRUE(picture);
    const int n = gdk_pixbuf_get_n_channels(picture), stride = gdk_pixbuf_get_rowstride(picture);
    const guchar* pixels = gdk_pixbuf_read_pixels(picture);
    for (const auto& rect : toolbars) {
        int low = 255, high = 0;
        for (int y = std::max(0, rect.get_y()); y < std::min(gdk_pixbuf_get_height(picture), rect.get_y() + rect.get_height()); ++y) {
            for (int x = std::max(0, rect.get_x()); x < std::min(gdk_pixbuf_get_width(picture), rect.get_x() + rect.get_width()); ++x) {
                const guchar* p = pixels + y * stride + x * n;
                const int grey = (p[0] + p[1] + p[2]) / 3;
                low = std::min(low, grey);
                high = std::max(high, grey);
            }
        }
        EXPECT_LE(high - low, 12) << "a hidden card's toolbar is drawn at " << rect.get_x() << ", " << rect.get_y() << " (grey " << low << " to "
                                << high << ")";
    }
    g_object_unref(picture);

    input->key(XK_Escape);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return !canvas().addFrames().isModalPresented(); }));
    EXPECT_EQ(selected(), (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(test::runMainLoopUntil([&] { return bar.get_mapped(); })) << "the bar comes back with the cards";
}
