/*
 * Turns a fixed format string and its text values into one log line and hands it to an installed
 * sink or, without one, to GLib's structured logging. The level methods of a logger end in
 * Logger::write, which settles whether private values are shown, renders the message and only then
 * takes the lock to look for a sink. That sink is shared by all loggers, so reading and replacing
 * it both happen under one mutex.
 */
#include "platform/Log.hpp"

#include <glib.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>

namespace vantora {
namespace {

std::mutex sinkMutex;
// Callers hold sinkMutex while they use the reference. Being a function-local static, the sink is
// constructed on first use, whatever the order of static initialisation.
Log::Sink& sinkSlot() {
    static Log::Sink sink;
    return sink;
}
// Empty leaves the choice to the environment; true or false overrides it.
std::optional<bool>& privateOverride() {
    static std::optional<bool> value;
    return value;
}

GLogLevelFlags glibLevel(LogLevel level) {
    switch (level) {
    case LogLevel::debug: return G_LOG_LEVEL_DEBUG;
    case LogLevel::info: return G_LOG_LEVEL_INFO;
    case LogLevel::notice: return G_LOG_LEVEL_MESSAGE;
    case LogLevel::error: return G_LOG_LEVEL_WARNING;  // G_LOG_LEVEL_ERROR would abort
    case LogLevel::fault: return G_LOG_LEVEL_CRITICAL;
    }
    return G_LOG_LEVEL_INFO;
}

} // namespace

// With the values "a" and "b", "%{public}s: %s 5%%" renders as "a: <private> 5%" when private
// values are hidden. Surplus values are ignored.
std::string Log::render(std::string_view format, std::initializer_list<std::string_view> values, bool showPrivate) {
    std::string out;
    out.reserve(format.size() + 16);
    auto next = values.begin();
    for (size_t i = 0; i < format.size();) {
        if (format[i] != '%') {
            out += format[i++];
            continue;
        }
        if (i + 1 < format.size() && format[i + 1] == '%') {
            out += '%';
            i += 2;
            continue;
        }
        bool isPrivate = true;  // dynamic values are private unless marked public
        size_t j = i + 1;
        if (j < format.size() && format[j] == '{') {
            const size_t close = format.find('}', j);
            // An unclosed brace ends parsing: the rest is copied as written and takes no value.
            if (close == std::string_view::npos) {
                out += format.substr(i);
                break;
            }
            isPrivate = format.substr(j + 1, close - j - 1) != "public";
            j = close + 1;
        }
        // The conversion (s, d, ld, zu, .2f, …) ends at its first letter that is not a length
        // modifier: all values arrive as text, so only its extent matters.
        while (j < format.size() && std::string_view("0123456789.hlLqjzt").find(format[j]) != std::string_view::npos) ++j;
        if (j < format.size()) ++j;
        if (next == values.end()) {
            out += "<missing>";
        } else {
            if (isPrivate && !showPrivate) out += "<private>";
            else out.append(next->data(), next->size());
            // A redacted value is used up too, so later placeholders still get their own.
            ++next;
        }
        i = j;
    }
    return out;
}

void Logger::write(LogLevel level, std::string_view format, std::initializer_list<std::string_view> values) const {
    LogRecord record;
    record.subsystem = Log::subsystem;
    record.category = category_;
    record.level = level;
    record.format = std::string(format);
    record.message = Log::render(format, values, Log::privateValuesShown());
    {
        // The lock is held while the sink runs, and the mutex is not recursive: a sink must
        // neither log nor call setSink.
        std::lock_guard lock(sinkMutex);
        if (auto& sink = sinkSlot()) {
            sink(record);
            return;
        }
    }
    // A length of -1 marks a null-terminated string. The message pointer borrows from record,
    // which outlives the call below.
    const GLogField fields[] = {
        {"GLIB_DOMAIN", Log::subsystem, -1},
        {"VANTORA_CATEGORY", category_, -1},
        {"MESSAGE", record.message.c_str(), -1},
        {"PRIORITY", level == LogLevel::error ? "4" : level == LogLevel::fault ? "2" : "6", -1},
    };
    g_log_structured_array(glibLevel(level), fields, G_N_ELEMENTS(fields));
}

#define VANTORA_LOGGER(name)                                   \
    const Logger& Log::name() {                                \
        static const Logger logger(#name);                     \
        return logger;                                         \
    }
VANTORA_LOGGER(bridge)
VANTORA_LOGGER(frame)
VANTORA_LOGGER(keychain)
VANTORA_LOGGER(menu)
VANTORA_LOGGER(window)
VANTORA_LOGGER(doc)
#undef VANTORA_LOGGER

void Log::setSink(Sink sink) {
    std::lock_guard lock(sinkMutex);
    sinkSlot() = std::move(sink);
}

bool Log::privateValuesShown() {
    if (privateOverride()) return *privateOverride();
    static const bool shown = [] {
        const char* value = std::getenv("VANTORA_LOG_PRIVATE");
        return value && std::strcmp(value, "1") == 0;
    }();
    return shown;
}

void Log::setPrivateValuesShownForTesting(bool shown) { privateOverride() = shown; }

} // namespace vantora
