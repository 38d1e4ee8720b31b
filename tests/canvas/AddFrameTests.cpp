// Adding frames on the canvas: the add-frame dialog over the canvas (Web Page tab with its
// discovered servers, Image / PDF tab with a scripted file chooser), and pictures dropped and
// pasted onto the canvas, each batch one undo step.

#include "canvas/CanvasHost.hpp"
#include "canvas/CanvasFixtures.hpp"
#include "canvas/CanvasTest.hpp"
#include "canvas/arrangement/ArrangementCommands.hpp"
#include "canvas/frames/AddFrameCommands.hpp"
#include "model/SimulatorCaptureRecipe.hpp"
#include "platform/Defaults.hpp"
#include "platform/ui/Sheets.hpp"
#include "sources/AddFrameSpecApplier.hpp"
#include "sources/ImageTabPanel.hpp"
#include "sources/WebPageTabPanel.hpp"
#include "support/TestSupport.hpp"
#include "support/gui/AppEnvironment.hpp"
#include "support/gui/Display.hpp"
#include "support/gui/RenderToPng.hpp"
#include "support/gui/XInput.hpp"
#include "support/gui/DropData.hpp"

#include <X11/keysym.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gdk/gdk.h>
#include <gtest/gtest.h>
#include <gtkmm/window.h>
#include <libsoup/soup.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>

using namespace vantora;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

using test::fileListValue;

// A picture file: an opaque gradient with some noise (so it does not compress to nothing).
void writePicture(const fs::path& path, int width, int height, const char* type, std::uint32_t variant = 0) {
    // RGB without alpha at 8 bits per channel is three bytes a pixel, which the "x * 3" below
    // depends on.
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
    guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
    // Rows may be padded, so a row starts at y * stride and not at y * width * 3.
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    // The noise depends only on the size and the variant. The same arguments paint the same
    // picture, and another variant gives a different one of the same size.
    std::uint32_t seed = static_cast<std::uint32_t>(width * 31 + height) + variant * 7919u;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Unsigned arithmetic wraps at 32 bits, which this generator relies on. The noise
            // below is taken from the top byte because the low bits of such a sequence repeat
            // quickly.
            seed = seed * 1664525u + 1013904223u;
            guchar* p = pixels + y * stride + x * 3;
            // Dividing by width - 1 lets the last column reach 255; the maximum with 1 avoids a
            // division by zero for a picture one pixel wide.
            p[0] = static_cast<guchar>((x * 255) / std::max(1, width - 1));
            p[1] = static_cast<guchar>((y * 255) / std::max(1, height - 1));
            // The noise is 0 to 63 and each variant adds 16. Variant 10 reaches at most 63 + 160 =
            // 223, which still fits the byte; above variant 12 the sum could wrap.
            p[2] = static_cast<guchar>(((seed >> 24) & 0x3f) + variant * 16);
        }
    }
    GError* error = nullptr;
    // The option list is pairs of key and value closed by a null pointer. Quality is an option of
    // the JPEG writer, so other types get an empty list.
    if (std::string(type) == "jpeg") gdk_pixbuf_save(pixbuf, path.c_str(), type, &error, "quality", "90", nullptr);
    else gdk_pixbuf_save(pixbuf, path.c_str(), type, &error, nullptr);
    g_clear_error(&error);
    g_object_unref(pixbuf);
}

// The CRC-32 that PNG chunks carry, worked out bit by bit with the reflected polynomial. It is
// slow but needs no table, and here it covers 17 bytes.
std::uint32_t crc32(const std::string& bytes) {
    std::uint32_t crc = 0xffffffffu;
    for (unsigned char byte : bytes) {
        crc ^= byte;
        // 0 - (crc & 1) is zero when the low bit is clear and all ones when it is set, so the
        // polynomial is mixed in only for a set bit, without a branch.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return crc ^ 0xffffffffu;
}

// A whole, valid-looking PNG whose header claims width × height pixels.
void writeClaimingPNG(const fs::path& path, std::uint32_t width, std::uint32_t height) {
    // Starting from a genuine 2 × 2 picture keeps the signature and the other chunks in order;
    // only the claimed size will be untrue, and the file stays tiny.
    writePicture(path, 2, 2, "png");
    std::string bytes = test::readFile(path);
    // PNG stores numbers with the highest byte first: 12000 is 0x2ee0 and becomes the bytes 00 00
    // 2e e0.
    auto put32 = [&](std::size_t at, std::uint32_t value) {
        for (int i = 0; i < 4; ++i) bytes[at + static_cast<std::size_t>(i)] = static_cast<char>((value >> (24 - 8 * i)) & 0xff);
    };
    // The 8-byte signature, the 4-byte chunk length and the 4-byte type come first, so the width
    // is at 16 and the height at 20. Five more header bytes follow, which puts the checksum at 29.
    put32(16, width);
    put32(20, height);
    // This must come after both sizes are written. With the old checksum a decoder could turn the
    // file down as damaged, and the test would no longer be about its size.
    put32(29, crc32(bytes.substr(12, 17)));  // "IHDR" and its 13 bytes
    test::writeFile(path, bytes);
}

// Gives an empty pointer when the file cannot be loaded. The wrapper takes over the reference that
// the GDK call returns, so nothing is released here.
Glib::RefPtr<Gdk::Texture> textureOf(const fs::path& path) {
    GError* error = nullptr;
    GdkTexture* texture = gdk_texture_new_from_filename(path.c_str(), &error);
    g_clear_error(&error);
    return texture ? Glib::wrap(texture) : Glib::RefPtr<Gdk::Texture>();
}

// The size the spec applier gives a picture frame.
std::pair<double, double> frameSize(double natW, double natH) {
    // A picture no wider than widestImage keeps its size. A wider one is scaled to that width, and
    // its height by the same ratio, rounded to a whole number.
    const double w = std::min(natW, AddFrameSpecApplier::widestImage);
    return {w, std::round(natH * w / natW)};
}

// Whether the window's focus is `widget` or inside it (an entry's focus is its text child).
bool focusIsIn(Gtk::Widget& widget) {
    // A widget outside any window has no root; the loop then starts from null and the answer is
    // false.
    auto* window = dynamic_cast<Gtk::Window*>(widget.get_root());
    for (Gtk::Widget* w = window ? window->get_focus() : nullptr; w; w = w->get_parent()) {
        if (w == &widget) return true;
    }
    return false;
}

// The canvas is shown in a 1200 × 900 window before each test, but the dialog stays closed: tests
// that need it call present(), and the others drop or paste straight onto the canvas.
class AddFrameTest : public test::CanvasTest {
protected:
    void SetUp() override {
        test::CanvasTest::SetUp();
        // A failed ASSERT in the base SetUp returns from that method only, so without this check
        // the canvas would be built on a half-prepared environment.
        if (HasFatalFailure()) return;
        sheets = &env.useScriptedSheets();
        makeCanvas();
        showInWindow(1200, 900);
    }
    // Opens the dialog through the same action the user triggers. The canvas keeps one dialog, so
    // a reference from an earlier call stays good after cancelling and presenting again.
    AddFrameModal& present() {
        canvas->actions().activate("newFrame");
        return *canvas->addFrames().modal();
    }
    UndoManager& undo() { return document->undoManager(); }
    // Frames from a drop or a paste arrive later, from the main loop. The count alone could be
    // reached while a batch is still running, so both conditions are needed. More frames than
    // asked for also end the wait, so a test that needs the exact number checks it afterwards.
    bool waitForFrames(std::size_t count) {
        return test::runMainLoopUntil([&] { return store().frames().size() >= count && canvas->addFrames().imageBatchesInFlight() == 0; }, 60s);
    }

    // env is inherited, so it is constructed before this initialiser runs.
    const fs::path folder = env.projects().path();
    ScriptedSheets* sheets = nullptr;
};

// A loopback HTTP server on the first free port of the common list, from its end.
class CommonPortServer {
public:
    CommonPortServer() {
        server_ = soup_server_new(nullptr, nullptr);
        // A null path makes this the handler for every path, so whatever address the discovery
        // asks for is answered.
        soup_server_add_handler(
            server_, nullptr,
            [](SoupServer*, SoupServerMessage* message, const char*, GHashTable*, gpointer) {
                soup_server_message_set_status(message, 200, nullptr);
                // The 10 is the length of the text in bytes and must change with it. The text is
                // copied, so it need not outlive the call.
                soup_server_message_set_response(message, "text/html", SOUP_MEMORY_COPY, "<p>dev</p>", 10);
            },
            nullptr, nullptr);
        for (auto it = LocalServerDiscovery::commonPorts.rbegin(); it != LocalServerDiscovery::commonPorts.rend(); ++it) {
            GSocketAddress* address = g_inet_socket_address_new_from_string("127.0.0.1", static_cast<guint>(*it));
            // Listening fails when another process holds the port. The error is not asked for: the
            // loop simply tries the next one.
            const bool ok = soup_server_listen(server_, address, static_cast<SoupServerListenOptions>(0), nullptr);
            // Released whether or not the port could be taken, hence before the break.
            g_object_unref(address);
            if (ok) {
                port_ = *it;
                break;
            }
        }
    }
    ~CommonPortServer() {
        soup_server_disconnect(server_);
        g_object_unref(server_);
    }
    // Stays 0 when no port of the list was free, so a test must check it before building an
    // address from it.
    int port() const { return port_; }

private:
    SoupServer* server_ = nullptr;
    int port_ = 0;
};

} // namespace

TEST_F(AddFrameTest, TheDialogOpensOverTheCanvasOnTheWebPageTabAndCancelRemovesIt) {
    AddFrameModal& modal = present();
    EXPECT_TRUE(canvas->addFrames().isModalPresented());
    EXPECT_EQ(modal.get_name(), "vantora.addFrameModal");
    EXPECT_EQ(modal.activeTabId(), "web");
    EXPECT_EQ(modal.titleLabel().get_text(), "Add Frames");
    EXPECT_EQ(modal.confirmButton().get_label(), "Add Frames");
    EXPECT_FALSE(modal.confirmButton().get_sensitive()) << "no address yet";
    // The cards are hidden behind the dialog, and their links and section outlines with them.
    EXPECT_FALSE(canvas->linkLayer().get_visible());
    EXPECT_FALSE(canvas->sectionLayer().get_visible());

    // In a 1200 × 900 canvas the card has its full size, centred.
    ASSERT_TRUE(test::runMainLoopUntil([&] { return modal.card().get_width() > 0; }));
    EXPECT_EQ(modal.card().get_width(), AddFrameModal::cardWidth);
    EXPECT_EQ(modal.card().get_height(), AddFrameModal::cardHeight);

    // Leaves the Web Page tab before cancelling; otherwise the check after the next presentation
    // would hold even if the tab were not reset.
    modal.selectTab("github");
    modal.cancelClicked();
    EXPECT_FALSE(canvas->addFrames().isModalPresented());
    EXPECT_TRUE(canvas->linkLayer().get_visible());
    EXPECT_TRUE(canvas->sectionLayer().get_visible());
    canvas->actions().activate("newFrame");
    EXPECT_EQ(canvas->addFrames().modal(), &modal) << "one dialog, kept";
    EXPECT_EQ(modal.activeTabId(), "web") << "every presentation starts on the Web Page tab";
    // Looks for the dialog among the canvas's direct children; 0 would mean that the second
    // presentation did not put it back.
    int modals = 0;
    for (auto* child = canvas->get_first_child(); child; child = child->get_next_sibling()) modals += child == &modal;
    EXPECT_EQ(modals, 1);
    EXPECT_FALSE(modal.pasteImage()) << "only the Image / PDF tab takes a paste";
    EXPECT_TRUE(store().frames().empty());
}

TEST_F(AddFrameTest, ALocalAddressWithoutSchemeAddsALiveFramePlacedInFrontOfTheViewport) {
    AddFrameModal& modal = present();
    auto& web = dynamic_cast<WebPageTabPanel&>(modal.webPanel());
    ASSERT_TRUE(test::runMainLoopUntil([&] { return focusIsIn(web.urlField()); })) << "the address field takes the focus";
    web.urlField().set_text("localhost:3000");
    EXPECT_TRUE(modal.confirmButton().get_sensitive());
    auto spec = web.currentSpec();
    ASSERT_TRUE(spec);
    EXPECT_EQ(*spec->at("url").asString(), "localhost:3000") << "the tab adds no scheme";
    EXPECT_EQ(*spec->at("label").asString(), "");

    modal.confirmClicked();
    ASSERT_EQ(store().frames().size(), 1u);
    const FrameModel& frame = store().frames().front();
    EXPECT_EQ(frame.url, "http://localhost:3000");
    // The name was left empty, so the frame takes its finished address as its label, scheme
    // included.
    EXPECT_EQ(frame.label, "http://localhost:3000");
    EXPECT_EQ(frame.w, 1280);
    EXPECT_EQ(frame.h, 800);
    // The expected place comes from the applier's own function, so the test follows a change of
    // the placing rule. The identity viewport is right because nothing has panned or zoomed this
    // canvas.
    const Point origin = AddFrameSpecApplier::dropOrigin(0, 1280, 0, ViewportModel::identity());
    EXPECT_DOUBLE_EQ(frame.x, origin.x);
    EXPECT_DOUBLE_EQ(frame.y, origin.y);
    EXPECT_FALSE(frame.isImage);
    EXPECT_FALSE(canvas->addFrames().isModalPresented());
    EXPECT_EQ(canvas->selection().frameIDs(), std::vector<std::string>{frame.id});
    EXPECT_EQ(undo().undoActionName(), "Add Frame");
    EXPECT_NE(canvas->bridge().frameManager().card(frame.id), nullptr) << "the live frame has its card";
}

// Real keys go to an X server of this test's own, started before GTK opens a display.
class AddFrameKeysTest : public AddFrameTest {
protected:
    void SetUp() override {
        // The ASSERT leaves SetUp at once, so the base SetUp does not go on to open some other
        // display, and GoogleTest then does not run the test's body.
        ASSERT_TRUE(test::PrivateDisplay::ensure()) << "cannot start a private X server";
        AddFrameTest::SetUp();
    }
};

TEST_F(AddFrameKeysTest, TypedKeysReachTheAddressFieldAndReturnConfirms) {
    test::XInput input;
    ASSERT_TRUE(input.ok()) << "the X test extension is needed";
    // Keys from the X test extension go to whichever window has the X focus, not to a chosen
    // widget, so the window needs it before the first key.
    input.focusWindow(*window);
    AddFrameModal& modal = present();
    auto& web = dynamic_cast<WebPageTabPanel&>(modal.webPanel());
    ASSERT_TRUE(test::runMainLoopUntil([&] { return focusIsIn(web.urlField()); }));
    // For these letters and digits the X key symbol has the same number as the character, so a
    // cast is enough. The colon is sent apart because it needs Shift held down.
    for (char c : std::string("localhost")) input.key(static_cast<unsigned long>(c));
    input.key(XK_colon, {XK_Shift_L});
    for (char c : std::string("3000")) input.key(static_cast<unsigned long>(c));
    // Waiting for the whole text before Return tells keys that got lost from a Return that does
    // not confirm.
    ASSERT_TRUE(test::runMainLoopUntil([&] { return web.urlField().get_text().raw() == "localhost:3000"; }))
        << "typed: " << web.urlField().get_text();
    input.key(XK_Return);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return store().frames().size() == 1; }));
    EXPECT_EQ(store().frames().front().url, "http://localhost:3000");
    EXPECT_FALSE(canvas->addFrames().isModalPresented());

    // Escape cancels.
    present();
    // The dialog is reused, so the reference taken before the first confirmation still points at
    // its field.
    ASSERT_TRUE(test::runMainLoopUntil([&] { return focusIsIn(web.urlField()); }));
    input.key(XK_Escape);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return !canvas->addFrames().isModalPresented(); }));
    EXPECT_EQ(store().frames().size(), 1u);
}

// A screenshot taken with "Capture from Simulator…" becomes a frame that keeps its recipe (so
// it can be refreshed, updated with the others and previewed live); a recipe that breaks a
// rule is left out. The capture sheets are replaced by a capturer that hands back a shot.
TEST_F(AddFrameKeysTest, AScreenshotCapturedInTheImageTabKeepsItsRecipe) {
    test::XInput input;
    ASSERT_TRUE(input.ok()) << "the X test extension is needed";
    input.focusWindow(*window);
    SimulatorCaptureRecipe recipe;
    recipe.deviceID = "emulator-5554";
    recipe.deviceName = "Pixel 8";
    recipe.platform = SimulatorCapturePlatform::android;
    recipe.appBundleID = "com.example.shop";
    recipe.deeplink = "shop://cart";
    SimulatorCaptureRecipe broken = recipe;
    broken.deviceID = "";  // no device: does not validate
    // The capturer below hands these out from the front, the valid one first. It has two to give,
    // one for each click; a third call would read from an empty list.
    std::vector<SimulatorCaptureRecipe> shots{recipe, broken};
    std::string png;
    {
        const fs::path file = folder / "shot.png";
        writePicture(file, 36, 64, "png");
        png = test::readFile(file);
    }
    ImageTabPanel::setSimulatorCapturer([&](Gtk::Window&, ImageTabPanel::SimulatorShot done) {
        // A copy and not a reference, because the next line removes the element it comes from.
        const SimulatorCaptureRecipe next = shots.front();
        shots.erase(shots.begin());
        // The broken recipe is handed over just like the good one, with its picture. Its shot
        // still joins the list and becomes a frame; it is the recipe that gets dropped.
        done(*next.jsonValue(), next.deviceName, png, 36, 64);
    });
    // The capturer is static and refers to this test's local variables. A destructor takes it away
    // even when an ASSERT returns early, so no later test can call into variables that are gone.
    struct Reset {
        ~Reset() { ImageTabPanel::setSimulatorCapturer({}); }
    } reset;

    AddFrameModal& modal = present();
    modal.selectTab("image");
    ImageTabPanel& images = modal.imagePanel();
    // A click needs a laid-out button that is also sensitive. Without a capturer it is insensitive
    // here, as the file chooser test below expects.
    ASSERT_TRUE(test::runMainLoopUntil([&] { return images.captureButton().get_width() > 0 && images.captureButton().get_sensitive(); }));
    // The second click waits until the first shot is in the list, so each count belongs to one
    // click.
    for (std::size_t count : {1u, 2u}) {
        input.click(images.captureButton(), images.captureButton().get_width() / 2.0, images.captureButton().get_height() / 2.0);
        ASSERT_TRUE(test::runMainLoopUntil([&] { return images.pending().size() == count; })) << count;
    }
    ASSERT_TRUE(test::runMainLoopUntil([&] { return modal.confirmButton().get_sensitive(); }));
    input.click(modal.confirmButton(), modal.confirmButton().get_width() / 2.0, modal.confirmButton().get_height() / 2.0);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return store().frames().size() == 2; }));
    // Counting both kinds avoids relying on the order in which the two frames enter the store.
    int kept = 0, leftOut = 0;
    for (const FrameModel& frame : store().frames()) {
        EXPECT_TRUE(frame.isImage);
        if (auto stored = frame.simulatorCapture()) {
            ++kept;
            EXPECT_EQ(*stored, recipe);
        } else {
            ++leftOut;
            // The key itself must be missing: an unreadable recipe left in the extras would also
            // give no value above, but it would still be stored.
            EXPECT_EQ(frame.extras.count("simulatorCapture"), 0u);
        }
    }
    EXPECT_EQ(kept, 1);
    EXPECT_EQ(leftOut, 1);
}

TEST_F(AddFrameTest, AServerOnACommonPortIsDiscoveredAndOneChoiceAddsIt) {
    CommonPortServer server;
    ASSERT_NE(server.port(), 0) << "every common port is taken on this machine";
    AddFrameModal& modal = present();
    auto& web = dynamic_cast<WebPageTabPanel&>(modal.webPanel());
    // The scan starts with the presentation itself, without a press of the scan button.
    EXPECT_EQ(web.scanStatusLabel().get_text(), "Searching…");
    const std::string address = "http://localhost:" + std::to_string(server.port());
    // Entry 0 is the placeholder, so 0 can also stand for "not found yet".
    std::size_t index = 0;
    ASSERT_TRUE(test::runMainLoopUntil(
        [&] {
            const auto& entries = web.suggestions();
            for (std::size_t i = 0; i < entries.size(); ++i) {
                if (entries[i].title == address) index = i;
            }
            // The scan button becomes sensitive again when the scan ends, so the list and the
            // status checked below are final.
            return index > 0 && web.scanButton().get_sensitive();
        },
        30s))
        << "status: " << web.scanStatusLabel().get_text() << " first: " << web.suggestions().back().title << " port " << server.port();
    EXPECT_EQ(web.suggestions().front().title, "Use a running server…");
    EXPECT_TRUE(web.serverSuggestions().get_visible());
    // One server is "1 running web servers" (the same words); other processes may hold more ports.
    const std::size_t found = web.suggestions().size() - 1;
    EXPECT_EQ(web.scanStatusLabel().get_text().raw(),
              std::to_string(found) + " running web servers");

    // Changing the selection is what picking from the list does. The row fills in the address and
    // then returns to the placeholder, so the list reads as a menu of actions and not as a
    // setting.
    web.serverSuggestions().set_selected(static_cast<guint>(index));  // the user's choice
    EXPECT_EQ(web.urlField().get_text().raw(), address);
    EXPECT_EQ(web.serverSuggestions().get_selected(), 0u) << "back to the placeholder";
    modal.confirmClicked();
    ASSERT_EQ(store().frames().size(), 1u);
    EXPECT_EQ(store().frames().front().url, address);
}

TEST_F(AddFrameTest, PicturesChosenInTheFileChooserBecomeFramesInOneUndoStep) {
    writePicture(folder / "Wide.png", 2000, 1000, "png");
    writePicture(folder / "photo.JPG", 640, 480, "jpeg");
    // The answer has to be scripted before the chooser is opened, since the chooser takes it from
    // there instead of showing a window.
    sheets->scriptOpenPanel(std::vector<std::string>{(folder / "Wide.png").string(), (folder / "photo.JPG").string()});
    AddFrameModal& modal = present();
    modal.selectTab("image");
    ImageTabPanel& images = modal.imagePanel();
    EXPECT_FALSE(images.captureButton().get_sensitive());
    images.openFilePicker();
    // Files are prepared one by one in the background, so the test waits until both are listed and
    // none is still being worked on.
    ASSERT_TRUE(test::runMainLoopUntil([&] { return images.pending().size() == 2 && images.preparing() == 0; }, 60s));
    ASSERT_EQ(sheets->openPanelRequests().size(), 1u);
    EXPECT_TRUE(sheets->openPanelRequests().front().allowsMultipleSelection);
    // The name is the file's name without its extension, also when the extension is in capitals,
    // as in "photo.JPG".
    EXPECT_EQ(images.pending()[0].name, "Wide");
    EXPECT_EQ(images.pending()[1].name, "photo");
    // rfind with position 0 asks whether the text starts with this prefix, without searching the
    // long data behind it.
    EXPECT_EQ(images.pending()[1].dataURL.rfind("data:image/jpeg;base64,", 0), 0u);
    EXPECT_TRUE(images.previewWrap().get_visible());
    EXPECT_TRUE(modal.confirmButton().get_sensitive());
    images.labelField().set_text("  Moodboard \n");

    const std::size_t stepsBefore = undo().undoCount();
    modal.confirmClicked();
    ASSERT_EQ(store().frames().size(), 2u);
    EXPECT_EQ(undo().undoCount(), stepsBefore + 1) << "one batch, one undo step";
    EXPECT_EQ(undo().undoActionName(), "Import Images");
    for (const auto& frame : store().frames()) {
        EXPECT_TRUE(frame.isImage);
        // The typed name can replace the file names in the labels, so the width decides as well:
        // above 1000 it can only be the 2000 × 1000 picture. The condition is the whole "or"
        // expression, not just its right-hand side.
        const auto [w, h] = frame.label.find("Wide") != std::string::npos || frame.w > 1000 ? frameSize(2000, 1000) : frameSize(640, 480);
        EXPECT_EQ(frame.w, w);
        EXPECT_EQ(frame.h, h);
    }
    EXPECT_EQ(canvas->selection().frameIDs().size(), 2u);
    // Undoing once has to remove both frames, which is what one step for the batch means to the
    // user.
    undo().undo();
    EXPECT_TRUE(store().frames().empty());
}

TEST_F(AddFrameTest, RemovingTheMiddleTileKeepsTheOthersInOrder) {
    for (const char* name : {"first.png", "second.png", "third.png"}) writePicture(folder / name, 120, 90, "png");
    AddFrameModal& modal = present();
    modal.selectTab("image");
    ImageTabPanel& images = modal.imagePanel();
    images.addFilesFromURLs({(folder / "first.png").string(), (folder / "second.png").string(), (folder / "third.png").string()});
    ASSERT_TRUE(test::runMainLoopUntil([&] { return images.pending().size() == 3 && images.preparing() == 0; }, 30s));
    // Tiles stand in the order of the list, so the second child belongs to "second".
    Gtk::Widget* middle = images.previewStack().get_first_child()->get_next_sibling();
    ASSERT_NE(middle, nullptr);
    g_signal_emit_by_name(dynamic_cast<PreviewTile&>(*middle).removeButton().gobj(), "clicked");  // as a click does
    ASSERT_TRUE(test::runMainLoopUntil([&] { return images.pending().size() == 2; }));
    EXPECT_EQ(images.pending()[0].name, "first");
    EXPECT_EQ(images.pending()[1].name, "third");
    // The tiles are counted apart from the list, so a tile left behind after its entry is gone
    // would show.
    int tiles = 0;
    for (auto* child = images.previewStack().get_first_child(); child; child = child->get_next_sibling()) ++tiles;
    EXPECT_EQ(tiles, 2);

    // A new presentation empties the list.
    modal.cancelClicked();
    present();
    EXPECT_TRUE(images.pending().empty());
    EXPECT_FALSE(images.previewWrap().get_visible());
}

TEST_F(AddFrameTest, DroppedPicturesBecomeFramesAroundTheDropPoint) {
    writePicture(folder / "a.png", 400, 300, "png");
    writePicture(folder / "b.png", 300, 500, "png");
    writePicture(folder / "c.webp", 320, 200, "webp");
    test::writeFile(folder / "notes.txt", "not a picture");
    // The text file stands between pictures on purpose: it is skipped, and the drop goes on with
    // those after it. The call returns once the drop is accepted, before any frame exists.
    ASSERT_TRUE(canvas->addFrames().handleDrop(fileListValue({folder / "a.png", folder / "notes.txt", folder / "b.png", folder / "c.webp"}), 600, 450));
    ASSERT_TRUE(waitForFrames(3));
    EXPECT_EQ(store().frames().size(), 3u);
    EXPECT_EQ(undo().undoActionName(), "Import Images");
    EXPECT_EQ(undo().undoCount(), 1u);
    for (const auto& frame : store().frames()) EXPECT_TRUE(frame.isImage);

    // A picture without a file: one frame from the item "dropped-image" (its label "dropped
    // image") at the drop point.
    Glib::ValueBase texture;
    texture.init(GDK_TYPE_TEXTURE);
    // The value takes its own reference to the texture, so the temporary from textureOf may go at
    // the end of this line.
    g_value_set_object(texture.gobj(), textureOf(folder / "a.png")->gobj());
    ASSERT_TRUE(canvas->addFrames().handleDrop(texture, 300, 200));
    ASSERT_TRUE(waitForFrames(4));
    EXPECT_EQ(undo().undoActionName(), "Add Image");
    EXPECT_EQ(undo().undoCount(), 2u);
    const auto& frames = store().frames();
    // The frame is looked up by its label, since new frames are not added at the end of the store.
    auto dropped = std::find_if(frames.begin(), frames.end(), [](const FrameModel& f) { return f.label == "dropped image"; });
    ASSERT_NE(dropped, frames.end());
    EXPECT_EQ(dropped->w, 400);
    EXPECT_EQ(dropped->h, 300);
    EXPECT_EQ(canvas->selection().frameIDs(), std::vector<std::string>{dropped->id});

    // With nothing usable among the files the refusal comes at once, as the return value, and no
    // batch is started.
    EXPECT_FALSE(canvas->addFrames().handleDrop(fileListValue({folder / "notes.txt"}), 10, 10)) << "nothing to take";
}

// A picture pasted over a page card is drawn above it, with its toolbar: the first frame of
// the store is on top, and a new frame goes there. Bring to Front and Send to Back still act on
// the same order, and undo puts everything back.
TEST_F(AddFrameTest, APicturePastedOverAPageIsDrawnAboveIt) {
    // The page spans -200 to 1400 across and -200 to 1000 down, a large area for the pasted
    // picture to land on.
    store().createFrame(test::webFrame("page", "image://page", -200, -200, 1600, 1200));
    store().createFrame(test::webFrame("other", "image://other", 2000, 0, 400, 300), 1);  // below the page
    ASSERT_TRUE(test::runMainLoopUntil([&] { return canvas->bridge().frameManager().cardCount() == 2; }));
    writePicture(folder / "one.png", 300, 200, "png");
    auto clipboard = canvas->get_clipboard();
    clipboard->set_texture(textureOf(folder / "one.png"));
    ASSERT_TRUE(canvas->addFrames().pasteImageFrames(clipboard));
    ASSERT_TRUE(waitForFrames(3));
    // Copied and not kept as a reference, because restacking and undoing below change the store.
    const std::string pasted = store().frames().front().id;
    EXPECT_EQ(store().frames().front().label, "Pasted image");
    EXPECT_EQ(store().frames()[1].id, "page");
    EXPECT_EQ(store().frames()[2].id, "other");

    // The cards, bottom to top: the pasted picture's card is the topmost of the three.
    const auto stacking = [&] {
        std::vector<std::string> ids;  // top first
        // The layer lists its cards from bottom to top, so walking backwards gives the topmost
        // first, the same order as the store's frames.
        const auto children = canvas->frameLayer().subviews();
        for (auto it = children.rbegin(); it != children.rend(); ++it) {
            // Cards are recognised by comparing pointers with the manager's current ones, asked
            // for on each call because undo and restacking may change them. Other children of the
            // layer match nothing and are left out.
            for (const char* id : {"page", "other"}) {
                if (*it == canvas->bridge().frameManager().card(id)) ids.push_back(id);
            }
            if (*it == canvas->bridge().frameManager().card(pasted)) ids.push_back("pasted");
        }
        return ids;
    };
    ASSERT_TRUE(test::runMainLoopUntil([&] { return stacking().size() == 3; }));
    EXPECT_EQ(stacking(), (std::vector<std::string>{"pasted", "page", "other"}));

    canvas->setFrameSelection({pasted});
    EXPECT_FALSE(canvas->arrangement().canRestack(FrameStacking::bringToFront)) << "already frontmost";
    ASSERT_TRUE(canvas->arrangement().canRestack(FrameStacking::sendToBack));
    canvas->arrangement().restack(FrameStacking::sendToBack);
    // The cards follow the store from the main loop, so the new stacking is waited for and not
    // read straight after the command.
    ASSERT_TRUE(test::runMainLoopUntil([&] { return stacking() == std::vector<std::string>{"page", "other", "pasted"}; }));
    EXPECT_EQ(undo().undoActionName(), "Send to Back");
    undo().undo();
    ASSERT_TRUE(test::runMainLoopUntil([&] { return stacking() == std::vector<std::string>{"pasted", "page", "other"}; }));
    // The first undo took back the restacking and this one the paste. The two frames made directly
    // in the store remain.
    undo().undo();  // the paste
    EXPECT_EQ(store().frames().size(), 2u);
    EXPECT_EQ(store().frames().front().id, "page");
}

TEST_F(AddFrameTest, PastedFilesSVGAndPicturesBecomeFrames) {
    writePicture(folder / "one.png", 300, 200, "png");
    writePicture(folder / "two.png", 200, 300, "png");
    writePicture(folder / "three.png", 250, 250, "png");
    auto clipboard = canvas->get_clipboard();

    // Three copied files: three frames, one undo step "Import Images".
    GValue files = G_VALUE_INIT;
    g_value_init(&files, GDK_TYPE_FILE_LIST);
    // The value is copied into a plain GValue and the provider makes its own copy, so it can be
    // unset as soon as the content is on the clipboard.
    g_value_copy(fileListValue({folder / "one.png", folder / "two.png", folder / "three.png"}).gobj(), &files);
    gdk_clipboard_set_content(clipboard->gobj(), gdk_content_provider_new_for_value(&files));
    g_value_unset(&files);
    canvas->addFrames().paste();
    ASSERT_TRUE(waitForFrames(3));
    EXPECT_EQ(undo().undoCount(), 1u);
    EXPECT_EQ(undo().undoActionName(), "Import Images");
    EXPECT_EQ(canvas->selection().frameIDs().size(), 3u);

    // SVG markup copied as text: one frame named "Pasted image".
    clipboard->set_text("  <svg xmlns=\"http://www.w3.org/2000/svg\" width=\"120\" height=\"80\"><rect width=\"120\" height=\"80\" fill=\"red\"/></svg>\n");
    ASSERT_TRUE(canvas->addFrames().pasteImageFrames(clipboard));
    ASSERT_TRUE(waitForFrames(4));
    // The undo step is waited for separately, as the frame may be in the store before its step is
    // counted.
    ASSERT_TRUE(test::runMainLoopUntil([&] { return undo().undoCount() == 2; }));
    EXPECT_EQ(undo().undoActionName(), "Add Image");
    EXPECT_EQ(store().frames().front().label, "Pasted image");
    // The size comes from the width and height attributes of the markup, 120 × 80.
    EXPECT_EQ(store().frames().front().w, 120);
    EXPECT_EQ(store().frames().front().h, 80);

    // A picture: one frame at its pixel size.
    clipboard->set_texture(textureOf(folder / "one.png"));
    ASSERT_TRUE(canvas->addFrames().pasteImageFrames(clipboard));
    ASSERT_TRUE(waitForFrames(5));
    EXPECT_EQ(store().frames().front().label, "Pasted image");
    EXPECT_EQ(store().frames().front().w, 300);
    EXPECT_EQ(store().frames().front().h, 200);
    EXPECT_EQ(undo().undoCount(), 3u);

    // Plain text that is not SVG: nothing.
    clipboard->set_text("hello");
    canvas->addFrames().paste();
    // There is no condition to wait for when nothing should happen. The clipboard is read
    // asynchronously, so the loop runs for a while to give a wrong frame the chance to appear.
    test::runMainLoopFor(300ms);
    EXPECT_EQ(store().frames().size(), 5u);
}

TEST_F(AddFrameTest, PastingIntoTheImageTabAddsToItsList) {
    writePicture(folder / "shot.png", 300, 200, "png");
    AddFrameModal& modal = present();
    modal.selectTab("image");
    canvas->get_clipboard()->set_texture(textureOf(folder / "shot.png"));
    // The same clipboard content as a paste onto the canvas, but it goes to the open dialog's list
    // and makes no frame yet.
    EXPECT_TRUE(canvas->addFrames().pasteIntoModal());
    ImageTabPanel& images = modal.imagePanel();
    ASSERT_TRUE(test::runMainLoopUntil([&] { return images.pending().size() == 1 && images.preparing() == 0; }));
    EXPECT_EQ(images.pending().front().name, "pasted-image");
    EXPECT_EQ(images.pending().front().natW, 300);
    EXPECT_TRUE(store().frames().empty()) << "nothing reaches the canvas before confirming";
    modal.confirmClicked();
    ASSERT_EQ(store().frames().size(), 1u);
    // One picture gives the step "Add Image"; "Import Images" is the name for several.
    EXPECT_EQ(undo().undoActionName(), "Add Image");
}

TEST_F(AddFrameTest, AnOverLargeOrDamagedPictureAddsNothingAndShowsNoAlert) {
    // The header claims 12000 × 9000 = 108,000,000 pixels, while the file holds the data of 2 × 2,
    // so the test itself needs hardly any memory.
    writeClaimingPNG(folder / "huge.png", 12000, 9000);  // 108 megapixels
    writePicture(folder / "whole.png", 64, 64, "png");
    const std::string whole = test::readFile(folder / "whole.png");
    // The first half keeps the signature, so the file begins like a good PNG and breaks off later.
    test::writeFile(folder / "cut.png", whole.substr(0, whole.size() / 2));
    test::writeFile(folder / "garbage.jpg", std::string(4096, '\x5a'));

    for (const char* name : {"huge.png", "cut.png", "garbage.jpg"}) {
        SCOPED_TRACE(name);
        // The drop is accepted: a file's name is enough for that, and the contents are judged
        // afterwards in the batch.
        ASSERT_TRUE(canvas->addFrames().handleDrop(fileListValue({folder / name}), 100, 100));
        // No frame will arrive, so the end of the batch is the thing to wait for.
        ASSERT_TRUE(test::runMainLoopUntil([&] { return canvas->addFrames().imageBatchesInFlight() == 0; }, 30s));
        test::drainMainLoop();
        EXPECT_TRUE(store().frames().empty());
        // A batch that yields no picture must not leave an empty undo step behind.
        EXPECT_EQ(undo().undoCount(), 0u);
    }
    AddFrameModal& modal = present();
    modal.selectTab("image");
    modal.imagePanel().addFilesFromURLs({(folder / "huge.png").string(), (folder / "cut.png").string()});
    ASSERT_TRUE(test::runMainLoopUntil([&] { return modal.imagePanel().preparing() == 0; }, 30s));
    EXPECT_TRUE(modal.imagePanel().pending().empty());
    EXPECT_FALSE(modal.confirmButton().get_sensitive());
    // Checked at the end, so it covers the three drops as well as the files added in the dialog.
    EXPECT_TRUE(sheets->requests().empty()) << "these pictures are skipped without a message";
}

// Ten camera-size photos dropped at once: the main loop keeps turning while they are decoded
// and optimised, the ten frames arrive as one step, and the saved project holds each picture
// once.
TEST_F(AddFrameTest, TenLargePhotosDroppedAtOnceKeepTheWindowResponsive) {
    std::vector<fs::path> photos;
    for (int i = 0; i < 10; ++i) {
        photos.push_back(folder / ("photo" + std::to_string(i) + ".jpg"));
        // A different variant for each file makes the ten pictures differ, so ten files in the
        // saved package really stand for ten pictures.
        writePicture(photos.back(), 4000, 3000, "jpeg", static_cast<std::uint32_t>(i + 1));
    }
    // A heartbeat on the main loop: the longest gap between two beats is the longest stall.
    using Steady = std::chrono::steady_clock;
    auto last = Steady::now();
    Steady::duration longest{};
    bool beating = true;
    // A std::function so that the beat can schedule itself again. It refers to itself and to the
    // variables around it, so no beat may be pending when the test ends.
    std::function<void()> beat = [&] {
        const auto now = Steady::now();
        longest = std::max(longest, now - last);
        last = now;
        if (beating) Clock::current().schedule(1ms, beat);
    };
    Clock::current().schedule(1ms, beat);
    const auto started = Steady::now();
    ASSERT_TRUE(canvas->addFrames().handleDrop(fileListValue(photos), 600, 450));
    // How long the drop handler itself held the main loop, measured before any waiting.
    const auto dropReturned = Steady::now() - started;
    ASSERT_TRUE(waitForFrames(10));
    const auto allPlaced = Steady::now() - started;
    // The stall is measured while the photos are read, optimised and placed. The cards' first
    // paint of ten 12-megapixel pictures comes after that and is not counted: with software GL
    // it uploads them on the main thread (about 0.8 s on an idle machine), a cost of drawing
    // pictures natively that the picture-frame benchmark tracks.
    beating = false;
    test::drainMainLoop();  // the last beat
    ASSERT_TRUE(test::waitForRepaint(*window, 30s)) << "the cards' first paint after the batch, before the save below";

    const auto ms = [](auto d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); };
    std::printf("[ measure ] ten 4000x3000 JPEG photos dropped: drop handler %lld ms, frames placed after %lld ms, "
                "longest main-loop stall %lld ms\n",
                static_cast<long long>(ms(dropReturned)), static_cast<long long>(ms(allPlaced)),
                static_cast<long long>(ms(longest)));
    EXPECT_EQ(store().frames().size(), 10u);
    EXPECT_EQ(undo().undoCount(), 1u);
    EXPECT_EQ(undo().undoActionName(), "Import Images");
    // Reading even one 12-megapixel photo inside the handler would endanger this limit; the
    // handler should do little more than start the batch.
    EXPECT_LT(ms(dropReturned), 100);
    EXPECT_LT(ms(longest), 1500) << "the photos are read and optimised off the main loop";

    const fs::path package = folder / "Photos.vantora";
    bool saved = false;
    std::optional<DocumentError> failure;
    document->saveToURL(package, VantoraDocument::typeIdentifier, Document::SaveOperation::save,
                        [&](std::optional<DocumentError> error) {
                            // The error is stored before the flag is set, so a wait that ends on
                            // the flag finds the outcome complete.
                            failure = error;
                            saved = true;
                        });
    ASSERT_TRUE(test::runMainLoopUntil([&] { return saved; }, 60s));
    ASSERT_FALSE(failure);
    std::size_t pictures = 0;
    // The entries are counted and not looked at, hence the unused loop variable.
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(package / "images")) ++pictures;
    EXPECT_EQ(pictures, 10u) << "each picture once";
}

TEST_F(AddFrameTest, EachTabOfTheDialogRendersToAPicture) {
    env.useAppTheme();
    writePicture(folder / "one.png", 300, 200, "png");
    writePicture(folder / "two.jpg", 200, 300, "jpeg");
    AddFrameModal& modal = present();
    for (const char* tab : {"web", "project", "github", "image"}) {
        modal.selectTab(tab);
        // Wrapped in a string because comparing two char pointers would compare addresses.
        if (std::string(tab) == "image") {
            modal.imagePanel().addFilesFromURLs({(folder / "one.png").string(), (folder / "two.jpg").string()});
            // Both pictures must be listed first, or the image tab would be drawn without its
            // tiles.
            ASSERT_TRUE(test::runMainLoopUntil([&] { return modal.imagePanel().pending().size() == 2; }, 30s));
        }
        // The switch of tab shows only after the next frame is drawn; rendering earlier could save
        // the previous tab under this name.
        ASSERT_TRUE(test::waitForRepaint(*window));
        test::drainMainLoop();
        const fs::path file = test::renderOutputDir() / (std::string("add-frame-") + tab + ".png");
        // This checks that a file could be written, for example add-frame-web.png. How it looks is
        // not compared with anything; that is left to a person.
        EXPECT_TRUE(test::renderWidgetToPng(*window, file)) << file;
    }
}
