// Vantora Studio's iOS screen runner: a UI test that carries out one capture recipe.
//
// The studio runs it with `xcodebuild test-without-building` and a test-run specification whose
// environment holds VT_CAPTURE_RECIPE: the recipe as JSON, then Base64. The runner launches the
// recipe's app on the simulator it runs on (stopping it first when asked, or when a test state
// is applied), opens the deeplink, performs the test state's preparation and waits for its ready
// label, performs the recipe's steps and attaches the final screen as a PNG named
// "VantoraCapture". Any failure fails the test, so the test command exits non-zero.

import XCTest

private struct Step: Decodable {
    let action: String
    let value: String
}

private struct TestState: Decodable {
    let name: String
    let account: String
    let data: [String: String]
    let theme: String
    let launchArguments: [String]
    let preparation: [Step]
    let readySelector: String
}

private struct Recipe: Decodable {
    let deviceID: String
    let appBundleID: String
    let restartApp: Bool
    let deeplink: String?
    let steps: [Step]
    let testState: TestState?
}

final class CaptureRunner: XCTestCase {
    private let elementTimeout: TimeInterval = 10

    override func setUp() {
        continueAfterFailure = false
    }

    func testCapture() throws {
        let environment = ProcessInfo.processInfo.environment
        if environment["VT_RECORDING_ID"] != nil {
            XCTFail("Recording and live preview are not available in this runner.")
            return
        }
        guard let encoded = environment["VT_CAPTURE_RECIPE"], let json = Data(base64Encoded: encoded) else {
            XCTFail("The screen runner received no recipe.")
            return
        }
        let recipe = try JSONDecoder().decode(Recipe.self, from: json)
        let app = XCUIApplication(bundleIdentifier: recipe.appBundleID)
        if recipe.restartApp || recipe.testState != nil {
            app.terminate()
        }
        if let state = recipe.testState {
            app.launchArguments = state.launchArguments
            app.launchEnvironment = testEnvironment(state)
        }
        if app.state != .runningForeground {
            app.launch()
        }
        if let link = recipe.deeplink, !link.isEmpty, let url = URL(string: link) {
            if #available(iOS 16.4, *) {
                app.open(url)
            } else {
                XCTFail("Deeplinks need iOS 16.4 or later on the simulator.")
            }
        }
        if let state = recipe.testState {
            try perform(state.preparation, in: app)
            let ready = state.readySelector.trimmingCharacters(in: .whitespacesAndNewlines)
            if !ready.isEmpty {
                _ = try element(ready, in: app, failure: "The test state's ready label did not appear: \(ready)")
            }
        }
        try perform(recipe.steps, in: app)

        let screenshot = XCUIScreen.main.screenshot()
        let attachment = XCTAttachment(uniformTypeIdentifier: "public.png", name: "VantoraCapture.png",
                                       payload: screenshot.pngRepresentation, userInfo: nil)
        attachment.lifetime = .keepAlways
        add(attachment)
    }

    private func testEnvironment(_ state: TestState) -> [String: String] {
        let data = (try? JSONSerialization.data(withJSONObject: state.data, options: [.sortedKeys])) ?? Data("{}".utf8)
        return [
            "VANTORA_TEST_STATE": state.name,
            "VANTORA_TEST_ACCOUNT": state.account,
            "VANTORA_TEST_DATA": String(decoding: data, as: UTF8.self),
            "VANTORA_TEST_THEME": state.theme,
        ]
    }

    private func perform(_ steps: [Step], in app: XCUIApplication) throws {
        for step in steps {
            let value = step.value.trimmingCharacters(in: .whitespacesAndNewlines)
            switch step.action {
            case "tap":
                try element(value, in: app, failure: "Could not find \"\(value)\" to tap.").tap()
            case "wait":
                _ = try element(value, in: app, failure: "\"\(value)\" did not appear.")
            case "type":
                app.typeText(step.value)
            case "swipeUp":
                app.swipeUp()
            case "swipeDown":
                app.swipeDown()
            default:
                throw RunnerError(message: "Unknown screen action: \(step.action)")
            }
        }
    }

    /// The first element whose label or accessibility identifier is `label`.
    private func element(_ label: String, in app: XCUIApplication, failure: String) throws -> XCUIElement {
        let predicate = NSPredicate(format: "label == %@ OR identifier == %@", label, label)
        let match = app.descendants(matching: .any).matching(predicate).firstMatch
        guard match.waitForExistence(timeout: elementTimeout) else { throw RunnerError(message: failure) }
        return match
    }
}

private struct RunnerError: LocalizedError {
    let message: String
    var errorDescription: String? { message }
}
