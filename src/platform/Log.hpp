#pragma once
// The program's loggers: one subsystem string, one logger per category. Messages are fixed
// format strings; each "%{private}s", "%{public}s" or "%s" takes the next value. Private values
// (paths, names, error texts) are written as "<private>" unless VANTORA_LOG_PRIVATE=1.

#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

namespace vantora {

enum class LogLevel { debug, info, notice, error, fault };

struct LogRecord {
    std::string subsystem;
    std::string category;
    LogLevel level = LogLevel::info;
    std::string format;   // the fixed format string, as written in the code
    std::string message;  // the rendered text, private values redacted unless enabled
};

class Logger {
public:
    constexpr explicit Logger(const char* category) : category_(category) {}

    void debug(std::string_view format, std::initializer_list<std::string_view> values = {}) const {
        write(LogLevel::debug, format, values);
    }
    void info(std::string_view format, std::initializer_list<std::string_view> values = {}) const {
        write(LogLevel::info, format, values);
    }
    void notice(std::string_view format, std::initializer_list<std::string_view> values = {}) const {
        write(LogLevel::notice, format, values);
    }
    void error(std::string_view format, std::initializer_list<std::string_view> values = {}) const {
        write(LogLevel::error, format, values);
    }
    void fault(std::string_view format, std::initializer_list<std::string_view> values = {}) const {
        write(LogLevel::fault, format, values);
    }

    const char* category() const { return category_; }

private:
    void write(LogLevel level, std::string_view format, std::initializer_list<std::string_view> values) const;
    const char* category_;
};

class Log {
public:
    static constexpr const char* subsystem = "app.morvaine.vantora";

    static const Logger& bridge();
    static const Logger& frame();
    static const Logger& keychain();
    static const Logger& menu();
    static const Logger& window();
    static const Logger& doc();

    // Renders a format with its values; private values are redacted unless `showPrivate`.
    static std::string render(std::string_view format, std::initializer_list<std::string_view> values,
                              bool showPrivate);

    // Tests install a sink that sees every record instead of GLib's writer; an empty function
    // restores the default. Main thread only.
    using Sink = std::function<void(const LogRecord&)>;
    static void setSink(Sink sink);

    // Whether private values are shown (VANTORA_LOG_PRIVATE=1), read once; tests may override.
    static bool privateValuesShown();
    static void setPrivateValuesShownForTesting(bool shown);
};

} // namespace vantora
