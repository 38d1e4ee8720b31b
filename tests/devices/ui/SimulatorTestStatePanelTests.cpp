// The test-state editor: what it shows for a state or none, its preparation rows, the record
// button, and the state it reads back with its messages.

#include "devices/SimulatorTestStatePanel.hpp"

#include "CaptureViewsTestSupport.hpp"
#include "devices/CaptureFormViews.hpp"

#include <gtkmm/stringlist.h>

using namespace vantora;
using namespace vantora::test;

namespace {

using Action = SimulatorCaptureStep::Action;

// The panels are built in the test bodies, after SetUp has run. The static helpers keep no state
// between calls, so a test may use several panels or none of them.
class TestStatePanelTest : public ::testing::Test {
protected:
    // The display check stands first because GTK widgets need a display. The theme is applied
    // next, so it is in place before a test creates its panel.
    void SetUp() override {
        VANTORA_REQUIRE_DISPLAY();
        env.useAppTheme();
    }
    // A state with a value in each control the first test looks at. The data lists plan before
    // code, so the sorted keys in the editor can be told from the order given here. The swipe step
    // has an empty value, which is valid for a swipe but not for a tap.
    static SimulatorTestState state() {
        SimulatorTestState made;
        made.name = "Recovery \u2014 Maya";
        made.account = "maya@example.com";
        made.data = {{"plan", "pro"}, {"code", "1234"}};
        made.theme = SimulatorTestState::Theme::dark;
        made.launchArguments = {"-UITests", "--seed 4"};
        made.preparation = {{Action::tap, "Sign in"}, {Action::type, "{{account}}"}, {Action::swipeUp, ""}};
        made.readySelector = "Home";
        return made;
    }
    static std::string text(Gtk::TextView& view) { return CaptureFormViews::text(view); }
    static void setText(Gtk::TextView& view, const std::string& text) { view.get_buffer()->set_text(text); }
    // Turns the outcome of settings() into text that can be compared. An invalid state is reported
    // by a thrown SimulatorCaptureFailure, so its message is returned. An empty result means that
    // settings() returned normally, which is also the case for a panel that is switched off. Other
    // exceptions pass through and fail the test.
    static std::string failure(const SimulatorTestStatePanel& panel) {
        try {
            (void)panel.settings();
        } catch (const SimulatorCaptureFailure& error) {
            return error.message;
        }
        return "";
    }
    // A model that is not a StringList gives an empty title, so the comparison fails with a
    // readable message instead of a null pointer being used.
    static std::string itemTitle(Gtk::DropDown& dropDown, guint index) {
        auto list = std::dynamic_pointer_cast<Gtk::StringList>(dropDown.get_model());
        return list ? std::string(list->get_string(index)) : "";
    }
    // A panel whose checkbox is on and whose fields hold a valid minimal state.
    static void fillValid(SimulatorTestStatePanel& panel) {
        // The checkbox has to be on. While it is off, settings() returns no state and raises
        // nothing, so the message tests would see only empty strings.
        panel.enabled().set_active(true);
        panel.name().set_text("Signed in");
        // Name and ready label are the required texts. The data stays at "{}" and the arguments
        // stay empty, both of which are accepted.
        panel.ready().set_text("Home");
    }

    AppEnvironment env;
};

// Goes from state to controls and back. The single checks show where each value lands, and the
// comparison with state() near the end shows that reading loses nothing.
TEST_F(TestStatePanelTest, AStateFillsEveryControl) {
    SimulatorTestStatePanel panel(state());
    ViewWindow window(560, 660);
    ASSERT_TRUE(window.show(panel));
    EXPECT_TRUE(panel.enabled().get_active());
    EXPECT_EQ(std::string(panel.enabled().get_label()), "Prepare a saved test state");
    EXPECT_EQ(panel.enabled().get_name(), "capture.state.enabled");
    EXPECT_EQ(std::string(panel.name().get_text()), "Recovery \u2014 Maya");
    EXPECT_EQ(std::string(panel.account().get_text()), "maya@example.com");
    EXPECT_EQ(std::string(panel.ready().get_text()), "Home");
    // The themes stand in the order keep, light, dark, so index 2 is dark.
    EXPECT_EQ(panel.theme().get_selected(), 2u);
    // The text is the printed form of the JSON: sorted keys, two spaces of indent and a space on
    // both sides of the colon. A change of printer settings breaks this line even if the data is
    // still right.
    EXPECT_EQ(text(panel.data()), "{\n  \"code\" : \"1234\",\n  \"plan\" : \"pro\"\n}");
    // Arguments are separated by line breaks, not spaces, so "--seed 4" remains one argument.
    EXPECT_EQ(text(panel.arguments()), "-UITests\n--seed 4");
    ASSERT_EQ(panel.actions().size(), 3u);
    EXPECT_EQ(panel.actions()[1]->step(), (SimulatorCaptureStep{Action::type, "{{account}}"}));
    // Index 3 is the upward swipe. This row has no value text, yet it must survive the round trip
    // below.
    EXPECT_EQ(panel.actions()[2]->kind().get_selected(), 3u);
    EXPECT_EQ(std::string(panel.record().get_label()), "Record Preparation\u2026");
    EXPECT_EQ(panel.record().get_name(), "capture.state.recordPreparation");
    EXPECT_TRUE(panel.record().get_sensitive());
    EXPECT_EQ(panel.settings(), state());
    window.render("capture-test-state-panel");
}

// Covers the defaults, the fixed titles and accessible labels, and the link between the checkbox
// and the record button.
TEST_F(TestStatePanelTest, WithoutAStateTheEditorStartsOffAndEmpty) {
    SimulatorTestStatePanel panel;
    EXPECT_FALSE(panel.enabled().get_active());
    EXPECT_FALSE(panel.record().get_sensitive());
    // The empty editor shows an empty object rather than no text, because empty text is refused by
    // the JSON reader once the panel is on.
    EXPECT_EQ(text(panel.data()), "{}");
    EXPECT_EQ(text(panel.arguments()), "");
    EXPECT_TRUE(panel.actions().empty());
    EXPECT_EQ(panel.theme().get_selected(), 0u);
    EXPECT_EQ(itemTitle(panel.theme(), 0), "Keep device theme");
    EXPECT_EQ(itemTitle(panel.theme(), 1), "Light");
    EXPECT_EQ(itemTitle(panel.theme(), 2), "Dark");
    EXPECT_EQ(std::string(panel.name().get_placeholder_text()), "State name \u00b7 e.g. Recovery \u2014 Maya");
    EXPECT_EQ(std::string(panel.account().get_placeholder_text()), "Test account / username (optional)");
    EXPECT_EQ(std::string(panel.ready().get_placeholder_text()), "Required ready label or accessibility ID");
    EXPECT_EQ(CaptureFormViews::accessibleLabel(panel.name()), "Test state name");
    EXPECT_EQ(CaptureFormViews::accessibleLabel(panel.account()), "Test state account");
    EXPECT_EQ(CaptureFormViews::accessibleLabel(panel.ready()), "Test state ready selector");
    EXPECT_EQ(CaptureFormViews::accessibleLabel(panel.theme()), "Test state theme");
    EXPECT_EQ(CaptureFormViews::accessibleLabel(panel.data()), "Test state data JSON");
    EXPECT_EQ(CaptureFormViews::accessibleLabel(panel.arguments()), "Test state launch arguments");
    // Off: no state, whatever the fields hold.
    setText(panel.data(), "not json");
    EXPECT_EQ(panel.settings(), std::nullopt);
    // An empty string here means that the invalid data was not even a reason to throw.
    EXPECT_EQ(failure(panel), "");
    // The record button follows the checkbox at once, and calls the host.
    int recorded = 0;
    panel.onRecord = [&] { ++recorded; };
    panel.enabled().set_active(true);
    EXPECT_TRUE(panel.record().get_sensitive());
    // Emitting the signal runs its handlers before the call returns, so the counter can be checked
    // on the next line without running the main loop.
    g_signal_emit_by_name(panel.record().gobj(), "clicked");
    EXPECT_EQ(recorded, 1);
    panel.enabled().set_active(false);
    EXPECT_FALSE(panel.record().get_sensitive());
}

// Separates three kinds of refusal: text the JSON reader can't parse, a lone value that is neither
// object nor array, and valid JSON of the wrong shape. An array parses, so it gets the shape
// message, while a bare string gets the reader's message about objects and arrays.
TEST_F(TestStatePanelTest, TheDataMustBeAJSONObjectOfStrings) {
    SimulatorTestStatePanel panel;
    fillValid(panel);
    struct Case {
        const char* data;
        const char* message;  // empty: accepted; "reader": the JSON reader's own error
    };
    const Case cases[] = {
        {"{}", ""},
        {"{\"plan\": \"pro\"}", ""},
        {"", "reader"},
        {"{\"plan\": }", "reader"},
        {"[\"pro\"]", "Test data must be a JSON object with string values."},
        {"{\"seats\": 3}", "Test data must be a JSON object with string values."},
        {"{\"plan\": null}", "Test data must be a JSON object with string values."},
        {"\"pro\"", "The data isn't valid JSON: it must be an object or an array."},
    };
    for (const auto& c : cases) {
        // One panel serves the whole table. The text is read again on each call of settings(), so
        // a refused case does not affect the next one.
        setText(panel.data(), c.data);
        const std::string got = failure(panel);
        if (std::string(c.message) == "reader") {
            // A match at position 0 makes this a prefix test. The byte offset that follows depends
            // on the input and is left out.
            EXPECT_EQ(got.rfind("The data isn't valid JSON (byte ", 0), 0u) << c.data << ": " << got;
        } else {
            EXPECT_EQ(got, c.message) << c.data;
        }
    }
}

// Name and ready label are trimmed, including tabs and line breaks, but the account is kept
// exactly as typed.
TEST_F(TestStatePanelTest, FieldsAreReadAsTheEditorPromises) {
    SimulatorTestStatePanel panel;
    fillValid(panel);
    panel.name().set_text("  Signed in \n");
    panel.account().set_text("  ann ");
    panel.ready().set_text("\tHome ");
    panel.theme().set_selected(1);
    // Splitting at line breaks gives "-a", two empty lines, three spaces and "-b". The two empty
    // lines are dropped, which leaves three arguments.
    setText(panel.arguments(), "-a\n\n\n   \n-b");
    const auto read = panel.settings();
    ASSERT_TRUE(read);
    EXPECT_EQ(read->name, "Signed in");
    EXPECT_EQ(read->account, "  ann ");
    EXPECT_EQ(read->readySelector, "Home");
    EXPECT_EQ(read->theme, SimulatorTestState::Theme::light);
    // Blank lines go, a line of spaces stays an argument.
    EXPECT_EQ(read->launchArguments, (std::vector<std::string>{"-a", "   ", "-b"}));

    setText(panel.arguments(), "-a\n-b");
    EXPECT_EQ(panel.settings()->launchArguments, (std::vector<std::string>{"-a", "-b"}));
}

// Each message is provoked by one wrong field, which is then repaired before the next. Without the
// repair the earlier fault could still decide the message.
TEST_F(TestStatePanelTest, ValidationAndPlaceholderMessagesComeFromTheState) {
    SimulatorTestStatePanel panel;
    fillValid(panel);
    // Spaces alone count as no name, since the name is trimmed before it is checked.
    panel.name().set_text("   ");
    EXPECT_EQ(failure(panel), "Name the test state, choose a ready label / identifier, and use up to 32 test data "
                              "values and 30 preparation actions.");
    panel.name().set_text("Signed in");
    panel.addAction();
    panel.actions()[0]->value().set_text("   ");
    EXPECT_EQ(failure(panel), "Complete each preparation action.");
    // Validation passes, expansion does not.
    panel.actions()[0]->value().set_text("{{Account}}");
    EXPECT_EQ(failure(panel), "Unknown test-state placeholder. Use {{account}} or {{data.key}}.");
    panel.actions()[0]->value().set_text("{{account}}");
    // The data is still "{}", so no key called missing exists and the lookup fails.
    panel.ready().set_text("{{data.missing}}");
    EXPECT_EQ(failure(panel), "Unknown test-state placeholder. Use {{account}} or {{data.key}}.");
    panel.ready().set_text("Home");
    setText(panel.arguments(), "--user {{account");
    EXPECT_EQ(failure(panel), "Unclosed test-state placeholder.");
    setText(panel.arguments(), "--user {{account}}");
    const auto read = panel.settings();
    ASSERT_TRUE(read);
    // The placeholders stay as typed.
    EXPECT_EQ(read->launchArguments, (std::vector<std::string>{"--user {{account}}"}));
    // Expansion is tried only to find mistakes. What settings() returns still holds the
    // placeholder.
    EXPECT_EQ(read->preparation[0].value, "{{account}}");
}

TEST_F(TestStatePanelTest, RowsAreAddedUpToThirtyRemovedInPlaceAndReplacedByARecording) {
    SimulatorTestStatePanel panel;
    ViewWindow window(560, 660);
    ASSERT_TRUE(window.show(panel));
    fillValid(panel);
    // 35 clicks leave 30 rows, so the last five have no effect. This is the same limit of 30 that
    // the validation message names.
    for (int i = 0; i < 35; ++i) g_signal_emit_by_name(panel.addButton().gobj(), "clicked");
    ASSERT_EQ(panel.actions().size(), 30u);
    EXPECT_EQ(panel.actions()[0]->step(), (SimulatorCaptureStep{Action::tap, ""}));
    EXPECT_EQ(std::string(panel.actions()[0]->value().get_placeholder_text()), "Label, {{account}} or {{data.key}}");
    EXPECT_EQ(CaptureFormViews::accessibleLabel(panel.actions()[0]->value()), "Preparation action value");
    EXPECT_EQ(CaptureFormViews::accessibleLabel(panel.actions()[0]->kind()), "Preparation action");
    EXPECT_EQ(std::string(panel.actions()[0]->removeButton().get_label()), "\u2212");
    EXPECT_EQ(itemTitle(panel.actions()[0]->kind(), 1), "Wait for");
    EXPECT_EQ(itemTitle(panel.actions()[0]->kind(), 4), "Swipe down");

    // A recording replaces every row, however many it brings.
    std::vector<SimulatorCaptureStep> recorded;
    for (int i = 0; i < 3; ++i) recorded.push_back({Action::tap, "Step " + std::to_string(i)});
    recorded.push_back({Action::swipeDown, ""});
    // Four steps replace thirty rows, so leftovers from the longer list would show in both counts
    // below.
    panel.useRecording(recorded);
    ASSERT_EQ(panel.actions().size(), 4u);
    int children = 0;
    // The list from actions() and the children of the box are kept in step, so the widgets are
    // counted separately.
    for (auto* child = panel.rows().get_first_child(); child; child = child->get_next_sibling()) ++children;
    EXPECT_EQ(children, 4);

    // Removing the second row keeps the others in order.
    g_signal_emit_by_name(panel.actions()[1]->removeButton().gobj(), "clicked");
    // The clicked button belongs to the row being removed, and the list is already shorter when
    // the emission returns. The former third row now has index 1.
    ASSERT_EQ(panel.actions().size(), 3u);
    EXPECT_EQ(panel.actions()[0]->step().value, "Step 0");
    EXPECT_EQ(panel.actions()[1]->step().value, "Step 2");
    EXPECT_EQ(panel.actions()[2]->step().action, Action::swipeDown);
    // The neighbour check shows that the widgets on screen follow the same order as the list.
    EXPECT_EQ(static_cast<Gtk::Widget*>(panel.actions()[0])->get_next_sibling(), panel.actions()[1]);
    const auto read = panel.settings();
    ASSERT_TRUE(read);
    EXPECT_EQ(read->preparation, (std::vector<SimulatorCaptureStep>{{Action::tap, "Step 0"}, {Action::tap, "Step 2"},
                                                                    {Action::swipeDown, ""}}));
    window.render("capture-test-state-rows");

    // An empty recording also replaces the rows, so it clears the editor.
    panel.useRecording({});
    EXPECT_TRUE(panel.actions().empty());
    EXPECT_EQ(panel.rows().get_first_child(), nullptr);
    drainMainLoop();  // the removed row is released
}

} // namespace
