/*
 * Hooks GLib's structured logging and copies warnings and criticals into the newest LoggedWarnings
 * object. Instances form a stack through previous_: the constructor puts itself on top, the
 * destructor of the top one restores the one below. The writer stays installed for the rest of the
 * process and records nothing while the stack is empty. GLib may log from other threads, so the
 * mutex guards both the recorder pointer and the append.
 */
#include "support/gui/LoggedWarnings.hpp"

#include <glib.h>

#include <mutex>

namespace vantora::test {

namespace {
std::mutex recorderLock;
LoggedWarnings* recorder = nullptr;  // the newest living instance
} // namespace

struct LoggedWarningsWriter {
    static GLogWriterOutput write(GLogLevelFlags level, const GLogField* fields, gsize count, gpointer) {
        if (level & (G_LOG_LEVEL_WARNING | G_LOG_LEVEL_CRITICAL)) {
            std::string domain, message;
            for (gsize i = 0; i < count; ++i) {
                const std::string key = fields[i].key;
                if (key != "MESSAGE" && key != "GLIB_DOMAIN") continue;
                const auto* value = static_cast<const char*>(fields[i].value);
                if (!value) continue;
                // A negative length marks a null-terminated string; otherwise the value is exactly
                // that many bytes and may have no terminator.
                std::string text = fields[i].length < 0 ? std::string(value) : std::string(value, static_cast<std::size_t>(fields[i].length));
                (key == "MESSAGE" ? message : domain) = std::move(text);
            }
            std::lock_guard lock(recorderLock);
            if (recorder) recorder->texts_.push_back((domain.empty() ? "?" : domain) + ": " + message);
        }
        return g_log_writer_default(level, fields, count, nullptr);
    }
};

LoggedWarnings::LoggedWarnings() {
    static std::once_flag installed;
    std::call_once(installed, [] { g_log_set_writer_func(&LoggedWarningsWriter::write, nullptr, nullptr); });
    std::lock_guard lock(recorderLock);
    previous_ = recorder;
    recorder = this;
}

LoggedWarnings::~LoggedWarnings() {
    std::lock_guard lock(recorderLock);
    if (recorder == this) recorder = previous_;
}

} // namespace vantora::test
