// Alerts (window-modal sheets and application-modal alerts) and their scripted fake.

#include "look/VTTheme.hpp"
#include "platform/Task.hpp"
#include "platform/ui/Sheets.hpp"
#include "support/TestSupport.hpp"
#include "support/gui/Display.hpp"
#include "support/gui/RealChooser.hpp"
#include "support/gui/RenderToPng.hpp"
#include "support/gui/XInput.hpp"

#include <X11/keysym.h>

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/entry.h>
#include <gtkmm/label.h>
#include <gtkmm/window.h>

#include <optional>
#include <string>
#include <vector>

using namespace vantora;

namespace {

// Searches depth first and tests the root before its children, so when a name occurs twice the
// earliest in tree order wins. A null result means no match. The pointer is borrowed from the
// widget tree and is good only as long as that tree is.
Gtk::Widget* findByName(Gtk::Widget& root, const std::string& name) {
    if (std::string(root.get_name()) == name) return &root;
    for (Gtk::Widget* child = root.get_first_child(); child; child = child->get_next_sibling()) {
        if (Gtk::Widget* found = findByName(*child, name)) return found;
    }
    return nullptr;
}

std::string labelText(Gtk::Widget& root, const std::string& name) {
    auto* label = dynamic_cast<Gtk::Label*>(findByName(root, name));
    return label ? std::string(label->get_text()) : std::string("<none>");
}

// The index is the button's position in the spec, not on screen: index 0 looks up "alertButton0".
// Null when no such button exists, so check it before use where the count is in doubt.
Gtk::Button* button(Gtk::Widget& root, int index) {
    return dynamic_cast<Gtk::Button*>(findByName(root, "alertButton" + std::to_string(index)));
}

// Blocking a window shows up as one extra event controller on it, so the tests compare this count
// before, during and after an alert. The observed list comes with its own reference, which has to
// be released here.
unsigned controllerCount(Gtk::Widget& widget) {
    GListModel* controllers = gtk_widget_observe_controllers(widget.gobj());
    const unsigned count = g_list_model_get_n_items(controllers);
    g_object_unref(controllers);
    return count;
}

// The destructive button comes first but takes no key, and Cancel holds Return, so a stray Return
// cannot delete. Index 0 therefore answers alertFirstButtonReturn and index 1, Cancel, answers
// alertSecondButtonReturn. The name goes in unescaped, which lets a test pass markup characters
// through it.
AlertSpec deleteConfirmation(const std::string& name) {
    AlertSpec spec;
    spec.style = AlertStyle::warning;
    spec.messageText = "Delete \u201C" + name + "\u201D?";
    spec.informativeText = "This permanently removes the project file. This cannot be undone.";
    spec.buttons = {AlertButton{"Delete", true, AlertKey::none}, AlertButton{"Cancel", false, AlertKey::returnKey}};
    return spec;
}

// A shown parent window for sheets.
struct ParentWindow {
    Gtk::Window window;
    Gtk::Label content{"project"};
    ParentWindow() {
        window.set_default_size(480, 320);
        window.set_child(content);
        window.present();
        // Tests begin with a mapped window. This is EXPECT and not ASSERT because a fatal
        // assertion returns from its function, which gtest does not support in a constructor.
        EXPECT_TRUE(test::runMainLoopUntil([&] { return window.get_mapped(); }));
    }
    ~ParentWindow() { window.close(); }
};

// Runs the main loop until the newest alert is mapped; the list has the latest alert at its back.
// On a timeout the failure is recorded and the result may be null, which is why callers assert on
// it.
Gtk::Window* waitForAlertWindow() {
    Gtk::Window* found = nullptr;
    EXPECT_TRUE(test::runMainLoopUntil([&] {
        auto windows = GtkSheets::openAlertWindows();
        // Looked up again on each poll, since the list may still be empty on the first ones and
        // may change between turns.
        found = windows.empty() ? nullptr : windows.back();
        return found && found->get_mapped();
    }));
    return found;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Specs and responses

TEST(SheetsSpec, KeysFollowTheButtonOrderUnlessAButtonSaysOtherwise) {
    // Each row lists buttons and the index expected for Return and for Escape. By default the
    // first button takes Return and one titled "Cancel" takes Escape; a lone default button takes
    // both. An explicit key overrides this: for Delete (none) and Cancel (returnKey) both indexes
    // are 1.
    struct Case {
        const char* what;
        std::vector<AlertButton> buttons;
        // Empty means that no button answers the key. For an empty button list the expected index
        // is still 0, standing for the implied OK, so it must not be used to index spec.buttons
        // directly.
        std::optional<std::size_t> returnIndex;
        std::optional<std::size_t> escapeIndex;
    } cases[] = {
        {"no buttons means OK", {}, 0, 0},
        {"one OK", {{"OK"}}, 0, 0},
        {"confirm then Cancel", {{"Run Server"}, {"Cancel"}}, 0, 1},
        {"Save, Save Recipe, Cancel", {{"Capture"}, {"Save Recipe"}, {"Cancel"}}, 0, 2},
        {"destructive first without a key, Cancel on Return",
         {{"Delete", true, AlertKey::none}, {"Cancel", false, AlertKey::returnKey}},
         1,
         1},
        {"explicit Escape wins over Cancel",
         {{"Keep"}, {"Cancel"}, {"Discard", false, AlertKey::escapeKey}},
         0,
         2},
        {"two buttons, none of them Cancel", {{"Reduce"}, {"Later"}}, 0, std::nullopt},
        {"a single button without a key", {{"OK", false, AlertKey::none}}, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        AlertSpec spec;
        spec.buttons = c.buttons;
        // The row's label goes into the message, because a failure inside the loop would otherwise
        // not say which case broke.
        EXPECT_EQ(spec.returnButtonIndex(), c.returnIndex) << c.what;
        EXPECT_EQ(spec.escapeButtonIndex(), c.escapeIndex) << c.what;
    }
}

// Responses and indexes convert both ways, counted from zero. The second argument of
// alertButtonIndex is the number of buttons: with 2 of them the second response gives index 1,
// while the third would be index 2 and so gives nothing.
TEST(SheetsSpec, ResponsesCountFromTheFirstButton) {
    EXPECT_EQ(alertButtonReturn(0), alertFirstButtonReturn);
    EXPECT_EQ(alertButtonReturn(1), alertSecondButtonReturn);
    EXPECT_EQ(alertButtonReturn(2), alertThirdButtonReturn);
    EXPECT_EQ(alertButtonIndex(alertSecondButtonReturn, 2), 1u);
    EXPECT_EQ(alertButtonIndex(alertThirdButtonReturn, 2), std::nullopt);
    // An abort belongs to no button, so code that turns a response into an index has to handle the
    // empty result.
    EXPECT_EQ(alertButtonIndex(alertAbortResponse, 2), std::nullopt);
}

TEST(SheetsSpec, FailureAlertsJoinDescriptionAndSuggestionByABlankLine) {
    auto withSuggestion = AlertSpec::failure(
        "Couldn't open project", {"This project was saved by a newer version of Vantora Studio.",
                                  "Update Vantora Studio to open it."});
    EXPECT_EQ(withSuggestion.messageText, "Couldn't open project");
    EXPECT_EQ(withSuggestion.informativeText,
              "This project was saved by a newer version of Vantora Studio.\n\nUpdate Vantora Studio to open it.");
    // effectiveButtons() is what the user gets to see: a failure alert ends up with a single OK
    // without the caller naming it.
    ASSERT_EQ(withSuggestion.effectiveButtons().size(), 1u);
    EXPECT_EQ(withSuggestion.effectiveButtons().front().title, "OK");

    // With an empty suggestion the blank line is dropped too, so the text does not end in stray
    // newlines.
    auto plain = AlertSpec::failure("Couldn't create a new project", {"The disk is full.", ""});
    EXPECT_EQ(plain.informativeText, "The disk is full.");

    // Without a title of its own, the error's description moves up to be the message and the
    // suggestion alone becomes the informative text.
    auto standard = AlertSpec::fromError({"The file couldn't be read.", "Check its permissions."});
    EXPECT_EQ(standard.messageText, "The file couldn't be read.");
    EXPECT_EQ(standard.informativeText, "Check its permissions.");
}

// ---------------------------------------------------------------------------------------------
// The scripted fake

TEST(SheetsScripted, RecordsWhatWasAskedAndAnswersInALaterTurn) {
    ScriptedSheets sheets;
    // Queues the answer ahead of the request; it is delivered by the main loop, not by the call
    // that asks.
    sheets.script(alertSecondButtonReturn);
    std::optional<AlertResponse> got;
    // With no window to attach to, the request falls back to an application-modal alert, which is
    // the kind checked below.
    sheets.beginSheetOrModal(nullptr, deleteConfirmation("Demo"), [&](AlertResponse r) { got = r; });
    EXPECT_FALSE(got.has_value());  // never inside the call
    ASSERT_EQ(sheets.requests().size(), 1u);
    EXPECT_EQ(sheets.requests()[0].kind, ScriptedSheets::Kind::modal);
    EXPECT_EQ(sheets.requests()[0].spec.messageText, "Delete \u201CDemo\u201D?");
    ASSERT_TRUE(test::runMainLoopUntil([&] { return got.has_value(); }));
    EXPECT_EQ(*got, alertSecondButtonReturn);
    // The recorded request is filled in with its answer as well, so a test can read the outcome
    // without a completion of its own.
    EXPECT_EQ(sheets.requests()[0].response, alertSecondButtonReturn);
    EXPECT_EQ(sheets.pendingCount(), 0u);
}

TEST(SheetsScripted, UnscriptedAlertsWaitForAnAnswerAndRunTheirCompletionOnce) {
    ScriptedSheets sheets;
    int calls = 0;
    AlertResponse last = 0;
    auto session = sheets.runModal(AlertSpec{}, [&](AlertResponse r) {
        ++calls;
        last = r;
    });
    // Gives the loop a chance to deliver an answer, so the zero below shows that the alert is
    // really waiting and not merely slow.
    test::drainMainLoop();
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(sheets.pendingCount(), 1u);
    // The fake has no widgets, yet its session keeps the enabled state, so code that toggles
    // buttons can run against it.
    session->setButtonEnabled(0, false);
    EXPECT_FALSE(session->isButtonEnabled(0));
    // True means that a waiting alert took the answer. The completion has run by the time the
    // count is checked, with no loop turn in between. A second answer finds nothing pending and
    // returns false.
    EXPECT_TRUE(sheets.answer(alertFirstButtonReturn));
    session->end(alertAbortResponse);  // already over: nothing
    EXPECT_FALSE(sheets.answer(alertFirstButtonReturn));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(last, alertFirstButtonReturn);
    EXPECT_FALSE(session->isActive());
}

TEST(SheetsScripted, ACoroutineAwaitsTheAnswer) {
    ScriptedSheets sheets;
    sheets.script(alertFirstButtonReturn);
    std::optional<AlertResponse> got;
    // The coroutine reaches the sheets through the lambda's capture, and captures live in the
    // lambda object, not in the coroutine frame. Keeping it in a named local that outlives the
    // answer matters; a temporary lambda would leave the resumed coroutine with a dangling
    // capture.
    auto ask = [&]() -> Task<AlertResponse> {
        AlertSpec spec;
        spec.messageText = "Render This Project\u2019s Components?";
        spec.buttons = {AlertButton{"Render"}, AlertButton{"Cancel"}};
        co_return co_await sheets.ask(nullptr, std::move(spec));
    };
    // The exception argument is ignored: without a value, got stays empty and the wait below
    // fails.
    spawn(ask(), [&](std::optional<AlertResponse> value, std::exception_ptr) { got = value; });
    EXPECT_FALSE(got.has_value());
    ASSERT_TRUE(test::runMainLoopUntil([&] { return got.has_value(); }));
    EXPECT_EQ(*got, alertFirstButtonReturn);
    ASSERT_EQ(sheets.requests().size(), 1u);
    EXPECT_EQ(sheets.requests()[0].kind, ScriptedSheets::Kind::modal);
}

TEST(SheetsScripted, SharedInstanceCanBeReplacedForTests) {
    ScriptedSheets sheets;
    // The shared slot is given the address of a local, so it has to be reset before that object
    // goes out of scope.
    Sheets::setShared(&sheets);
    // Passing no completion is allowed; the request is recorded all the same.
    Sheets::shared().runModal(AlertSpec{}, nullptr);
    EXPECT_EQ(sheets.requests().size(), 1u);
    Sheets::setShared(nullptr);
    EXPECT_NE(&Sheets::shared(), static_cast<Sheets*>(&sheets));
}

// ---------------------------------------------------------------------------------------------
// Real alerts

TEST(SheetsWindow, ASheetBlocksItsWindowShowsPlainTextAndAnswersWithTheButtonPressed) {
    VANTORA_REQUIRE_DISPLAY();
    ParentWindow parent;
    // A second window serves as the control: the sheet must not count as attached to it.
    ParentWindow other;
    GtkSheets sheets;
    // Taken before the sheet opens, so that the check at the end can show that the blocking
    // controller was removed again.
    const unsigned before = controllerCount(parent.window);
    std::optional<AlertResponse> got;
    auto session = sheets.beginSheet(parent.window, deleteConfirmation("<b>Demo</b> & Co"),
                                     [&](AlertResponse r) { got = r; });
    Gtk::Window* alert = waitForAlertWindow();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->get_name(), "sheet");
    EXPECT_EQ(alert->get_transient_for(), &parent.window);
    EXPECT_FALSE(alert->get_modal());  // only its own window is blocked
    EXPECT_TRUE(sheets.hasAttachedSheet(parent.window));
    EXPECT_FALSE(sheets.hasAttachedSheet(other.window));
    EXPECT_EQ(controllerCount(parent.window), before + 1);
    EXPECT_EQ(labelText(*alert, "alertMessage"), "Delete \u201C<b>Demo</b> & Co\u201D?");
    EXPECT_EQ(labelText(*alert, "alertInformative"),
              "This permanently removes the project file. This cannot be undone.");
    auto* messageLabel = dynamic_cast<Gtk::Label*>(findByName(*alert, "alertMessage"));
    ASSERT_NE(messageLabel, nullptr);
    // Together with the literal text above, this shows that a project name holding tags or an
    // ampersand is displayed as typed and not parsed.
    EXPECT_FALSE(messageLabel->get_use_markup());

    // The first button sits rightmost.
    Gtk::Button* deleteButton = button(*alert, 0);
    Gtk::Button* cancelButton = button(*alert, 1);
    ASSERT_TRUE(deleteButton && cancelButton);
    // Before layout the buttons have no size and their positions say nothing, so wait for a real
    // width before comparing them.
    ASSERT_TRUE(test::runMainLoopUntil([&] { return deleteButton->get_width() > 0; }));
    double deleteX = 0, cancelX = 0, y = 0;
    // Both x positions are measured in the alert's own coordinates, which makes them comparable; y
    // is required by the call and not used.
    ASSERT_TRUE(deleteButton->translate_coordinates(*alert, 0, 0, deleteX, y));
    ASSERT_TRUE(cancelButton->translate_coordinates(*alert, 0, 0, cancelX, y));
    EXPECT_GT(deleteX, cancelX);
    EXPECT_TRUE(deleteButton->has_css_class("vt-alert-destructive"));
    // Return means Cancel here, and Cancel has the focus.
    EXPECT_EQ(alert->get_default_widget(), cancelButton);
    EXPECT_EQ(alert->get_focus(), cancelButton);

    deleteButton->activate();  // a button's activation clicks it a moment later
    ASSERT_TRUE(test::runMainLoopUntil([&] { return got.has_value(); }));
    EXPECT_EQ(*got, alertFirstButtonReturn);
    EXPECT_FALSE(session->isActive());
    EXPECT_FALSE(sheets.hasAttachedSheet(parent.window));
    EXPECT_EQ(controllerCount(parent.window), before);
    // The answer can arrive before the window has left the list, so this waits instead of checking
    // at once.
    EXPECT_TRUE(test::runMainLoopUntil([] { return GtkSheets::openAlertWindows().empty(); }));
}

TEST(SheetsWindow, ReturnPressesTheDefaultButtonAndClosingPressesCancel) {
    VANTORA_REQUIRE_DISPLAY();
    ParentWindow parent;
    GtkSheets sheets;
    std::vector<AlertResponse> got;
    AlertSpec spec;
    spec.messageText = "Run This Project\u2019s Dev Server?";
    spec.buttons = {AlertButton{"Run Server"}, AlertButton{"Cancel"}};

    sheets.beginSheet(parent.window, spec, [&](AlertResponse r) { got.push_back(r); });
    Gtk::Window* alert = waitForAlertWindow();
    ASSERT_NE(alert, nullptr);
    // Activates the window's default widget, which is what Return does, without needing keyboard
    // focus or real key events.
    EXPECT_TRUE(alert->activate_action("default.activate"));
    ASSERT_TRUE(test::runMainLoopUntil([&] { return got.size() == 1; }));
    EXPECT_EQ(got.back(), alertFirstButtonReturn);

    // The same window can take another sheet once the first has been answered.
    sheets.beginSheet(parent.window, spec, [&](AlertResponse r) { got.push_back(r); });
    alert = waitForAlertWindow();
    ASSERT_NE(alert, nullptr);
    alert->close();  // the window manager's close, like Escape, means Cancel
    // Checked without running the loop: closing answers before close() returns, unlike a button
    // activation, whose click comes later.
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got.back(), alertSecondButtonReturn);
}

// A text field in an alert (the PDF page range) sends Return to the default button, which
// answers only while enabled; every button reaches assistive tools named by its title.
TEST(SheetsWindow, ReturnInATextFieldPressesTheEnabledDefaultButton) {
    ASSERT_TRUE(test::PrivateDisplay::ensure());
    VANTORA_REQUIRE_DISPLAY();
    test::XInput input;
    ASSERT_TRUE(input.ok()) << "the X test extension is needed";
    ParentWindow parent;
    GtkSheets sheets;
    std::vector<AlertResponse> got;
    // A managed widget belongs to the container it is put into, so the raw pointer here does not
    // own it and must not be deleted.
    auto* entry = Gtk::make_managed<Gtk::Entry>();
    AlertSpec spec;
    spec.messageText = "Import PDF pages";
    spec.buttons = {AlertButton{"Import Pages"}, AlertButton{"Cancel"}};
    spec.accessory = entry;
    spec.initialFocus = entry;
    std::string typed;
    auto session = sheets.beginSheet(parent.window, spec, [&](AlertResponse r) {
        got.push_back(r);
        // Read inside the completion, while the alert's widgets still exist; the pointer should
        // not be relied on after that.
        typed = entry->get_text();
    });
    Gtk::Window* alert = waitForAlertWindow();
    ASSERT_NE(alert, nullptr);
    for (int i = 0; i < 2; ++i) {
        // Returns null when the accessible label matches, otherwise a newly allocated string with
        // the actual value. That string has to be freed, and g_free accepts null, so both outcomes
        // share one path.
        char* mismatch = gtk_test_accessible_check_property(GTK_ACCESSIBLE(button(*alert, i)->gobj()),
                                                            GTK_ACCESSIBLE_PROPERTY_LABEL, spec.buttons[i].title.c_str());
        EXPECT_EQ(mismatch, nullptr) << "accessible name of " << spec.buttons[i].title << ": " << (mismatch ? mismatch : "");
        g_free(mismatch);
    }
    input.focusWindow(*alert);
    // Real keys go to whichever widget has the focus, so none are sent until the alert is active
    // and the focus is inside the entry.
    ASSERT_TRUE(test::runMainLoopUntil([&] {
        // An entry's keys go to the text widget inside it.
        Gtk::Widget* focus = alert->get_focus();
        return alert->is_active() && focus && focus->is_ancestor(*entry);
    }));

    session->setButtonEnabled(0, false);
    input.key(XK_Return);
    // There is no event to wait for when nothing should happen, so the loop runs for a fixed time
    // in which a wrong press would show up.
    test::runMainLoopFor(std::chrono::milliseconds(300));
    EXPECT_TRUE(got.empty()) << "a disabled default button is not pressed";

    session->setButtonEnabled(0, true);
    // The digit shows that the keys really land in the entry, and the Return that follows must
    // still reach the default button. The completion then reads "2".
    input.key(XK_2);
    input.key(XK_Return);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return got.size() == 1; }));
    EXPECT_EQ(got.back(), alertFirstButtonReturn);
    EXPECT_EQ(typed, "2");
}

// Sends a key press to the window's own key controller, as GTK would for a real key.
bool pressKey(Gtk::Window& window, guint keyval) {
    GListModel* controllers = gtk_widget_observe_controllers(GTK_WIDGET(window.gobj()));
    bool handled = false;
    for (guint i = 0; i < g_list_model_get_n_items(controllers); ++i) {
        // The list hands out a new reference for each item, so every pass through the loop has to
        // release it.
        auto* controller = static_cast<GtkEventController*>(g_list_model_get_item(controllers, i));
        if (GTK_IS_EVENT_CONTROLLER_KEY(controller)) {
            gboolean result = FALSE;
            g_signal_emit_by_name(controller, "key-pressed", keyval, 0u, static_cast<GdkModifierType>(0), &result);
            // Every key controller on the window gets the press, even after one has handled it;
            // the result is true if at least one did.
            handled = handled || result;
        }
        g_object_unref(controller);
    }
    g_object_unref(controllers);
    return handled;
}

TEST(SheetsWindow, EscapePressesCancelEvenWhenCancelHasReturn) {
    VANTORA_REQUIRE_DISPLAY();
    ParentWindow parent;
    GtkSheets sheets;
    std::optional<AlertResponse> got;
    sheets.beginSheet(parent.window, deleteConfirmation("Demo"), [&](AlertResponse r) { got = r; });
    Gtk::Window* alert = waitForAlertWindow();
    ASSERT_NE(alert, nullptr);
    EXPECT_FALSE(pressKey(*alert, GDK_KEY_a));  // other keys pass on
    EXPECT_FALSE(got.has_value());
    EXPECT_TRUE(pressKey(*alert, GDK_KEY_Escape));
    // No loop turn is needed here: the answer is given while the key press is being handled.
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, alertSecondButtonReturn);
}

TEST(SheetsWindow, EscapeDoesNothingWithoutACancelButton) {
    VANTORA_REQUIRE_DISPLAY();
    GtkSheets sheets;
    std::optional<AlertResponse> got;
    AlertSpec spec;
    spec.messageText = "Reduce 3 of 5 Images?";
    // Neither title is "Cancel" and no key is set, so Escape has no button to press. Closing the
    // window follows the same rule and must leave the alert open.
    spec.buttons = {AlertButton{"Reduce"}, AlertButton{"Later"}};
    auto session = sheets.runModal(spec, [&](AlertResponse r) { got = r; });
    Gtk::Window* alert = waitForAlertWindow();
    ASSERT_NE(alert, nullptr);
    pressKey(*alert, GDK_KEY_Escape);
    alert->close();
    // Runs whatever the key press and the close may have queued, so that a late answer would be
    // caught by the checks below.
    test::drainMainLoop();
    EXPECT_FALSE(got.has_value());
    EXPECT_TRUE(session->isActive());
    // Ending the session from code still works when the user has no way to dismiss the alert, and
    // the completion receives the given response at once.
    session->end(alertSecondButtonReturn);
    EXPECT_EQ(got, alertSecondButtonReturn);
}

TEST(SheetsWindow, ADisabledButtonCannotAnswer) {
    VANTORA_REQUIRE_DISPLAY();
    ParentWindow parent;
    GtkSheets sheets;
    std::optional<AlertResponse> got;
    AlertSpec spec;
    spec.messageText = "Simulator Capture";
    spec.buttons = {AlertButton{"Capture"}, AlertButton{"Save Recipe"}, AlertButton{"Cancel"}};
    auto* accessory = Gtk::make_managed<Gtk::Entry>();
    accessory->set_name("recipeField");
    spec.accessory = accessory;
    spec.initialFocus = accessory;
    auto session = sheets.beginSheet(parent.window, spec, [&](AlertResponse r) { got = r; });
    Gtk::Window* alert = waitForAlertWindow();
    ASSERT_NE(alert, nullptr);
    EXPECT_NE(findByName(*alert, "recipeField"), nullptr);
    session->setButtonEnabled(0, false);
    EXPECT_FALSE(session->isButtonEnabled(0));
    // Capture is first and so is the default button, but it is disabled, so activating the default
    // must have no effect.
    alert->activate_action("default.activate");
    // A button's activation clicks it a moment later, so checking straight away would pass even if
    // the click were on its way.
    test::runMainLoopFor(std::chrono::milliseconds(400));
    EXPECT_FALSE(got.has_value());
    session->setButtonEnabled(0, true);
    session->end(alertThirdButtonReturn);
    EXPECT_EQ(got, alertThirdButtonReturn);
}

TEST(SheetsWindow, TheCompletionCanStillReadTheAccessory) {
    VANTORA_REQUIRE_DISPLAY();
    ParentWindow parent;
    GtkSheets sheets;
    AlertSpec spec;
    spec.messageText = "Agent task \u00B7 Checkout";
    spec.buttons = {AlertButton{"Save"}, AlertButton{"Cancel"}};
    auto* field = Gtk::make_managed<Gtk::Entry>();
    spec.accessory = field;
    std::string typed;
    sheets.beginSheet(parent.window, spec, [&](AlertResponse r) {
        // The accessory must still be alive when the completion runs, since this is where callers
        // collect what the user entered.
        if (r == alertFirstButtonReturn) typed = field->get_text();
    });
    ASSERT_NE(waitForAlertWindow(), nullptr);
    field->set_text("Unify the <header> spacing");
    GtkSheets::openAlertWindows().back()->activate_action("default.activate");
    // Waiting for the text covers the response too: it is copied only for the first button, so any
    // other answer would time out here.
    ASSERT_TRUE(test::runMainLoopUntil([&] { return !typed.empty(); }));
    EXPECT_EQ(typed, "Unify the <header> spacing");
}

TEST(SheetsWindow, ASheetWhoseWindowGoesAwayEndsWithoutAButton) {
    VANTORA_REQUIRE_DISPLAY();
    ParentWindow parent;
    GtkSheets sheets;
    std::optional<AlertResponse> got;
    sheets.beginSheet(parent.window, deleteConfirmation("Demo"), [&](AlertResponse r) { got = r; });
    ASSERT_NE(waitForAlertWindow(), nullptr);
    // Hiding the parent is enough to end its sheet. The answer comes before this call returns, as
    // the next check runs no loop.
    parent.window.set_visible(false);
    ASSERT_TRUE(got.has_value());
    // An abort and not Cancel's response, so callers can tell a vanished window from a choice the
    // user made.
    EXPECT_EQ(*got, alertAbortResponse);
    EXPECT_FALSE(sheets.hasAttachedSheet(parent.window));
}

TEST(SheetsWindow, AnApplicationModalAlertBlocksEveryWindow) {
    VANTORA_REQUIRE_DISPLAY();
    ParentWindow a;
    ParentWindow b;
    GtkSheets sheets;
    const unsigned beforeA = controllerCount(a.window);
    const unsigned beforeB = controllerCount(b.window);
    std::optional<AlertResponse> got;
    sheets.runModal(AlertSpec::failure("Couldn't open project", {"The project file is damaged.", ""}),
                    [&](AlertResponse r) { got = r; });
    Gtk::Window* alert = waitForAlertWindow();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->get_name(), "alert");
    // Unlike a sheet, this alert is modal in GTK's sense as well, and each of the two open windows
    // gains a blocking controller of its own.
    EXPECT_TRUE(alert->get_modal());
    EXPECT_EQ(controllerCount(a.window), beforeA + 1);
    EXPECT_EQ(controllerCount(b.window), beforeB + 1);
    EXPECT_EQ(labelText(*alert, "alertMessage"), "Couldn't open project");
    EXPECT_EQ(labelText(*alert, "alertInformative"), "The project file is damaged.");
    alert->close();  // one-button alert: closing means OK
    EXPECT_EQ(got, alertFirstButtonReturn);
    // Both windows are free again by the time close() returns; a controller left behind would keep
    // a window blocked after its alert is gone.
    EXPECT_EQ(controllerCount(a.window), beforeA);
    EXPECT_EQ(controllerCount(b.window), beforeB);
}

TEST(SheetsWindow, SheetOrModalFollowsTheWindowsStateAndRendersTheDeleteSheet) {
    VANTORA_REQUIRE_DISPLAY();
    // Applied before any window is created, so that the rendered images show the themed look.
    VTTheme::enforceApplication();
    ParentWindow parent;
    GtkSheets sheets;
    sheets.beginSheetOrModal(&parent.window, deleteConfirmation("Checkout redesign"), nullptr);
    Gtk::Window* first = waitForAlertWindow();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->get_name(), "sheet");
    // Waits until the alert has been painted, so that the image is not taken of an empty window.
    EXPECT_TRUE(test::waitForRepaint(*first));
    EXPECT_TRUE(test::renderWidgetToPng(*first, test::renderOutputDir() / "delete-sheet.png"));

    // A window that already shows a sheet gets an application-modal alert instead.
    sheets.beginSheetOrModal(&parent.window, AlertSpec::failure("Couldn't delete project", {"Permission denied.", ""}),
                             nullptr);
    // This list is a snapshot. The second alert is in it at once, though not necessarily mapped
    // yet, hence the wait further down.
    auto windows = GtkSheets::openAlertWindows();
    ASSERT_EQ(windows.size(), 2u);
    EXPECT_EQ(windows.back()->get_name(), "alert");
    ASSERT_TRUE(test::runMainLoopUntil([&] { return windows.back()->get_mapped(); }));
    EXPECT_TRUE(test::waitForRepaint(*windows.back()));
    EXPECT_TRUE(test::renderWidgetToPng(*windows.back(), test::renderOutputDir() / "error-alert.png"));
    // The newer alert is closed first, then the sheet below it. Neither has a completion, so
    // closing must also work when nobody is waiting for the answer.
    windows.back()->close();
    first->close();
    EXPECT_TRUE(GtkSheets::openAlertWindows().empty());
}

// ---------------------------------------------------------------------------------------------
// Open panels: the real chooser, answered with real keys

// A file, several files' folder and Cancel, each chosen in GTK's chooser the way a user does:
// the location field (Ctrl+L), the path typed, Return. The panel answers with the paths.
TEST(SheetsOpenPanel, TheRealChooserAnswersWithTheTypedFileOrFolderAndCancelWithNothing) {
    ASSERT_TRUE(test::PrivateDisplay::ensure());
    VANTORA_REQUIRE_DISPLAY();
    test::XInput input;
    ASSERT_TRUE(input.ok()) << "the X test extension is needed";
    test::TemporaryFolder tmp;
    const auto folder = tmp.path() / "Shots";
    std::filesystem::create_directories(folder);
    // The content does not matter: the panel filters by name pattern, and nothing here decodes the
    // file.
    test::writeFile(folder / "home.png", "not really a picture");
    test::writeFile(folder / "notes.txt", "text");
    ParentWindow parent;
    GtkSheets sheets;

    struct Case {
        const char* what;
        bool folders;
        std::optional<std::filesystem::path> typed;  // nothing: Escape
        // Empty means cancelled, which differs from a list with no paths in it. A choice gives
        // full paths as strings.
        std::optional<std::vector<std::string>> expected;
    };
    const std::vector<Case> cases{
        {"a file", false, folder / "home.png", std::vector<std::string>{(folder / "home.png").string()}},
        {"a folder", true, folder, std::vector<std::string>{folder.string()}},
        {"cancelled", false, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OpenPanelSpec spec;
        spec.title = "Choose";
        spec.canChooseDirectories = c.folders;
        // Patterns apply to files, so the folder case sets none. Of the two files written above,
        // home.png matches and notes.txt does not.
        if (!c.folders) spec.patterns = {"*.png"};
        // Needed besides got, because an empty got is a valid answer when the panel is cancelled
        // and could not be told from no answer yet.
        bool answered = false;
        std::optional<std::vector<std::string>> got;
        sheets.beginOpenPanel(&parent.window, spec, [&](std::optional<std::vector<std::string>> paths) {
            answered = true;
            got = std::move(paths);
        });
        if (c.typed) ASSERT_TRUE(test::chooseInRealChooser(input, *c.typed));
        else ASSERT_TRUE(test::cancelRealChooser(input));
        ASSERT_TRUE(test::runMainLoopUntil([&] { return answered; }));
        EXPECT_EQ(got, c.expected);
        // Each round must see its chooser disappear, or the next one could send its keys to the
        // old window.
        EXPECT_TRUE(test::runMainLoopUntil([] { return !test::realChooserShown(); })) << "the chooser goes";
    }
}
