#pragma once
// Keeps one runaway component from stopping the Library's live previews. The catalogue page
// renders its previews a few at a time in one web process and says when each starts and
// finishes, so one that loops forever (or takes memory until the process is ended) stops all of
// them. When a preview of the page is still rendering after the time limit, or the page's process
// died, the owner ends the page's process and loads it again with `fragment()`: the suspects (the
// previews that were rendering; with none, every preview of the page) are held back from the page
// and checked one by one, each in a web process of its own, a few at a time. Only a check
// convicts: a suspect whose own process ran out of time, went past the memory limit or died has
// failed with that cause; one that rendered and kept its process alive for a while after is
// cleared and goes back into the page. When the last check ends, the owner loads the page again.
// A healthy preview is never blamed for a neighbour: memory and time are its own process's.
// No GTK; the time limits run on the platform clock. Main thread only.

#include "platform/Task.hpp"

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>

namespace vantora {

class PreviewWatchdog {
public:
    enum class Cause { timeout, memory, crash };

    explicit PreviewWatchdog(Clock::Duration limit = std::chrono::seconds(10),
                             Clock::Duration settle = std::chrono::seconds(3), std::size_t checksAtOnce = 4)
        : limit_(limit), settle_(settle), checksAtOnce_(checksAtOnce) {}
    PreviewWatchdog(const PreviewWatchdog&) = delete;
    PreviewWatchdog& operator=(const PreviewWatchdog&) = delete;
    ~PreviewWatchdog();

    // A preview of the page rendered past the time limit (called from the clock's timer).
    std::function<void()> onTimeout;
    // Render this suspect alone, in a web process of its own, and report it with checkRendered
    // or checkDied.
    std::function<void(const std::string& id)> onCheck;
    // The check of this suspect is over: end its web process.
    std::function<void(const std::string& id)> onCheckEnded;
    // Every check is over: load the page again with this fragment.
    std::function<void(const std::string& fragment)> onChecked;

    // A new catalogue (another connection): forgets everything (no callback is called).
    void reset();
    void started(const std::string& id);
    void finished(const std::string& id);

    // The page's web process died (or is to be ended) for `cause`: holds back the suspects, starts
    // their checks and returns the fragment of the page to load next, or none when the page has
    // been restarted so often (about twice per preview) that it is left as it is.
    std::optional<std::string> blame(Cause cause);

    // A suspect's own process rendered it (or showed its build or render error): cleared unless
    // the process dies within the settling time.
    void checkRendered(const std::string& id);
    // A suspect's own process died by itself.
    void checkDied(const std::string& id, Cause cause);

    // "#watch=<limit s>&alone=<id>,…&failed=<id>:<cause>,…" (ids sorted); "alone" are the
    // suspects held back from the page while they are checked.
    std::string fragment() const;

    const std::set<std::string>& rendering() const { return rendering_; }
    const std::set<std::string>& held() const { return held_; }
    const std::map<std::string, Cause>& failed() const { return failed_; }
    std::set<std::string> checking() const;
    Clock::Duration limit() const { return limit_; }
    static const char* name(Cause cause);

private:
    void cancelTimers();
    void startChecks();
    void endCheck(const std::string& id, std::optional<Cause> cause);

    Clock::Duration limit_;
    Clock::Duration settle_;
    std::size_t checksAtOnce_;
    std::set<std::string> rendering_;
    std::map<std::string, Clock::TimerID> timers_;
    std::set<std::string> seen_;
    std::set<std::string> page_;  // started since the page was last loaded
    std::set<std::string> held_;  // suspects not yet cleared or convicted
    std::deque<std::string> waiting_;  // held, check not started yet
    std::map<std::string, Clock::TimerID> checks_;  // checks running, with their time limit or settling timer
    std::map<std::string, Cause> failed_;
    int restarts_ = 0;
    int unexplained_ = 0;
    Lifetime lifetime_;  // last
};

} // namespace vantora
