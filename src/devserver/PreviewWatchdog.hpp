#pragma once
// Keeps one runaway component from stopping the Library's live previews. The catalogue page
// renders its previews a few at a time and says when each starts and finishes; every preview
// shares the page's web process, so one that loops forever (or allocates until the process is
// ended) stops all of them. A preview still rendering after the time limit, or a web process
// that died, is blamed here (the page reports a preview finished a moment after it rendered, so
// memory taken right after rendering counts too): when only one preview was rendering it is the culprit and is shown
// as failed from then on; when several were, they are all set apart to render one at a time
// after the others, so the next death names one. The owner then ends the stuck web process and
// loads the page again with `fragment()`, which tells the page what to set apart and what failed.
// No GTK; the time limit runs on the platform clock. Main thread only.

#include "platform/Task.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>

namespace vantora {

class PreviewWatchdog {
public:
    enum class Cause { timeout, memory, crash };

    explicit PreviewWatchdog(Clock::Duration limit = std::chrono::seconds(10)) : limit_(limit) {}
    PreviewWatchdog(const PreviewWatchdog&) = delete;
    PreviewWatchdog& operator=(const PreviewWatchdog&) = delete;
    ~PreviewWatchdog();

    // A preview rendered past the time limit (called from the clock's timer).
    std::function<void()> onTimeout;

    // A new catalogue (another connection): forgets everything.
    void reset();
    void started(const std::string& id);
    void finished(const std::string& id);

    // The page's web process died (or is to be ended) for `cause`: blames the previews that were
    // rendering and returns the fragment of the page to load next, or none when the page has
    // been restarted so often (about twice per preview) that it is left as it is.
    std::optional<std::string> blame(Cause cause);

    // "#watch=<limit s>&alone=<id>,…&failed=<id>:<cause>,…" (ids sorted).
    std::string fragment() const;

    const std::set<std::string>& rendering() const { return rendering_; }
    const std::set<std::string>& alone() const { return alone_; }
    const std::map<std::string, Cause>& failed() const { return failed_; }
    Clock::Duration limit() const { return limit_; }
    static const char* name(Cause cause);

private:
    void cancelTimers();

    Clock::Duration limit_;
    std::set<std::string> rendering_;
    std::map<std::string, Clock::TimerID> timers_;
    std::set<std::string> alone_;
    std::set<std::string> seen_;
    std::set<std::string> page_;  // started since the page was last loaded
    std::map<std::string, Cause> failed_;
    int restarts_ = 0;
    int unexplained_ = 0;
    Lifetime lifetime_;  // last
};

} // namespace vantora
