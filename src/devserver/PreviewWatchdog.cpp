#include "devserver/PreviewWatchdog.hpp"

#include <algorithm>

namespace vantora {

namespace {

bool finalState(const std::string& state) {
    return state == "rendered" || state == "build-error" || state == "render-error";
}

std::string joined(const auto& ids) {
    std::string text;
    for (const auto& id : ids) text += (text.empty() ? "" : ",") + id;
    return text;
}

} // namespace

PreviewWatchdog::~PreviewWatchdog() { reset(); }

const char* PreviewWatchdog::name(Cause cause) {
    switch (cause) {
    case Cause::timeout: return "timeout";
    case Cause::hang: return "hang";
    case Cause::memory: return "memory";
    case Cause::crash: return "crash";
    }
    return "crash";
}

void PreviewWatchdog::reset() {
    for (const auto& [number, check] : checks_) Clock::current().cancel(check.timer);
    checks_.clear();
    if (beatTimer_) Clock::current().cancel(*beatTimer_);
    beatTimer_.reset();
    lastBeat_.reset();
    watching_ = false;
    pageWatch_ = {};
    pageMemory_.clear();
    active_.clear();
    seen_.clear();
    checksAfter_.reset();
    held_.clear();
    waiting_.clear();
    failed_.clear();
    cleared_.clear();
    reloads_ = 0;
    unexplained_ = 0;
    longestPage_ = longestCheck_ = Clock::Duration::zero();
}

std::vector<std::vector<std::string>> PreviewWatchdog::checking() const {
    std::vector<std::vector<std::string>> groups;
    for (const auto& [number, check] : checks_) groups.push_back(check.ids);
    return groups;
}

void PreviewWatchdog::pageLoaded() {
    watching_ = true;
    pageWatch_ = {};
    pageMemory_.clear();
    active_.clear();
    seen_.clear();
    ensureBeat();
}

std::optional<Clock::Duration> PreviewWatchdog::cpuTime(Target target) {
    return onCpuTime ? onCpuTime(target) : std::nullopt;
}

void PreviewWatchdog::hear(Watch& watch, Target target) {
    const auto cpu = cpuTime(target);
    if (watch.armed && watch.cpu && cpu) watch.longest = std::max(watch.longest, *cpu - *watch.cpu);
    watch.armed = true;
    watch.last = Clock::current().now();
    watch.cpu = cpu;
    if (target == page) longestPage_ = std::max(longestPage_, watch.longest);
}

// A report says the page runs, not that its thread is free: it starts the watch but is no
// answer (a preview looping in callbacks that each report would otherwise never be found hung).
void PreviewWatchdog::arm(Watch& watch, Target target) {
    if (!watch.armed) hear(watch, target);
}

// Silent since it last answered, and busy meanwhile: its own CPU time, not the clock's, says so.
bool PreviewWatchdog::hung(const Watch& watch, Target target, Clock::Duration now) {
    if (!watch.armed) return false;
    if (now - watch.last >= limits_.longSilence) return true;
    if (watch.cpu) {
        if (const auto cpu = cpuTime(target)) return *cpu - *watch.cpu >= limits_.busy;
    }
    return now - watch.last >= limits_.silence;
}

void PreviewWatchdog::answered(Target target) {
    if (target == page) {
        if (watching_) hear(pageWatch_, page);
    } else if (auto check = checks_.find(target); check != checks_.end()) {
        hear(check->second.watch, target);
    }
}

void PreviewWatchdog::report(const std::string& id, const std::string& state) {
    if (!watching_ || held_.contains(id) || failed_.contains(id)) return;
    arm(pageWatch_, page);
    // The order in which the page's previews last ran.
    std::erase(active_, id);
    active_.push_back(id);
    Seen& seen = seen_[id];
    seen.ran = Clock::current().now();
    if (finalState(state) && !seen.rendered) seen.rendered = seen.ran;
}

// The checks waiting for the page start once everything that ran in it has rendered (or failed
// on its own), or once their wait is over. Looked at on the beat, so that the previews that start
// together are all seen running before the first one's drawing counts as the page's.
void PreviewWatchdog::pageDrew() {
    if (!checksAfter_) return;
    const bool drawn = std::all_of(seen_.begin(), seen_.end(), [](const auto& entry) { return entry.second.rendered.has_value(); });
    if (Clock::current().now() < *checksAfter_ && (seen_.empty() || !drawn)) return;
    checksAfter_.reset();
    startChecks();
}

// The page's previews that may have started what stopped it: those that ran after the page last
// answered (a loop reports itself as it begins), or that rendered less than `probation` before
// it (a loop begun by a timer or a callback a moment after rendering may be next), most recently
// running first. One still loading when another stopped the page is not held: it did not run
// since. One that a check has cleared before is not held again for being new.
std::vector<std::string> PreviewWatchdog::onProbation(const std::vector<std::string>& inPage) const {
    std::vector<std::string> ids;
    if (limits_.probation <= Clock::Duration::zero()) return ids;
    const auto lastAnswer = pageWatch_.armed ? pageWatch_.last : Clock::current().now();
    for (auto it = inPage.rbegin(); it != inPage.rend(); ++it) {
        if (cleared_.contains(*it)) continue;
        const auto seen = seen_.find(*it);
        if (seen == seen_.end()) continue;
        const auto& [ran, rendered] = seen->second;
        if (ran > lastAnswer || (rendered && *rendered + limits_.probation > lastAnswer)) ids.push_back(*it);
    }
    return ids;
}

void PreviewWatchdog::pageDied(Cause) {
    if (watching_) blame(false, false);
}

// Grown past `limit` (0: not watched): it takes memory without end.
bool PreviewWatchdog::overMemory(Target target, std::uint64_t limit) {
    if (limit == 0 || !onMemoryMiB) return false;
    const auto resident = onMemoryMiB(target);
    return resident && *resident >= limit;
}

// The page past its limit and still growing fast: a page of many previews that grew past it
// slowly is left to WebKit's own limit.
bool PreviewWatchdog::pageOverMemory() {
    if (limits_.pageMemoryMiB == 0 || !onMemoryMiB) return false;
    const auto resident = onMemoryMiB(page);
    if (!resident) return false;
    const auto now = Clock::current().now();
    pageMemory_.emplace_back(now, *resident);
    while (pageMemory_.size() > 1 && now - pageMemory_[1].first >= std::chrono::seconds(1)) pageMemory_.pop_front();
    const std::uint64_t before = pageMemory_.front().second;
    return *resident >= limits_.pageMemoryMiB && *resident >= before + limits_.pageMemoryGrowthMiB;
}

void PreviewWatchdog::ensureBeat() {
    if (beatTimer_ || (!watching_ && checks_.empty())) return;
    beatTimer_ = Clock::current().schedule(limits_.beat, [this, alive = lifetime_.weak()] {
        if (!alive) return;
        beatTimer_.reset();
        beat();
    });
}

void PreviewWatchdog::beat() {
    const auto now = Clock::current().now();
    // A beat long overdue: the app itself did not run (stopped, or busy), so answers may be
    // waiting unread. Nothing is judged on what happened meanwhile.
    const bool late = lastBeat_ && now - *lastBeat_ > limits_.beat * 4;
    lastBeat_ = now;
    std::vector<Target> numbers;
    for (const auto& [number, check] : checks_) numbers.push_back(number);
    for (const Target number : numbers) {
        auto check = checks_.find(number);
        if (check == checks_.end()) continue;
        if (late && check->second.watch.armed) {
            check->second.watch.cpu.reset();  // what it used meanwhile is not judged, nor measured
            hear(check->second.watch, number);
        }
        if (overMemory(number, limits_.checkMemoryMiB)) endCheck(number, Cause::memory);
        else if (hung(check->second.watch, number, now)) endCheck(number, Cause::hang);
        else if (onPing) onPing(number);
    }
    pageDrew();
    if (watching_) {
        if (late && pageWatch_.armed) {
            pageWatch_.cpu.reset();
            hear(pageWatch_, page);
        }
        // The memory of a page that has not answered or reported yet may still be its ended
        // predecessor's.
        if (pageWatch_.armed && pageOverMemory()) blame(true, false);
        else if (hung(pageWatch_, page, now)) blame(true, true);
        else if (onPing) onPing(page);
    }
    ensureBeat();
}

void PreviewWatchdog::blame(bool running, bool loop) {
    ++reloads_;
    std::vector<std::string> inPage;
    for (const auto& id : active_)
        if (!held_.contains(id) && !failed_.contains(id)) inPage.push_back(id);
    std::vector<std::string> suspects;
    // A loop: with probation, the one that ran last and every preview still on probation are each
    // checked alone (the loops begun in one opening are found together, in parallel). Memory
    // taken without end is the one that ran last (it runs to allocate), and a death says nothing
    // of who began what.
    std::vector<std::string> young = loop ? onProbation(inPage) : std::vector<std::string>{};
    const bool alone = !young.empty();
    if (!inPage.empty()) {
        // The preview that ran last, unless a check cleared it before (then it was another's
        // code that did not say it ran): the most recently active half of the page.
        if (!cleared_.contains(inPage.back())) suspects = {inPage.back()};
        else if (young.empty()) {
            // With probation a preview is held at most once: the half leaves out those a check
            // has cleared, unless nothing else is left.
            std::vector<std::string> candidates = inPage;
            if (limits_.probation > Clock::Duration::zero()) {
                std::erase_if(candidates, [this](const std::string& id) { return cleared_.contains(id); });
                if (candidates.empty()) candidates = inPage;
            }
            suspects.assign(candidates.end() - static_cast<std::ptrdiff_t>((candidates.size() + 1) / 2), candidates.end());
        }
    }
    // The ones that have not rendered first: a loop while rendering is the likeliest.
    std::stable_partition(young.begin(), young.end(), [this](const std::string& id) { return !seen_.at(id).rendered; });
    for (const auto& id : young)
        if (std::find(suspects.begin(), suspects.end(), id) == suspects.end()) suspects.push_back(id);
    active_.clear();
    seen_.clear();
    pageWatch_ = {};
    pageMemory_.clear();
    if (suspects.empty() && ++unexplained_ > 3) {
        // Nothing of the page ran, again and again: it is left as it is (checks waiting for it
        // wait no more).
        watching_ = false;
        checksAfter_.reset();
        startChecks();
        return;
    }
    for (const auto& id : suspects) held_.insert(id);
    if (alone) {
        for (const auto& id : suspects) waiting_.push_back({id});
        // Only while the page has something of its own to draw again.
        const bool others = std::any_of(inPage.begin(), inPage.end(), [this](const std::string& id) { return !held_.contains(id); });
        if (others && limits_.pageFirst > Clock::Duration::zero()) checksAfter_ = Clock::current().now() + limits_.pageFirst;
        startChecks();
        if (onReload) onReload(fragment(), running);
        return;
    }
    // Checked one by one while there are few, else in as many groups as run at once.
    const std::size_t groups = std::min(std::max<std::size_t>(limits_.checksAtOnce, 1), suspects.size());
    for (std::size_t g = 0; g < groups; ++g) {
        const std::size_t from = suspects.size() * g / groups, to = suspects.size() * (g + 1) / groups;
        waiting_.emplace_back(suspects.begin() + static_cast<std::ptrdiff_t>(from),
                              suspects.begin() + static_cast<std::ptrdiff_t>(to));
    }
    startChecks();
    if (onReload) onReload(fragment(), running);
}

void PreviewWatchdog::startChecks() {
    if (checksAfter_) return;
    while (checks_.size() < limits_.checksAtOnce && !waiting_.empty()) {
        std::vector<std::string> ids = std::move(waiting_.front());
        waiting_.pop_front();
        const Target number = nextCheck_++;
        Check& check = checks_[number];
        check.ids = ids;
        check.pending = std::set<std::string>(ids.begin(), ids.end());
        check.started = Clock::current().now();
        check.startCPU = cpuTime(number);
        if (onWaitTime) check.startWait = onWaitTime(number);
        check.timer = Clock::current().schedule(limits_.limit, [this, alive = lifetime_.weak(), number] {
            if (alive) timeLimit(number);
        });
        ensureBeat();
        if (onCheck) onCheck(number, ids);
    }
}

// The time limit of a check that has not rendered everything: a process that was starved (it used
// less than half the limit in CPU time) gets more time, a second at a time, up to `starvedLimit`.
void PreviewWatchdog::timeLimit(Target number) {
    auto found = checks_.find(number);
    if (found == checks_.end()) return;
    Check& check = found->second;
    const auto now = Clock::current().now();
    if (!check.startCPU) check.startCPU = cpuTime(number);
    if (!check.startWait && onWaitTime) check.startWait = onWaitTime(number);
    const auto cpu = cpuTime(number);
    const bool little = check.startCPU && cpu && *cpu - *check.startCPU < limits_.limit / 2;
    // Past `starvedLimit`, one that has waited for a CPU at least as long as it ran, and for a
    // quarter of its time, is kept from running by the machine: it is waited for as long as that
    // lasts (the time that convicts is its own, not the clock's).
    bool starved = false;
    if (little && check.startWait && onWaitTime) {
        if (const auto wait = onWaitTime(number)) {
            const auto waited = *wait - *check.startWait, ran = *cpu - *check.startCPU;
            starved = waited >= ran && waited * 4 >= now - check.started;
        }
    }
    if (little && (now - check.started < limits_.starvedLimit || starved)) {
        check.timer = Clock::current().schedule(std::chrono::seconds(1), [this, alive = lifetime_.weak(), number] {
            if (alive) timeLimit(number);
        });
        return;
    }
    endCheck(number, Cause::timeout);
}

void PreviewWatchdog::checkReport(Target number, const std::string& id, const std::string& state) {
    auto found = checks_.find(number);
    if (found == checks_.end()) return;
    Check& check = found->second;
    arm(check.watch, number);
    if (!finalState(state) || !check.pending.erase(id) || !check.pending.empty()) return;
    // Everything rendered: cleared once its process has kept answering for a while after
    // (a loop or memory taken a little after rendering is its own).
    Clock::current().cancel(check.timer);
    check.rendered = Clock::current().now();
    if (onWaitTime) check.renderedWait = onWaitTime(number);
    check.timer = Clock::current().schedule(limits_.settle, [this, alive = lifetime_.weak(), number] {
        if (alive) settled(number);
    });
}

// The settling time is over: cleared if its process is answering now. One that has gone silent
// is waited for, a beat at a time, until it answers again or is found hung.
void PreviewWatchdog::settled(Target number) {
    auto found = checks_.find(number);
    if (found == checks_.end()) return;
    Check& check = found->second;
    const auto now = Clock::current().now();
    // The settling time is the process's own: what its main thread spent waiting for a CPU since
    // it rendered is added (up to `starvedLimit` in all), so that a timer or callback the preview
    // set for a moment after rendering has had its moment before the check is cleared, however
    // busy the machine.
    Clock::Duration waited{0};
    if (check.renderedWait && onWaitTime) {
        if (const auto wait = onWaitTime(number); wait && *wait > *check.renderedWait) waited = *wait - *check.renderedWait;
    }
    const bool early = now - check.rendered < std::min(limits_.settle + waited, limits_.starvedLimit);
    if (early || now - check.watch.last > limits_.beat * 4) {
        check.timer = Clock::current().schedule(limits_.beat, [this, alive = lifetime_.weak(), number] {
            if (alive) settled(number);
        });
        return;
    }
    endCheck(number, std::nullopt);
}

void PreviewWatchdog::checkDied(Target number, Cause cause) { endCheck(number, cause); }

void PreviewWatchdog::endCheck(Target number, std::optional<Cause> cause) {
    auto found = checks_.find(number);
    if (found == checks_.end()) return;
    Check check = std::move(found->second);
    checks_.erase(found);
    Clock::current().cancel(check.timer);
    if (onCheckEnded) onCheckEnded(number);
    bool changed = true;
    if (!cause) {
        longestCheck_ = std::max(longestCheck_, check.watch.longest);
        for (const auto& id : check.ids) {
            held_.erase(id);
            ++cleared_[id];
        }
    } else if (check.ids.size() == 1) {
        held_.erase(check.ids.front());
        failed_[check.ids.front()] = *cause;
    } else {
        // One of them (at least) is at fault: each half is checked again, before anything else.
        const auto half = check.ids.begin() + static_cast<std::ptrdiff_t>((check.ids.size() + 1) / 2);
        waiting_.emplace_front(half, check.ids.end());
        waiting_.emplace_front(check.ids.begin(), half);
        changed = false;
    }
    startChecks();
    if (changed && watching_ && onUpdate) onUpdate(fragment());
}

std::string PreviewWatchdog::fragment() const {
    std::string text =
        "#watch=" + std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limits_.limit).count());
    if (!held_.empty()) text += "&alone=" + joined(held_);
    if (!failed_.empty()) {
        std::vector<std::string> items;
        for (const auto& [id, cause] : failed_) items.push_back(id + ":" + name(cause));
        text += "&failed=" + joined(items);
    }
    return text;
}

std::string PreviewWatchdog::checkFragment(const std::vector<std::string>& ids) const {
    return "#watch=" + std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limits_.limit).count()) +
           "&only=" + joined(ids);
}

} // namespace vantora
