#pragma once
// The process-wide state a GUI test can touch, reset when the environment is made and again when
// it goes, so that no test sees what an earlier one left behind:
//
//   projects folder    VANTORA_PROJECTS_DIR points at a fresh temporary folder (ProjectStorage
//                      worked out again)
//   defaults           the standard defaults are in memory and empty
//   documents          a fresh document controller; open documents are closed at the end
//   document hooks     no window-controller factory, no error presenter, the autosave delay as it
//                      was
//   alerts             the trust prompt's alert runner and the shared sheets are the defaults
//                      unless a test installs scripted ones (useScriptedSheets)
//   canvas pages       cards get real web views unless a test asks for none (cardsWithoutPages)
//   clock              the main loop's clock unless a test installs a virtual one
//   log                printed unless a test captures it (captureLog)
//   write faults       none
//   keyring            in memory and empty (keychain()); no connector runs; the connection
//                      store and the settings window are made afresh on next use
//   MCP services       the settings window's MCP set-up is the app's own again, whatever a test
//                      installed
//
// A fixture declares it as its first member, so it is torn down last, after the windows and
// documents of the test; the main loop is drained at the end.

#include "support/TestSupport.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vantora {
class DocumentWindowController;
class InMemoryKeychain;
class VantoraDocument;
class ScriptedSheets;
class VirtualClock;
} // namespace vantora

namespace vantora::test {

class XInput;

// A project opened the way the application opens one, in a real project window.
struct OpenedProject {
    std::shared_ptr<VantoraDocument> document;          // nothing when it did not open
    DocumentWindowController* controller = nullptr;     // its window's controller
    explicit operator bool() const { return document && controller; }
};
// Opens `file` through the document controller (after AppEnvironment::useProjectWindows) and
// waits until its window is mapped, its canvas has a size and `ready` holds (when given). With
// `focus`, the window then gets the keyboard focus and the wait goes on until it is active.
// Every failure is reported; the result is empty after one.
OpenedProject openProjectWindow(const std::filesystem::path& file,
                                const std::function<bool(DocumentWindowController&)>& ready = {},
                                XInput* focus = nullptr);
// Closes every open document and lets the main loop finish closing their windows.
void closeAllDocuments();

class AppEnvironment {
public:
    AppEnvironment();
    ~AppEnvironment();
    AppEnvironment(const AppEnvironment&) = delete;
    AppEnvironment& operator=(const AppEnvironment&) = delete;

    // The fresh folder projects are stored in (also a scratch folder for the test).
    const TemporaryFolder& projects() const { return projects_; }

    // Alerts and sheets are recorded and answered by the test (Sheets::shared()).
    ScriptedSheets& useScriptedSheets();
    // Cards on a canvas get no web view: nothing is fetched, loads are recorded on the cards.
    void cardsWithoutPages();
    // The application's theme, as start-up installs it (needs the display).
    void useAppTheme();
    // Timers and sleeps run on a virtual clock the test advances.
    VirtualClock& useVirtualClock();
    // Log messages are collected here instead of printed.
    std::vector<std::string>& captureLog();
    // The keyring every KeychainHelper call uses during the test.
    static InMemoryKeychain& keychain();
    // Documents opened through the document controller are projects in real project windows,
    // as the app makes them (undone by the environment's reset).
    static void useProjectWindows();

private:
    static void reset();
    std::chrono::milliseconds autosaveDelay_;
    TemporaryFolder projects_;
    std::unique_ptr<ScriptedSheets> sheets_;
    std::unique_ptr<VirtualClock> clock_;
    std::vector<std::string> log_;
};

} // namespace vantora::test
