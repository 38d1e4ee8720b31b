#pragma once
// Keeps one runaway component from stopping the Library's live previews. Every preview of the
// catalogue page shares the page's web process, so one that loops forever (while rendering or
// any time after) stops all of them, and one that takes memory without end grows the process
// until it is ended.
//
// The watchdog pings the page's process every `beat` (the owner evaluates a script in it and
// calls answered()). A hang is CPU, not silence: a process that answered once and then, without
// answering again, used `busy` of CPU time on its main thread (onCpuTime) is hung. A process
// starved by a busy machine, or an app that did not run for a while (stopped, or busy itself),
// is silent without using its CPU and is left alone; a beat that comes late (the app did not
// run) starts the count again. Only where its CPU time is not known does silence for `silence`
// count as a hang, and silence for `longSilence` always does.
// A preview's report starts the watch of a page or check that has not answered yet, but is no
// answer: only an answered ping says its thread is free.
// Each preview tells when its code runs ("running": its first script, and again whenever one of
// its timers, listeners, handlers or awaited responses runs) and how it went ("rendered",
// "build-error", "render-error"). When the page hangs or its process dies, the owner loads it
// again without the suspects ("alone" in the fragment, shown as still rendering): the preview
// that ran last (unless a check has cleared it before), else the most recently active half of
// the page's previews. With a probation time, a loop also holds every preview still new to the
// page (rendered only a moment before the page stopped answering, or running since), each
// checked alone: the loops begun in one opening cost one reload, not one each, and
// a healthy new preview is held at most once (a cleared one is never held again for being new).
// Suspects are then rendered away from the page, in groups each in a web
// process of its own, at most `checksAtOnce` at a time: a group whose process hangs, dies, goes
// past its memory limit or has not rendered everything within `limit` is split in two and each
// half checked again; a single preview that fails so has failed with that cause (the only way a
// preview is convicted: by its own process). A group that rendered and kept answering for
// `settle` after is cleared and goes back into the page at once (without a reload); the time
// its main thread waited for a CPU meanwhile does not count towards `settle` (a loop begun by a
// timer a second after rendering comes that much later on a busy machine).
// A preview that takes memory without end is found by its process's resident memory, read every
// beat: a page or check whose process has grown past `pageMemoryMiB` or `checkMemoryMiB` (set
// below WebKit's own limit of that process, which would end it a while later) is treated as a
// hung one, with memory as the cause; the page only while it also grows fast (a page of many
// previews may well be that large). A healthy
// preview is never blamed for a neighbour: the time and memory that convict are its own
// process's. No GTK; every timer runs on the platform clock. Main thread only.

#include "platform/Task.hpp"

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vantora {

class PreviewWatchdog {
public:
    enum class Cause { timeout, hang, memory, crash };

    struct Limits {
        Clock::Duration beat = std::chrono::milliseconds(250);
        Clock::Duration busy = std::chrono::seconds(2);
        Clock::Duration silence = std::chrono::seconds(2);
        // Silent this long is a hang whatever its CPU time says (a process wrongly taken for
        // the page's cannot keep a hung page from being found).
        Clock::Duration longSilence = std::chrono::seconds(30);
        Clock::Duration limit = std::chrono::seconds(10);
        // A check that has not rendered everything by `limit` but used less than half of it in
        // CPU time (a starved process) gets more time, up to this.
        Clock::Duration starvedLimit = std::chrono::seconds(30);
        Clock::Duration settle = std::chrono::seconds(4);
        std::size_t checksAtOnce = 2;
        // A preview is on probation in the page until it has rendered and gone on for this long
        // (0: no probation). When the page hangs in a loop, every preview then on probation is
        // held with the one that ran last and each is checked alone, so the loops of one opening
        // cost the page one reload instead of one each.
        Clock::Duration probation{0};
        // After the page loads again without its suspects, their checks wait until the page
        // has drawn what it started (every preview that ran in it reached a final state), or
        // this long at most (0: they start at once): the healthy previews the user waits for
        // come first, and checks of loops (a core each until convicted) take what is left.
        Clock::Duration pageFirst{0};
        // Resident memory past which the page's or a check's process takes memory without end
        // (0: not watched).
        std::uint64_t pageMemoryMiB = 0;
        std::uint64_t checkMemoryMiB = 0;
        // The page counts only while it also grew by this within the last second.
        std::uint64_t pageMemoryGrowthMiB = 0;
    };

    // The page is 0; checks are numbered from 1.
    using Target = std::uint64_t;
    static constexpr Target page = 0;

    PreviewWatchdog() : PreviewWatchdog(Limits{}) {}
    explicit PreviewWatchdog(Limits limits) : limits_(limits) {}
    PreviewWatchdog(const PreviewWatchdog&) = delete;
    PreviewWatchdog& operator=(const PreviewWatchdog&) = delete;
    ~PreviewWatchdog();

    // Ask this target's process whether its thread is free; the owner calls answered(target)
    // when it is.
    std::function<void(Target target)> onPing;
    // The CPU time this target's process has used on its main thread, when it is known.
    std::function<std::optional<Clock::Duration>(Target target)> onCpuTime;
    // The time this target's process's main thread has spent ready to run but waiting for a CPU,
    // when it is known: a check past `starvedLimit` that has waited so at least as long as it ran
    // (and a quarter of its time) is starved by a busy machine, and is waited for, never
    // convicted for its time.
    std::function<std::optional<Clock::Duration>(Target target)> onWaitTime;
    // The resident memory of this target's process in MiB, when it is known.
    std::function<std::optional<std::uint64_t>(Target target)> onMemoryMiB;
    // The page hung or grew past its memory (`hung`: its process still runs, end it first) or
    // died: load it anew with this fragment.
    std::function<void(const std::string& fragment, bool hung)> onReload;
    // Previews were cleared or convicted: give the shown page this fragment (no reload).
    std::function<void(const std::string& fragment)> onUpdate;
    // Render these previews in a web process of their own, as check `number`; report with
    // answered, checkReport and checkDied.
    std::function<void(Target number, const std::vector<std::string>& ids)> onCheck;
    // The check is over: end its web process.
    std::function<void(Target number)> onCheckEnded;

    // A new catalogue (another connection): forgets everything (no callback is called) and stops.
    void reset();
    // The page (re)loads: it is watched again once it has answered or reported.
    void pageLoaded();
    void answered(Target target);
    // A preview of the page reported a state.
    void report(const std::string& id, const std::string& state);
    // The page's web process died by itself (memory or crash).
    void pageDied(Cause cause);
    void checkReport(Target number, const std::string& id, const std::string& state);
    void checkDied(Target number, Cause cause);

    // "#watch=<limit s>&alone=<id>,…&failed=<id>:<cause>,…" (ids sorted).
    std::string fragment() const;
    // The fragment of a check's page: the page's, with "&only=<ids>".
    std::string checkFragment(const std::vector<std::string>& ids) const;

    const std::set<std::string>& held() const { return held_; }
    const std::map<std::string, Cause>& failed() const { return failed_; }
    std::vector<std::vector<std::string>> checking() const;
    int reloads() const { return reloads_; }
    // The most CPU time the page's process, or the process of a check that was cleared, used
    // between two answers (what a hang is judged on) since the last reset: what healthy previews
    // take without letting the page answer (measures; 0 where not known).
    Clock::Duration longestPageBusy() const { return longestPage_; }
    Clock::Duration longestCheckBusy() const { return longestCheck_; }
    const Limits& limits() const { return limits_; }
    static const char* name(Cause cause);

private:
    struct Watch {
        bool armed = false;  // answered or reported since it loaded
        Clock::Duration last{0};
        std::optional<Clock::Duration> cpu;  // its CPU time then
        Clock::Duration longest{0};          // the most CPU time between two answers
    };
    struct Check {
        std::vector<std::string> ids;
        std::set<std::string> pending;  // not rendered yet
        Watch watch;
        Clock::TimerID timer = 0;  // the time limit, then the settling time
        Clock::Duration started{0};
        std::optional<Clock::Duration> startCPU;
        std::optional<Clock::Duration> startWait;
        Clock::Duration rendered{0};                 // when everything had rendered
        std::optional<Clock::Duration> renderedWait;  // its run-queue wait then
    };

    void beat();
    void ensureBeat();
    // The page hung (`loop`), grew past its memory (`running`: its process is to be ended) or died.
    void blame(bool running, bool loop);
    bool overMemory(Target target, std::uint64_t limit);
    bool pageOverMemory();
    void startChecks();
    void endCheck(Target number, std::optional<Cause> cause);
    void hear(Watch& watch, Target target);
    void arm(Watch& watch, Target target);
    bool hung(const Watch& watch, Target target, Clock::Duration now);
    std::optional<Clock::Duration> cpuTime(Target target);
    void timeLimit(Target number);
    void settled(Target number);

    Limits limits_;
    bool watching_ = false;  // a page is shown
    Watch pageWatch_;
    std::deque<std::pair<Clock::Duration, std::uint64_t>> pageMemory_;  // its readings of the last second
    std::vector<std::string> active_;  // the page's previews, least recently running first
    struct Seen {
        Clock::Duration ran{0};                    // its latest report
        std::optional<Clock::Duration> rendered;  // its first final state in this page
    };
    std::map<std::string, Seen> seen_;  // the page's previews since it loaded
    std::optional<Clock::Duration> checksAfter_;  // checks wait for the page until then
    void pageDrew();
    std::vector<std::string> onProbation(const std::vector<std::string>& inPage) const;
    std::set<std::string> held_;       // suspects not yet cleared or convicted
    std::deque<std::vector<std::string>> waiting_;
    std::map<Target, Check> checks_;
    Target nextCheck_ = 1;
    std::map<std::string, Cause> failed_;
    std::map<std::string, int> cleared_;
    int reloads_ = 0;
    int unexplained_ = 0;
    Clock::Duration longestPage_{0};
    Clock::Duration longestCheck_{0};
    std::optional<Clock::TimerID> beatTimer_;
    std::optional<Clock::Duration> lastBeat_;
    Lifetime lifetime_;  // last
};

} // namespace vantora
