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
// With "-e recording true" it becomes the device end of a recording or live session instead of
// taking one screenshot. After the same preparation (and the recipe's steps, which a recording
// leaves empty) it makes the channel folder files/recording-<runID> and talks to the studio
// through it:
//   - "screen.png" then "reply.json" (each replaced whole): the screen and its elements, first
//     for the reply "ready", then after every command;
//   - "command.json" (written by the studio): a command with a new "id" is carried out ("tap" at
//     x, y as fractions of the screen, "type" the "value", "swipeUp", "swipeDown", "refresh")
//     and answered; "stop" ends the run with "vtResult=ok";
//   - with "-e live true", "frames": a named pipe through which the live screen streams as PNG
//     images, each preceded by its length (4 bytes, big-endian, 1 to 8 MiB). Live runs take no
//     actions.
// The run also ends when the studio removes the channel folder, and after 18 minutes at most.
//
// Compiled at language level 8 against android.jar alone; runs on API level 26 and later.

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
import android.system.ErrnoException;
import android.system.Os;
import android.system.OsConstants;
import android.util.Base64;
import android.util.DisplayMetrics;
import android.view.InputDevice;
import android.view.MotionEvent;
import android.view.accessibility.AccessibilityNodeInfo;

import org.json.JSONArray;
import org.json.JSONException;
import org.json.JSONObject;

import java.io.ByteArrayOutputStream;
import java.io.File;
import java.io.FileDescriptor;
import java.io.FileInputStream;
import java.io.FileOutputStream;
import java.io.IOException;
import java.io.InputStream;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.HashMap;
import java.util.List;
import java.util.Map;
import java.util.concurrent.TimeoutException;

public class CaptureInstrumentation extends Instrumentation {
    private static final long APP_TIMEOUT_MS = 20000;
    private static final long ELEMENT_TIMEOUT_MS = 10000;
    private static final long POLL_MS = 250;

    // Recording and live sessions.
    private static final long COMMAND_POLL_MS = 100;
    private static final long SESSION_LIMIT_MS = 18 * 60 * 1000;
    private static final long TYPE_TIMEOUT_MS = 3000;
    private static final long LIVE_INTERVAL_MS = 300;
    private static final int MAX_COMMAND_BYTES = 65536;
    private static final int MAX_PICTURE_BYTES = 8 * 1024 * 1024;
    private static final int MAX_NODES = 1000;
    private static final int MAX_SELECTOR_BYTES = 4096;
    private static final int MAX_LABEL_CHARS = 2000;
    private static final int MAX_NODE_BYTES = 3 * 1024 * 1024;
    private static final int MAX_TREE_NODES = 5000;

    private Bundle arguments;
    // The size in pixels of the screen last sent to the studio: the space of its taps.
    private int screenWidth;
    private int screenHeight;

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
        boolean recording = "true".equals(arguments.getString("recording"));
        boolean live = "true".equals(arguments.getString("live"));
        if (live && !recording) throw new RunnerFailure("A live screen runs only as a recording session.");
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
        if (recording) {
            record(automation, runID, live);
            return;
        }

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
                type(automation, value, ELEMENT_TIMEOUT_MS);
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

    private void type(UiAutomation automation, String text, long timeout) throws Exception {
        long deadline = SystemClock.uptimeMillis() + timeout;
        while (SystemClock.uptimeMillis() < deadline) {
            AccessibilityNodeInfo root = automation.getRootInActiveWindow();
            AccessibilityNodeInfo field = root == null ? null : root.findFocus(AccessibilityNodeInfo.FOCUS_INPUT);
            if (field != null && field.isEditable()) {
                // An empty field reports its hint as its text: the typed text replaces the hint.
                CharSequence current = field.isShowingHintText() ? null : field.getText();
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

    // ---------------------------------------------------------------------------------------
    // Recording and live sessions: the channel folder files/recording-<runID>.

    /** One picture of the screen: its PNG bytes (possibly scaled down to fit the size limit) and
     *  the screen's own size in pixels, the space of the elements' bounds and of taps. */
    private static final class Picture {
        final byte[] png;
        final int width;
        final int height;

        Picture(byte[] png, int width, int height) {
            this.png = png;
            this.width = width;
            this.height = height;
        }
    }

    /** One element of the active window in the order `find` visits them, with the selector that
     *  finds it again (null when none does). */
    private static final class Element {
        final AccessibilityNodeInfo node;
        final int parent;
        final int depth;
        final boolean visible;
        final Rect bounds = new Rect();
        String selector;

        Element(AccessibilityNodeInfo node, int parent, int depth) {
            this.node = node;
            this.parent = parent;
            this.depth = depth;
            this.visible = node.isVisibleToUser();
            node.getBoundsInScreen(bounds);
        }
    }

    /** Runs the session until the studio sends "stop" or removes the channel. */
    private void record(UiAutomation automation, String runID, boolean live) throws Exception {
        File channel = new File(getContext().getFilesDir(), "recording-" + runID);
        if (!channel.isDirectory() && !channel.mkdirs()) throw new RunnerFailure("The recorder cannot make its channel folder.");
        LiveStream stream = null;
        if (live) {
            File frames = new File(channel, "frames");
            try {
                Os.mkfifo(frames.getPath(), 0600);
            } catch (ErrnoException error) {
                throw new RunnerFailure("The live screen stream could not be made: " + error.getMessage());
            }
            stream = new LiveStream(automation, frames);
            stream.start();
        }
        try {
            answer(automation, channel, "ready", null, null);
            File commands = new File(channel, "command.json");
            long limit = SystemClock.uptimeMillis() + SESSION_LIMIT_MS;
            String seen = null;
            while (true) {
                if (!channel.isDirectory()) return;  // the studio has ended the session and cleaned up
                if (SystemClock.uptimeMillis() > limit) throw new RunnerFailure("The recorder stopped after 18 minutes.");
                JSONObject command = readCommand(commands);
                Object id = command == null ? null : command.opt("id");
                if (!(id instanceof String) || ((String) id).isEmpty() || id.equals(seen)) {
                    SystemClock.sleep(COMMAND_POLL_MS);
                    continue;
                }
                seen = (String) id;
                if ("stop".equals(command.opt("action"))) return;
                carryOut(automation, channel, seen, command, live);
            }
        } finally {
            if (stream != null) stream.end();
        }
    }

    /** The command in "command.json", or null while there is none that reads as a JSON object. */
    private static JSONObject readCommand(File file) {
        if (!file.isFile() || file.length() > MAX_COMMAND_BYTES) return null;
        try {
            FileInputStream in = new FileInputStream(file);
            ByteArrayOutputStream bytes = new ByteArrayOutputStream();
            try {
                byte[] buffer = new byte[8192];
                int count;
                while ((count = in.read(buffer)) > 0 && bytes.size() <= MAX_COMMAND_BYTES) bytes.write(buffer, 0, count);
            } finally {
                in.close();
            }
            if (bytes.size() > MAX_COMMAND_BYTES) return null;
            return new JSONObject(new String(bytes.toByteArray(), StandardCharsets.UTF_8));
        } catch (IOException unreadable) {
            return null;
        } catch (JSONException notACommand) {
            return null;
        }
    }

    /** Carries out one command and answers it: the new screen with the step it became, or the
     *  reason it was refused (nothing was done then). */
    private void carryOut(UiAutomation automation, File channel, String id, JSONObject command, boolean live)
            throws Exception {
        Object action = command.opt("action");
        String step = null;
        String value = null;
        try {
            if (live) throw new RunnerFailure("Live preview is view-only.");
            if ("tap".equals(action)) {
                double x = command.optDouble("x", Double.NaN);
                double y = command.optDouble("y", Double.NaN);
                if (!(x >= 0 && x <= 1 && y >= 0 && y <= 1)) throw new RunnerFailure("Tap inside the preview.");
                Element target = targetAt(automation, x, y);
                tap(automation, target.node);
                step = "tap";
                value = target.selector;
            } else if ("type".equals(action)) {
                Object text = command.opt("value");
                if (!(text instanceof String) || ((String) text).trim().isEmpty()) throw new RunnerFailure("Enter text to type.");
                type(automation, (String) text, TYPE_TIMEOUT_MS);
                step = "type";
                value = (String) text;
            } else if ("swipeUp".equals(action) || "swipeDown".equals(action)) {
                swipe(automation, "swipeUp".equals(action));
                step = (String) action;
            } else if (!"refresh".equals(action)) {
                throw new RunnerFailure("Unknown screen action: " + action);
            }
            if (step != null) settle(automation, 300, 3000);
            answer(automation, channel, id, step, value);
        } catch (RunnerFailure refused) {
            JSONObject reply = new JSONObject();
            reply.put("id", id);
            reply.put("nodes", new JSONArray());
            reply.put("error", oneLine(refused.getMessage()));
            writeWhole(new File(channel, "reply.json"), reply.toString().getBytes(StandardCharsets.UTF_8));
        }
    }

    /** Writes the screen as it is now, then the reply that belongs to it. */
    private void answer(UiAutomation automation, File channel, String id, String step, String value) throws Exception {
        Picture picture = picture(automation);
        if (picture == null) throw new RunnerFailure("The emulator did not return a screenshot.");
        List<Element> elements = elements(automation);
        writeWhole(new File(channel, "screen.png"), picture.png);
        screenWidth = picture.width;
        screenHeight = picture.height;
        JSONObject reply = new JSONObject();
        reply.put("id", id);
        reply.put("nodes", nodes(elements, picture.width, picture.height));
        if (step != null) {
            reply.put("action", step);
            if (value != null && !value.isEmpty()) reply.put("value", value);
        }
        writeWhole(new File(channel, "reply.json"), reply.toString().getBytes(StandardCharsets.UTF_8));
    }

    /** The screen now, or null when the emulator gives no screenshot or it cannot be encoded
     *  within the size limit. */
    private static Picture picture(UiAutomation automation) {
        Bitmap screen = automation.takeScreenshot();
        if (screen == null) return null;
        try {
            byte[] png = pngWithin(screen, MAX_PICTURE_BYTES);
            return png == null ? null : new Picture(png, screen.getWidth(), screen.getHeight());
        } finally {
            screen.recycle();
        }
    }

    /** The bitmap as PNG of at most `limit` bytes: halved in size while it is larger (a screen
     *  full of noise); null when even a quarter does not fit or encoding fails. */
    private static byte[] pngWithin(Bitmap bitmap, int limit) {
        Bitmap current = bitmap;
        try {
            for (int attempt = 0; attempt < 3; attempt++) {
                ByteArrayOutputStream bytes = new ByteArrayOutputStream(1 << 20);
                if (!current.compress(Bitmap.CompressFormat.PNG, 100, bytes)) return null;
                if (bytes.size() <= limit) return bytes.toByteArray();
                Bitmap source = current;
                if (source.getConfig() == Bitmap.Config.HARDWARE) {
                    source = current.copy(Bitmap.Config.ARGB_8888, false);
                    if (source == null) return null;
                }
                Bitmap smaller = Bitmap.createScaledBitmap(source, Math.max(1, source.getWidth() / 2),
                        Math.max(1, source.getHeight() / 2), true);
                if (source != current && source != smaller) source.recycle();
                if (current != bitmap && current != smaller) current.recycle();
                current = smaller;
            }
            return null;
        } finally {
            if (current != bitmap) current.recycle();
        }
    }

    /** The active window's elements, each with the selector that finds it again: its text, its
     *  description, its resource id's name or its whole resource id, the first of these for which
     *  `find` would stop at this element and no earlier one. */
    private static List<Element> elements(UiAutomation automation) {
        List<Element> all = new ArrayList<Element>();
        AccessibilityNodeInfo root = automation.getRootInActiveWindow();
        if (root == null) return all;
        walk(root, -1, 0, all);
        Map<String, Integer> first = new HashMap<String, Integer>();
        for (int i = 0; i < all.size(); i++) {
            Element element = all.get(i);
            if (!element.visible) continue;
            for (String key : keys(element.node)) {
                if (!first.containsKey(key)) first.put(key, i);
            }
        }
        for (int i = 0; i < all.size(); i++) {
            Element element = all.get(i);
            if (!element.visible) continue;
            for (String candidate : candidates(element.node)) {
                Integer at = first.get(candidate);
                if (at != null && at == i && candidate.getBytes(StandardCharsets.UTF_8).length <= MAX_SELECTOR_BYTES) {
                    element.selector = candidate;
                    break;
                }
            }
        }
        return all;
    }

    private static void walk(AccessibilityNodeInfo node, int parent, int depth, List<Element> out) {
        if (out.size() >= MAX_TREE_NODES) return;
        int index = out.size();
        out.add(new Element(node, parent, depth));
        for (int i = 0; i < node.getChildCount(); i++) {
            AccessibilityNodeInfo child = node.getChild(i);
            if (child != null) walk(child, index, depth + 1, out);
        }
    }

    /** Every non-empty label under which `find` accepts this element. */
    private static List<String> keys(AccessibilityNodeInfo node) {
        List<String> keys = candidates(node);
        String id = node.getViewIdResourceName();
        if (id != null) {
            for (int at = id.indexOf(":id/"); at >= 0; at = id.indexOf(":id/", at + 1)) keys.add(id.substring(at + 4));
        }
        return keys;
    }

    /** The labels this element may be recorded under, most readable first (never empty). */
    private static List<String> candidates(AccessibilityNodeInfo node) {
        List<String> candidates = new ArrayList<String>();
        if (node.getText() != null) candidates.add(node.getText().toString().trim());
        if (node.getContentDescription() != null) candidates.add(node.getContentDescription().toString().trim());
        String id = node.getViewIdResourceName();
        if (id != null) {
            int at = id.lastIndexOf(":id/");
            if (at >= 0) candidates.add(id.substring(at + 4));
            candidates.add(id);
        }
        List<String> usable = new ArrayList<String>();
        for (String candidate : candidates) {
            if (!candidate.isEmpty()) usable.add(candidate);
        }
        return usable;
    }

    /** The element a tap at (x, y) (fractions of the screen last sent) lands on: the deepest
     *  visible element there, or its nearest ancestor that has a selector, so that the recorded
     *  step taps the same element when it is played back. */
    private Element targetAt(UiAutomation automation, double x, double y) throws Exception {
        if (screenWidth <= 0 || screenHeight <= 0) throw new RunnerFailure("Refresh the screen first.");
        int px = (int) Math.min(screenWidth - 1, Math.floor(x * screenWidth));
        int py = (int) Math.min(screenHeight - 1, Math.floor(y * screenHeight));
        List<Element> elements = elements(automation);
        int deepest = -1;
        for (int i = 0; i < elements.size(); i++) {
            Element element = elements.get(i);
            if (!element.visible || !element.bounds.contains(px, py)) continue;
            if (deepest < 0 || element.depth >= elements.get(deepest).depth) deepest = i;
        }
        for (int i = deepest; i >= 0; i = elements.get(i).parent) {
            if (elements.get(i).selector != null) return elements.get(i);
        }
        throw new RunnerFailure("Nothing here has a text, description or id to record. Tap a labelled element.");
    }

    /** The reply's node records: visible elements that have a selector, their bounds cut to the
     *  screen, as fractions of its size; at most 1000 and a few MiB in all. */
    private static JSONArray nodes(List<Element> elements, int width, int height) throws JSONException {
        JSONArray nodes = new JSONArray();
        Rect screen = new Rect(0, 0, width, height);
        int bytes = 0;
        for (Element element : elements) {
            if (nodes.length() >= MAX_NODES) break;
            if (!element.visible || element.selector == null) continue;
            Rect bounds = new Rect(element.bounds);
            if (!bounds.intersect(screen) || bounds.isEmpty()) continue;
            JSONObject node = new JSONObject();
            node.put("selector", element.selector);
            node.put("label", label(element.node));
            node.put("x", bounds.left / (double) width);
            node.put("y", bounds.top / (double) height);
            node.put("w", bounds.width() / (double) width);
            node.put("h", bounds.height() / (double) height);
            node.put("editable", element.node.isEditable());
            node.put("secure", element.node.isPassword());
            bytes += node.toString().getBytes(StandardCharsets.UTF_8).length + 1;
            if (bytes > MAX_NODE_BYTES) break;
            nodes.put(node);
        }
        return nodes;
    }

    /** The element's visible text, else its description, cut to 2000 characters. */
    private static String label(AccessibilityNodeInfo node) {
        CharSequence text = node.getText();
        if (text == null || text.length() == 0) text = node.getContentDescription();
        if (text == null) return "";
        String label = text.toString();
        if (label.length() <= MAX_LABEL_CHARS) return label;
        int end = MAX_LABEL_CHARS;
        if (Character.isHighSurrogate(label.charAt(end - 1))) end--;
        return label.substring(0, end);
    }

    /** Replaces the file whole: the studio reads either the old or the new content. */
    private static void writeWhole(File file, byte[] bytes) throws IOException {
        File part = new File(file.getPath() + ".part");
        FileOutputStream out = new FileOutputStream(part);
        try {
            out.write(bytes);
        } finally {
            out.close();
        }
        if (!part.renameTo(file)) throw new IOException("Could not replace " + file.getName() + ".");
    }

    /** Streams the live screen into the channel's pipe: one length-prefixed PNG about every
     *  0.3 s while a reader holds the pipe open. A reader that goes away ends nothing: the next
     *  one to open the pipe gets a fresh stream, starting with a whole record. */
    private static final class LiveStream extends Thread {
        private final UiAutomation automation;
        private final File pipe;
        private volatile boolean ended;

        LiveStream(UiAutomation automation, File pipe) {
            super("VantoraLiveStream");
            this.automation = automation;
            this.pipe = pipe;
            setDaemon(true);
        }

        @Override
        public void run() {
            while (!ended) {
                FileDescriptor out = null;
                try {
                    // Opened without O_CREAT: waits for a reader, and never makes a plain file in
                    // place of a pipe the studio has removed.
                    out = Os.open(pipe.getPath(), OsConstants.O_WRONLY, 0);
                    while (!ended) {
                        long started = SystemClock.uptimeMillis();
                        Picture picture = null;
                        try {
                            picture = picture(automation);
                        } catch (RuntimeException noScreenNow) {
                            // Skip this frame; the reader keeps its stream.
                        }
                        if (picture != null) {
                            int length = picture.png.length;
                            writeAll(out, new byte[] {(byte) (length >>> 24), (byte) (length >>> 16), (byte) (length >>> 8), (byte) length});
                            writeAll(out, picture.png);
                        }
                        long rest = LIVE_INTERVAL_MS - (SystemClock.uptimeMillis() - started);
                        if (rest > 0) SystemClock.sleep(rest);
                    }
                } catch (ErrnoException readerGone) {
                    // The reader closed the pipe (EPIPE) or the pipe is gone: wait for the next.
                } catch (IOException interrupted) {
                    // As above.
                } finally {
                    if (out != null) {
                        try {
                            Os.close(out);
                        } catch (ErrnoException ignored) {
                            // Nothing more to do with it.
                        }
                    }
                }
                if (!ended) SystemClock.sleep(POLL_MS);
            }
        }

        private static void writeAll(FileDescriptor out, byte[] bytes) throws ErrnoException, IOException {
            int offset = 0;
            while (offset < bytes.length) offset += Os.write(out, bytes, offset, bytes.length - offset);
        }

        /** Stops the stream; a writer still waiting for a reader is released by opening the
         *  pipe's read end once. */
        void end() {
            ended = true;
            try {
                Os.close(Os.open(pipe.getPath(), OsConstants.O_RDONLY | OsConstants.O_NONBLOCK, 0));
            } catch (ErrnoException ignored) {
                // No pipe any more: nobody waits on it.
            }
        }
    }
}
