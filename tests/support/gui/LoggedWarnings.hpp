#pragma once
// GLib's warnings and criticals (GTK's "Gtk-CRITICAL … assertion failed", "Gtk-WARNING …")
// logged while an instance lives, recorded as "<domain>: <message>" and still printed. GLib takes
// one log writer per process: the kit installs it on first use, and it records into the newest
// living instance only. Main thread; one instance at a time.

#include <string>
#include <vector>

namespace vantora::test {

class LoggedWarnings {
public:
    LoggedWarnings();
    ~LoggedWarnings();
    LoggedWarnings(const LoggedWarnings&) = delete;
    LoggedWarnings& operator=(const LoggedWarnings&) = delete;

    const std::vector<std::string>& texts() const { return texts_; }

private:
    friend struct LoggedWarningsWriter;
    std::vector<std::string> texts_;
    LoggedWarnings* previous_ = nullptr;
};

} // namespace vantora::test
