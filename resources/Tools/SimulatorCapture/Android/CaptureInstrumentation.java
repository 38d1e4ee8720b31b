// Vantora Studio's Android screen runner.
//
// Started by the studio with
//   am instrument -w -r -e recipe <Base64 JSON> -e runID <id> app.morvaine.vantora.capture/.CaptureInstrumentation
// (or "-e recipeFile <path on the device>" when the recipe is too long for a command line) after
// the recipe's app has been launched. It waits for the app's window, opens the deeplink when a
// test state left it to the runner, performs the test state's preparation, waits for its ready
// label, performs the recipe's steps, lets the screen settle, and writes the screenshot to
// files/capture-<runID>.png in this package's data folder. It finishes with the result code -1
// and "vtResult=ok", or with "vtError=<one-line message>".
//
// Compiled at language level 8 against android.jar alone.

package app.morvaine.vantora.capture;

import android.app.Activity;
import android.app.Instrumentation;
import android.app.UiAutomation;
import android.content.Intent;
import android.graphics.Bitmap;
import android.graphics.Rect;
import android.net.Uri;
import android.os.Bundle;
import android.os.ParcelFileDescriptor;
import android.os.SystemClock;
import android.util.Base64;
import android.util.DisplayMetrics;
import android.view.InputDevice;
import android.view.MotionEvent;
import android.view.accessibility.AccessibilityNodeInfo;

import org.json.JSONArray;
import org.json.JSONObject;

import java.io.ByteArrayOutputStream;
import java.io.File;
import java.io.FileInputStream;
import java.io.FileOutputStream;
import java.io.InputStream;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.TimeoutException;

public class CaptureInstrumentation extends Instrumentation {
    private static final long APP_TIMEOUT_MS = 20000;
    private static final long ELEMENT_TIMEOUT_MS = 10000;
    private static final long POLL_MS = 250;

    private Bundle arguments;

    /** A runner failure whose message is shown to the user as it stands. */
    private static final class RunnerFailure extends Exception {
        RunnerFailure(String message) {
            super(message);
        }
    }

    @Override
    public void onCreate(Bundle arguments) {
        super.onCreate(arguments);
        this.arguments = arguments;
        start();
    }

    @Override
    public void onStart() {
        Bundle results = new Bundle();
        try {
            run();
            results.putString("vtResult", "ok");
            finish(Activity.RESULT_OK, results);
        } catch (RunnerFailure failure) {
            results.putString("vtError", oneLine(failure.getMessage()));
            finish(Activity.RESULT_CANCELED, results);
        } catch (Throwable unexpected) {
            results.putString("vtError", oneLine("The Android screen runner stopped: " + unexpected));
            finish(Activity.RESULT_CANCELED, results);
        }
    }

    private static String oneLine(String text) {
        if (text == null) return "The Android screen runner stopped.";
        return text.replace('\r', ' ').replace('\n', ' ').trim();
    }

    private void run() throws Exception {
        if (arguments.getString("recording") != null || arguments.getString("live") != null)
            throw new RunnerFailure("Recording and live preview are not available in this runner.");
        JSONObject recipe = readRecipe();
        String runID = arguments.getString("runID", "");
        if (!runID.matches("[0-9A-F-]{36}")) throw new RunnerFailure("The screen runner received no run id.");
        String app = recipe.getString("appBundleID");
        UiAutomation automation = getUiAutomation();

        waitForApp(automation, app);
        JSONObject testState = recipe.optJSONObject("testState");
        if (testState != null) {
            String deeplink = recipe.isNull("deeplink") ? "" : recipe.optString("deeplink", "");
            if (!deeplink.isEmpty()) {
                Intent intent = new Intent(Intent.ACTION_VIEW, Uri.parse(deeplink));
                intent.setPackage(app);
                intent.addFlags(Intent.FLAG_ACTIVITY_NEW_TASK);
                try {
                    getContext().startActivity(intent);
                } catch (RuntimeException error) {
                    throw new RunnerFailure("The selected app cannot open this deeplink.");
                }
                waitForApp(automation, app);
            }
            performSteps(automation, testState.optJSONArray("preparation"));
            String ready = testState.optString("readySelector", "").trim();
            if (!ready.isEmpty()) find(automation, ready, "The test state's ready label did not appear: " + ready);
        }
        performSteps(automation, recipe.optJSONArray("steps"));
        settle(automation, 500, 5000);

        Bitmap screen = automation.takeScreenshot();
        if (screen == null) throw new RunnerFailure("The emulator did not return a screenshot.");
        File folder = getContext().getFilesDir();
        if (!folder.isDirectory() && !folder.mkdirs()) throw new RunnerFailure("The screen runner cannot write its screenshot.");
        File file = new File(folder, "capture-" + runID + ".png");
        FileOutputStream out = new FileOutputStream(file);
        try {
            if (!screen.compress(Bitmap.CompressFormat.PNG, 100, out)) throw new RunnerFailure("The screenshot could not be saved.");
        } finally {
            out.close();
        }
    }

    /** Waits until the screen has been still for `idle` ms, at most `limit` ms (an app that keeps
     *  animating is captured as it is then). */
    private static void settle(UiAutomation automation, long idle, long limit) {
        try {
            automation.waitForIdle(idle, limit);
        } catch (TimeoutException stillMoving) {
            // Go on with the screen as it is.
        }
    }

    private JSONObject readRecipe() throws Exception {
        String encoded = arguments.getString("recipe");
        if (encoded == null) {
            String path = arguments.getString("recipeFile");
            if (path == null || !path.matches("/data/local/tmp/vantora-recipe-[0-9A-F-]{36}\\.txt"))
                throw new RunnerFailure("The screen runner received no recipe.");
            // Pushed by the device bridge as the shell user; read it with the shell's rights.
            encoded = new String(shellOutput("cat " + path), StandardCharsets.UTF_8).trim();
        }
        byte[] json = Base64.decode(encoded, Base64.NO_WRAP);
        return new JSONObject(new String(json, StandardCharsets.UTF_8));
    }

    private byte[] shellOutput(String command) throws Exception {
        ParcelFileDescriptor descriptor = getUiAutomation().executeShellCommand(command);
        InputStream in = new FileInputStream(descriptor.getFileDescriptor());
        ByteArrayOutputStream bytes = new ByteArrayOutputStream();
        try {
            byte[] buffer = new byte[8192];
            int count;
            while ((count = in.read(buffer)) > 0) bytes.write(buffer, 0, count);
        } finally {
            in.close();
            descriptor.close();
        }
        return bytes.toByteArray();
    }

    private void waitForApp(UiAutomation automation, String app) throws Exception {
        long deadline = SystemClock.uptimeMillis() + APP_TIMEOUT_MS;
        while (SystemClock.uptimeMillis() < deadline) {
            AccessibilityNodeInfo root = automation.getRootInActiveWindow();
            if (root != null && root.getPackageName() != null && app.contentEquals(root.getPackageName())) return;
            SystemClock.sleep(POLL_MS);
        }
        throw new RunnerFailure("The app did not come to the front on the emulator.");
    }

    private void performSteps(UiAutomation automation, JSONArray steps) throws Exception {
        if (steps == null) return;
        for (int i = 0; i < steps.length(); i++) {
            JSONObject step = steps.getJSONObject(i);
            String action = step.getString("action");
            String value = step.optString("value", "");
            if ("tap".equals(action)) {
                AccessibilityNodeInfo node = find(automation, value.trim(), "Could not find \"" + value.trim() + "\" to tap.");
                tap(automation, node);
            } else if ("wait".equals(action)) {
                find(automation, value.trim(), "\"" + value.trim() + "\" did not appear.");
            } else if ("type".equals(action)) {
                type(automation, value);
            } else if ("swipeUp".equals(action)) {
                swipe(automation, true);
            } else if ("swipeDown".equals(action)) {
                swipe(automation, false);
            } else {
                throw new RunnerFailure("Unknown screen action: " + action);
            }
            settle(automation, 300, 3000);
        }
    }

    /** The first visible element whose text, description or resource id is the label. */
    private AccessibilityNodeInfo find(UiAutomation automation, String label, String message) throws Exception {
        long deadline = SystemClock.uptimeMillis() + ELEMENT_TIMEOUT_MS;
        while (SystemClock.uptimeMillis() < deadline) {
            AccessibilityNodeInfo root = automation.getRootInActiveWindow();
            if (root != null) {
                List<AccessibilityNodeInfo> all = new ArrayList<AccessibilityNodeInfo>();
                collect(root, all);
                for (AccessibilityNodeInfo node : all) {
                    if (!node.isVisibleToUser()) continue;
                    if (matches(node.getText(), label) || matches(node.getContentDescription(), label)) return node;
                    String id = node.getViewIdResourceName();
                    if (id != null && (id.equals(label) || id.endsWith(":id/" + label))) return node;
                }
            }
            SystemClock.sleep(POLL_MS);
        }
        throw new RunnerFailure(message);
    }

    private static boolean matches(CharSequence text, String label) {
        return text != null && text.toString().trim().equals(label);
    }

    private static void collect(AccessibilityNodeInfo node, List<AccessibilityNodeInfo> out) {
        out.add(node);
        for (int i = 0; i < node.getChildCount(); i++) {
            AccessibilityNodeInfo child = node.getChild(i);
            if (child != null) collect(child, out);
        }
    }

    private void tap(UiAutomation automation, AccessibilityNodeInfo node) throws Exception {
        Rect bounds = new Rect();
        node.getBoundsInScreen(bounds);
        if (bounds.isEmpty()) {
            if (!node.performAction(AccessibilityNodeInfo.ACTION_CLICK)) throw new RunnerFailure("The element could not be tapped.");
            return;
        }
        float x = bounds.exactCenterX();
        float y = bounds.exactCenterY();
        long down = SystemClock.uptimeMillis();
        inject(automation, MotionEvent.obtain(down, down, MotionEvent.ACTION_DOWN, x, y, 0));
        inject(automation, MotionEvent.obtain(down, down + 50, MotionEvent.ACTION_UP, x, y, 0));
    }

    private void type(UiAutomation automation, String text) throws Exception {
        long deadline = SystemClock.uptimeMillis() + ELEMENT_TIMEOUT_MS;
        while (SystemClock.uptimeMillis() < deadline) {
            AccessibilityNodeInfo root = automation.getRootInActiveWindow();
            AccessibilityNodeInfo field = root == null ? null : root.findFocus(AccessibilityNodeInfo.FOCUS_INPUT);
            if (field != null && field.isEditable()) {
                CharSequence current = field.getText();
                Bundle arguments = new Bundle();
                arguments.putCharSequence(AccessibilityNodeInfo.ACTION_ARGUMENT_SET_TEXT_CHARSEQUENCE,
                        (current == null ? "" : current.toString()) + text);
                if (field.performAction(AccessibilityNodeInfo.ACTION_SET_TEXT, arguments)) return;
            }
            SystemClock.sleep(POLL_MS);
        }
        throw new RunnerFailure("No text field is focused to type into.");
    }

    private void swipe(UiAutomation automation, boolean up) throws Exception {
        DisplayMetrics metrics = getContext().getResources().getDisplayMetrics();
        float x = metrics.widthPixels / 2f;
        float from = metrics.heightPixels * (up ? 0.75f : 0.25f);
        float to = metrics.heightPixels * (up ? 0.25f : 0.75f);
        long down = SystemClock.uptimeMillis();
        inject(automation, MotionEvent.obtain(down, down, MotionEvent.ACTION_DOWN, x, from, 0));
        final int moves = 10;
        for (int i = 1; i <= moves; i++) {
            float y = from + (to - from) * i / moves;
            inject(automation, MotionEvent.obtain(down, down + i * 20, MotionEvent.ACTION_MOVE, x, y, 0));
        }
        inject(automation, MotionEvent.obtain(down, down + (moves + 1) * 20, MotionEvent.ACTION_UP, x, to, 0));
    }

    private static void inject(UiAutomation automation, MotionEvent event) throws Exception {
        event.setSource(InputDevice.SOURCE_TOUCHSCREEN);
        boolean delivered = automation.injectInputEvent(event, true);
        event.recycle();
        if (!delivered) throw new RunnerFailure("The emulator refused a screen action.");
    }
}
