// The add-frame dialog's forms: the size row's presets and width texts, the file row, the Web
// Page tab's spec and suggestions, and the dialog's tabs, keys and confirm button.

#include "model/JSONValue.hpp"
#include "model/VantoraDocument.hpp"
#include "canvas/frames/AddFrameCommands.hpp"
#include "model/WebAddress.hpp"
#include "canvas/CanvasHost.hpp"
#include "platform/Defaults.hpp"
#include "sources/FileRow.hpp"
#include "sources/ImageDropView.hpp"
#include "sources/ImageTabPanel.hpp"
#include "sources/SizeControlRow.hpp"
#include "sources/WebPageTabPanel.hpp"
#include "support/TestSupport.hpp"
#include "support/gui/AppEnvironment.hpp"
#include "support/gui/Display.hpp"
#include "support/gui/DropData.hpp"

#include <gdk/gdk.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <gtkmm/window.h>

using namespace vantora;
using namespace std::chrono_literals;

// The second argument is the fallback, 1280 in the table. Text that is not a whole number gives
// the fallback: empty, letters, a decimal, a leading space, a lone "+", or more digits than 64
// bits hold. A whole number below 16 is raised to 16, so "-20", "0" and "15" all read as 16. There
// is no upper limit at this stage: "9000" stays 9000, and the largest signed 64-bit value passes
// unchanged.
TEST(SizeControlRow, WidthTextsReadAsTheRowsRulesSay) {
    struct Case {
        const char* text;
        std::int64_t width;
    } cases[] = {
        {"", 1280},    {"abc", 1280},  {"12.5", 1280}, {" 300", 1280}, {"0", 16},   {"-20", 16},
        {"+300", 300}, {"9000", 9000}, {"1,280", 1280}, {"+", 1280},   {"15", 16},  {"9223372036854775807", 9223372036854775807},
        {"1234567890123456789012345", 1280},
    };
    // The quotes in the message make the empty text and the leading space visible when a case
    // fails.
    for (const auto& c : cases) EXPECT_EQ(SizeControlRow::readDimension(c.text, 1280), c.width) << '"' << c.text << '"';
    // A different fallback shows that the value comes from the argument and is not a fixed 1280.
    EXPECT_EQ(SizeControlRow::readDimension("letters", 800), 800);
}

// This check is stricter than readDimension and never corrects a value: "15" reads as 16 and
// "9000" as 9000, yet both are refused here. Both bounds are inclusive, so 16 and 8192 pass while
// 15 and 8193 fail.
TEST(SizeControlRow, EntriesOutsideSixteenTo8192OrNotWholeAreNotAccepted) {
    for (const char* text : {"16", "8192", "1280", "+300"}) EXPECT_TRUE(SizeControlRow::acceptsEntry(text)) << text;
    for (const char* text : {"15", "8193", "9000", "12.5", "", "abc", "-20", " 300", "0"}) {
        EXPECT_FALSE(SizeControlRow::acceptsEntry(text)) << text;
    }
}

TEST(SizeControlRow, PresetsTypingAndRefusedEntries) {
    VANTORA_REQUIRE_DISPLAY();
    // Declared before the row because the callback holds a reference to it; the row is then
    // destroyed first.
    int changes = 0;
    SizeControlRow row([&] { ++changes; });
    EXPECT_EQ(row.width(), 1280);
    EXPECT_EQ(row.height(), 800);
    EXPECT_EQ(row.presetControl().selectedSegment(), std::optional<int>(1));
    // Filling the fields during construction must not reach the callback, which is for later
    // changes.
    EXPECT_EQ(changes, 0);

    row.presetControl().segment(0).set_active(true);  // a click on "iPhone"
    EXPECT_EQ(row.widthField().get_text(), "375");
    EXPECT_EQ(row.heightField().get_text(), "812");
    EXPECT_EQ(row.presetControl().selectedSegment(), std::optional<int>(0));
    // The preset rewrote both fields, 375 and 812, but reports one change, not one for each field.
    EXPECT_EQ(changes, 1);

    // insert_text takes the position by reference and moves it past the new text, so it needs a
    // variable. Position 3 is the end of "375", which makes the text "3751".
    int position = 3;
    row.widthField().insert_text("1", 1, position);  // one keystroke
    // The typed width no longer belongs to a preset, so the selection becomes empty instead of
    // staying on segment 0.
    EXPECT_EQ(row.presetControl().selectedSegment(), std::nullopt);
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(row.width(), 3751);

    // Neither 4 nor -1 stands for a preset. Such an index must leave the fields and the selection
    // as they were, so a caller may pass one without checking it first.
    row.applyPreset(4);
    row.applyPreset(-1);
    EXPECT_EQ(row.widthField().get_text(), "3751");
    EXPECT_EQ(row.presetControl().selectedSegment(), std::nullopt);

    // Editing ends (Return): 9000 is refused and the field goes back to what it last accepted.
    row.widthField().set_text("9000");
    // Emitting "activate" ends the edit as Return does, without needing the keyboard focus or a
    // real key event.
    g_signal_emit_by_name(row.widthField().gobj(), "activate");
    // The field returns to 375 and not to 3751. The extra digit was typed, but no edit ended on
    // it, so the preset's width is still the last accepted value even though 3751 lies within the
    // range.
    EXPECT_EQ(row.widthField().get_text(), "375");
    row.widthField().set_text("640");
    g_signal_emit_by_name(row.widthField().gobj(), "activate");
    EXPECT_EQ(row.widthField().get_text(), "640");
    row.heightField().set_text("tall");
    // No "activate" follows here, so the field still holds "tall" and only the reading falls back
    // to 800.
    EXPECT_EQ(row.height(), 800) << "letters read as the default while typing";
}

// The two directions differ: setSelected updates the checkbox and the "selected" class silently,
// while a change of the checkbox itself goes to the callback. Code that sets rows itself can
// therefore do so without hearing its own changes back.
TEST(FileRow, ClicksAndAssignmentsFlipTheRow) {
    VANTORA_REQUIRE_DISPLAY();
    std::vector<std::pair<std::string, bool>> toggles;
    FileRow row("docs/index.html", true, [&](const std::string& path, bool on) { toggles.emplace_back(path, on); });
    EXPECT_TRUE(row.isSelected());
    EXPECT_TRUE(row.checkbox().get_active());
    EXPECT_TRUE(row.has_css_class("selected"));
    EXPECT_TRUE(toggles.empty());
    row.setSelected(false);
    EXPECT_FALSE(row.checkbox().get_active());
    EXPECT_FALSE(row.has_css_class("selected"));
    EXPECT_TRUE(toggles.empty());
    row.checkbox().set_active(true);  // the checkbox clicked
    // Exactly one call: the row's own update after the click must not report a second time.
    ASSERT_EQ(toggles.size(), 1u);
    EXPECT_EQ(toggles.back(), std::make_pair(std::string("docs/index.html"), true));
}

namespace {

// Each test starts with the dialog already open on a canvas in a mapped window. The modal and web
// pointers refer to objects that belong to the canvas, so they are not to be used once the canvas
// is reset.
class AddFrameDialogTest : public ::testing::Test {
protected:
    // The environment is prepared before the canvas is built, and the canvas has its size before
    // the dialog is opened. If the display check ends this method early, the members below stay
    // null, which TearDown has to allow for.
    void SetUp() override {
        VANTORA_REQUIRE_DISPLAY();
        env.cardsWithoutPages();
        env.useScriptedSheets();
        preferences = Defaults::inMemory();
        document = std::make_shared<VantoraDocument>();
        canvas = std::make_unique<CanvasHost>(document, *preferences);
        window = std::make_unique<Gtk::Window>();
        window->set_default_size(1000, 800);
        window->set_child(*canvas);
        window->present();
        // present() only asks for the window; mapping and the first size come from later turns of
        // the main loop.
        ASSERT_TRUE(test::runMainLoopUntil([&] { return window->get_mapped() && canvas->get_width() > 0; }));
        canvas->actions().activate("newFrame");
        modal = canvas->addFrames().modal();
        // The cast is to a reference, so a panel of another type throws here instead of leaving a
        // null pointer for the tests to trip over.
        web = &dynamic_cast<WebPageTabPanel&>(modal->webPanel());
    }
    void TearDown() override {
        // The canvas belongs to a unique_ptr, not to the window, so it is detached before the
        // window is destroyed. The order after that is window, canvas, document, and the final
        // drain runs callbacks still queued while the environment exists.
        if (window) window->unset_child();
        window.reset();
        canvas.reset();
        document.reset();
        test::drainMainLoop();
    }
    test::AppEnvironment env;
    // Handed to the canvas by reference, so it is declared above it: members are destroyed in
    // reverse order and the preferences go last.
    std::unique_ptr<Defaults> preferences;
    std::shared_ptr<VantoraDocument> document;
    std::unique_ptr<CanvasHost> canvas;
    std::unique_ptr<Gtk::Window> window;
    AddFrameModal* modal = nullptr;
    WebPageTabPanel* web = nullptr;
};

} // namespace

// An address of nothing but white space counts as no address: there is no spec, and the confirm
// button follows that.
TEST_F(AddFrameDialogTest, TheWebSpecIsTrimmedAndTakesTheSizeRowsReading) {
    web->urlField().set_text(" \n  ");
    EXPECT_FALSE(web->currentSpec());
    EXPECT_FALSE(modal->confirmButton().get_sensitive());

    web->urlField().set_text("  localhost:5173 \n");
    // These two texts take the two corrections of readDimension: "wide" is no number and gives the
    // default 1280, "10" is below the minimum and gives 16. Neither stops the spec from being
    // made.
    web->sizeRow().widthField().set_text("wide");
    web->sizeRow().heightField().set_text("10");
    auto spec = web->currentSpec();
    ASSERT_TRUE(spec);
    // The five entries are the ones checked below, so a key added to the spec fails here and has
    // to be considered.
    EXPECT_EQ(spec->size(), 5u);
    EXPECT_EQ(*spec->at("kind").asString(), "web");
    EXPECT_EQ(*spec->at("url").asString(), "localhost:5173");
    // An empty name is still present in the spec, as an empty string, and is not left out.
    EXPECT_EQ(*spec->at("label").asString(), "");
    EXPECT_EQ(spec->at("w").asNumber(), std::optional<double>(1280));
    EXPECT_EQ(spec->at("h").asNumber(), std::optional<double>(16));
    EXPECT_TRUE(modal->confirmButton().get_sensitive());
}

TEST_F(AddFrameDialogTest, AddressesThatAreNotWebPagesAreRefusedWithASentenceAndAddNothing) {
    // The address is 20 characters plus a million, far past any sensible limit.
    const std::string tooLong = "https://example.com/" + std::string(1'000'000, 'a');
    const struct {
        std::string typed;
        const char* says;
    } cases[] = {
        {"javascript:alert(1)", "not \u201cjavascript:\u201d"},
        {"file:///etc/passwd", "not \u201cfile:\u201d"},
        {"data:text/html,<b>hi</b>", "not \u201cdata:\u201d"},
        {"view-source:https://example.com", "not \u201cview-source:\u201d"},
        {"localhost:@127.0.0.1:18791/x", "user name or password"},
        {tooLong, "too long"},
        {"example.com/a\nb", "control characters"},
    };
    // The field is not cleared between cases, so each refusal has to replace the sentence of the
    // case before.
    for (const auto& c : cases) {
        web->urlField().set_text(c.typed);
        // The bound is one over the limit, which leaves room for a text that still counts as too
        // long while the rest of the million characters is dropped.
        EXPECT_LE(web->urlField().get_text().size(), WebAddress::maximumLength + 1) << "the field never holds it whole";
        EXPECT_FALSE(web->currentSpec()) << c.typed.substr(0, 40);
        // Failure messages show the first 40 characters, so the million-character case does not
        // flood the log.
        EXPECT_FALSE(modal->confirmButton().get_sensitive()) << c.typed.substr(0, 40);
        EXPECT_TRUE(web->errorLabel().get_visible()) << c.typed.substr(0, 40);
        EXPECT_NE(std::string(web->errorLabel().get_text()).find(c.says), std::string::npos)
            << std::string(web->errorLabel().get_text());
    }
    // A line break in the name is refused too; a good address and name clear the sentence.
    web->urlField().set_text("localhost:3000");
    // The address is good by now, so the refusal can come only from the name.
    web->labelField().set_text("Home\nPage");
    EXPECT_FALSE(web->currentSpec());
    EXPECT_NE(std::string(web->errorLabel().get_text()).find("frame name"), std::string::npos);
    web->labelField().set_text("Home");
    ASSERT_TRUE(web->currentSpec());
    EXPECT_FALSE(web->errorLabel().get_visible());
    EXPECT_TRUE(modal->confirmButton().get_sensitive());
}

TEST_F(AddFrameDialogTest, SuggestionsListTheProjectAndTheServersInOrder) {
    canvas->addFrames().serverDiscovery().projectAddress = "http://localhost:4999";  // a new candidate list: a real scan
    web->reset();
    EXPECT_FALSE(web->serverSuggestions().get_visible());
    web->labelField().set_text("Home");
    // A scan that finishes after a reset changes nothing: the status stays hidden.
    web->refreshServers(false);
    // The status and the project entry are there as soon as refreshServers returns; they do not
    // wait for the scan's answer.
    EXPECT_EQ(web->scanStatusLabel().get_text(), "Searching…");
    EXPECT_TRUE(web->serverSuggestions().get_visible()) << "placeholder and the project entry";
    ASSERT_EQ(web->suggestions().size(), 2u);
    EXPECT_EQ(web->suggestions()[1].title, "Project · http://localhost:4999");
    web->reset();
    // Let the scan end (however long a busy machine takes); its result hides the status.
    ASSERT_TRUE(test::runMainLoopUntil([&] { return !canvas->addFrames().serverDiscovery().isScanning(); }, 60s));
    EXPECT_TRUE(test::runMainLoopUntil([&] { return !web->scanStatusLabel().get_visible(); }, 30s));

    web->labelField().set_text("Home");
    web->useSuggestedServer(0);
    EXPECT_EQ(web->urlField().get_text(), "") << "the placeholder changes nothing";
    // This puts the project entry back at index 1 at once, so the next line can choose it without
    // waiting for the scan.
    web->refreshServers(false);
    web->useSuggestedServer(1);
    EXPECT_EQ(web->urlField().get_text(), "http://localhost:4999");
    // Choosing a server fills in the address and leaves a name the user has typed alone.
    EXPECT_EQ(web->labelField().get_text(), "Home");
}

TEST_F(AddFrameDialogTest, TabsKeysAndTheBackdrop) {
    // Return with the confirm button disabled does nothing; Escape cancels.
    modal->confirmClicked();
    EXPECT_TRUE(canvas->addFrames().isModalPresented());
    modal->selectTab("image");
    EXPECT_EQ(modal->activeTabId(), "image");
    EXPECT_EQ(modal->tabControl().selectedSegment(), std::optional<int>(3));
    EXPECT_FALSE(modal->confirmButton().get_sensitive()) << "no pictures yet";
    modal->selectTab("nonsense");
    EXPECT_EQ(modal->currentPanel(), &modal->webPanel()) << "an unknown tab installs the Web Page tab";
    EXPECT_EQ(modal->tabControl().selectedSegment(), std::optional<int>(3)) << "the segment stays";
    modal->selectTab("project");
    // currentPanel() can be null while the dialog is open, so code that uses it must check first.
    EXPECT_EQ(modal->currentPanel(), nullptr) << "no project panel in this window";
    EXPECT_FALSE(modal->confirmButton().get_sensitive());

    // A click on the dimmed area cancels; a click on the card does not: the card is what a
    // point on it picks, the backdrop what a point beside it picks.
    ASSERT_TRUE(test::runMainLoopUntil([&] { return modal->card().get_width() > 0; }));
    // gtk_widget_pick gives the innermost widget at a point, such as a label on the card. Walking
    // up its parents tells whether the expected widget is that one or contains it.
    auto picks = [&](double x, double y, Gtk::Widget& expected) {
        for (GtkWidget* w = gtk_widget_pick(GTK_WIDGET(modal->gobj()), x, y, GTK_PICK_DEFAULT); w; w = gtk_widget_get_parent(w)) {
            if (w == expected.gobj()) return true;
        }
        return false;
    };
    // The card is 540 high, so its top edge lies 270 above the centre; a point 200 above the
    // centre is still 70 inside it.
    EXPECT_TRUE(picks(modal->get_width() / 2.0, modal->get_height() / 2.0 - 200, modal->card()));
    // The backdrop must not be a parent of the card, or this walk would find it and a click on the
    // card would count as one beside it.
    EXPECT_FALSE(picks(modal->get_width() / 2.0, modal->get_height() / 2.0 - 200, modal->backdrop()));
    EXPECT_TRUE(picks(10, 10, modal->backdrop()));
    EXPECT_EQ(modal->card().get_width(), 520);
    EXPECT_EQ(modal->card().get_height(), 540);
    modal->cancelClicked();
    EXPECT_FALSE(canvas->addFrames().isModalPresented());
    EXPECT_TRUE(document->workspace().frames().empty());
}

TEST_F(AddFrameDialogTest, ASmallCanvasGivesTheCardAtMost92PercentOfItsHeight) {
    window->set_default_size(1000, 400);
    // The canvas moves to a new, lower window with the dialog still open. It has to leave the old
    // window first, since a widget can have one parent only.
    window->unset_child();
    window.reset();
    window = std::make_unique<Gtk::Window>();
    window->set_default_size(1000, 400);
    window->set_child(*canvas);
    window->present();
    // The upper bound of 400 keeps the height from the former 800-high window from ending the
    // wait.
    ASSERT_TRUE(test::runMainLoopUntil([&] { return canvas->get_height() > 0 && canvas->get_height() <= 400 && modal->card().get_height() > 0; }));
    // For a canvas 400 high the limit is 368, and one more is allowed for rounding; the full card
    // of 540 would fail.
    EXPECT_LE(modal->card().get_height(), static_cast<int>(canvas->get_height() * 0.92) + 1);
    EXPECT_GE(modal->bodyScroll().get_height(), 100);
}

TEST(ImageDropView, DisabledZonesRefuseAndFolderModeTakesOneFolder) {
    VANTORA_REQUIRE_DISPLAY();
    test::TemporaryFolder tmp;
    // The content is no picture at all, yet the drop below is taken: the zone does not decode what
    // it is given.
    test::writeFile(tmp.path() / "a.png", "x");
    test::writeFile(tmp.path() / "notes.txt", "x");
    std::filesystem::create_directories(tmp.path() / "site");
    auto files = [](const std::vector<std::filesystem::path>& paths) { return test::fileListValue(paths); };

    ImageDropView images(false);
    EXPECT_EQ(images.hint().get_text(), "Drop images or PDF files here, or click to browse");
    EXPECT_EQ(images.sub().get_text(), "PNG, JPG, WebP, SVG, PDF — or paste from clipboard");
    std::vector<std::string> got;
    images.onFiles = [&](std::vector<std::string> paths) { got = paths; };
    // In a mixed drop the picture is passed on and the text file is skipped, and the drop still
    // counts as taken.
    EXPECT_TRUE(images.handleDrop(files({tmp.path() / "a.png", tmp.path() / "notes.txt"})));
    EXPECT_EQ(got, std::vector<std::string>{(tmp.path() / "a.png").string()});
    EXPECT_FALSE(images.handleDrop(files({tmp.path() / "notes.txt"}))) << "nothing that is a picture or a PDF";

    images.setHovered(true);
    EXPECT_TRUE(images.has_css_class("hovered"));
    images.setEnabled(false);
    EXPECT_FALSE(images.hovered());
    EXPECT_FALSE(images.has_css_class("hovered"));
    // Emptied so that a callback from the refused drop below would show.
    got.clear();
    EXPECT_FALSE(images.handleDrop(files({tmp.path() / "a.png"})));
    EXPECT_TRUE(got.empty());
    EXPECT_FALSE(images.handlePaste());

    ImageDropView folder(true);
    EXPECT_EQ(folder.hint().get_text(), "Drop a project folder here or click to browse");
    folder.onFiles = [&](std::vector<std::string> paths) { got = paths; };
    EXPECT_FALSE(folder.handleDrop(files({tmp.path() / "a.png"})));
    // Two entries are refused even though both name the same folder; folder mode counts entries.
    EXPECT_FALSE(folder.handleDrop(files({tmp.path() / "site", tmp.path() / "site"})));
    EXPECT_TRUE(folder.handleDrop(files({tmp.path() / "site"})));
    EXPECT_EQ(got, std::vector<std::string>{(tmp.path() / "site").string()});
    EXPECT_FALSE(folder.handlePaste()) << "folder mode takes no paste";
}
