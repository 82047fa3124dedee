// SPDX-License-Identifier: MIT
// worker_pool.cpp - the schedule of the workers' steps and the threads that
// run them.
#include "host/printers/worker_pool.h"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>

namespace host::printers {

// ---------------------------------------------------------------- the schedule

PoolSchedule::PoolSchedule(Limits limits) : limits_(limits) {
    // With at least one thread, the threads - 1 below cannot wrap around, and slow_room() has at
    // least one place to give: 9 threads with 4 kept leave 5, a single thread keeps none back and
    // leaves 1.
    limits_.threads = std::max<std::size_t>(limits_.threads, 1);
    // A slow worker must be able to run at all.
    limits_.kept_for_prompt = std::min(limits_.kept_for_prompt, limits_.threads - 1);
    limits_.first_cut = std::min(limits_.first_cut, limits_.prompt_limit);
}

PoolSchedule::Clock::time_point PoolSchedule::cut_from(const Entry& e) const {
    return e.started + (e.known ? limits_.prompt_limit : limits_.first_cut);
}

PoolSchedule::Id PoolSchedule::add() {
    const Id id = next_id_++;
    entries_.emplace(id, Entry{});
    return id;
}

// A running worker is only marked gone: its entry must last until end() has taken it off the
// running list. contains() stays true until then, which is what WorkerPool::remove() waits on.
void PoolSchedule::remove(Id id) {
    const auto it = entries_.find(id);
    if (it == entries_.end()) return;
    Entry& e = it->second;
    if (e.running) {
        e.gone = true;
        return;
    }
    if (e.due) set_of(e).erase({*e.due, id});
    entries_.erase(it);
}

// The sets are keyed by due time and chosen by e.slow, so the old key goes before e.due changes.
// e.slow itself may change only while the entry is in neither set, as in end(), where begin() has
// already cleared the due time.
void PoolSchedule::put(Id id, Entry& e, std::optional<Clock::time_point> when) {
    if (e.due) set_of(e).erase({*e.due, id});
    e.due = when;
    if (when) set_of(e).insert({*when, id});
}

void PoolSchedule::due(Id id, Clock::time_point when) {
    const auto it = entries_.find(id);
    if (it == entries_.end() || it->second.gone) return;
    Entry& e = it->second;
    if (e.running) {
        // The earliest of several times told during a step is kept; end() merges it with the time
        // the step itself returns.
        e.after = e.after ? std::min(*e.after, when) : when;
        return;
    }
    if (e.due && *e.due <= when) return;
    put(id, e, when);
}

// New workers wait in prompt_ yet count here while they run. With 9 threads and 4 kept, five first
// steps under way shut out slow workers although four threads are free.
bool PoolSchedule::slow_room(Clock::time_point now) const {
    std::size_t slow = 0;
    for (const Id id : running_) {
        const Entry& e = entries_.at(id);
        // A step past the limit is slow already, whatever its worker was;
        // the first step of a worker may be.
        if (e.slow || !e.known || now - e.started > limits_.prompt_limit) ++slow;
    }
    return slow < limits_.threads - limits_.kept_for_prompt;
}

std::optional<PoolSchedule::Id> PoolSchedule::begin(Clock::time_point now) {
    if (running_.size() >= limits_.threads) return std::nullopt;
    const bool prompt = !prompt_.empty() && prompt_.begin()->first <= now;
    const bool slow = !slow_.empty() && slow_.begin()->first <= now && slow_room(now);
    if (!prompt && !slow) return std::nullopt;
    // The earlier due of the two, a prompt worker's on a tie.
    DueSet& from =
        prompt && (!slow || prompt_.begin()->first <= slow_.begin()->first) ? prompt_ : slow_;
    const Id id = from.begin()->second;
    from.erase(from.begin());
    Entry& e = entries_.at(id);
    e.due.reset();
    e.running = true;
    e.started = now;
    // Fixed at the start by the lane the step came from, so a step of a slow worker is never among
    // the cut candidates.
    e.cuttable = !e.slow;
    running_.push_back(id);
    return id;
}

// Takes the step off the running list, judges the worker by the time it took and files its next
// step in the lane that follows. The slow flag has to be settled before put(), which picks the set
// by it.
void PoolSchedule::end(Id id, Clock::time_point now, std::optional<Clock::time_point> next) {
    const auto it = entries_.find(id);
    if (it == entries_.end() || !it->second.running) return;
    Entry& e = it->second;
    e.running = false;
    std::erase(running_, id);
    if (e.gone) {
        entries_.erase(it);
        return;
    }
    // A step cut short was past the limit when asked, whenever it ended.
    e.slow = now - e.started > limits_.prompt_limit || e.asked;
    e.known = true;
    e.cuttable = e.asked = e.giving_up = false;
    // A time told by due() during the step and the step's own answer become one due time, the
    // earlier: 300 ms from now and 1 s from now give 300 ms.
    if (e.after) next = next ? std::min(*next, *e.after) : *e.after;
    e.after.reset();
    put(id, e, next);
}

std::optional<PoolSchedule::Clock::time_point> PoolSchedule::next_start(
    Clock::time_point now) const {
    if (running_.size() >= limits_.threads) return std::nullopt;
    std::optional<Clock::time_point> at;
    if (!prompt_.empty()) at = prompt_.begin()->first;
    // Slow steps without room are left out, since a thread woken at their time could not begin
    // them. Room comes back only when a running step ends, and run() looks again after that.
    if (!slow_.empty() && slow_room(now))
        at = at ? std::min(*at, slow_.begin()->first) : slow_.begin()->first;
    return at;
}

std::optional<PoolSchedule::Clock::time_point> PoolSchedule::second_start(
    Clock::time_point now) const {
    if (running_.size() + 1 >= limits_.threads) return std::nullopt;
    std::vector<Clock::time_point> first;
    // The two earliest overall are among the first two of each set. Prompt steps due at 10 and 40
    // and slow ones at 20 and 30 give 20.
    const auto take_two = [&](const DueSet& set) {
        auto it = set.begin();
        for (int n = 0; n < 2 && it != set.end(); ++n, ++it) first.push_back(it->first);
    };
    take_two(prompt_);
    if (slow_room(now)) take_two(slow_);
    if (first.size() < 2) return std::nullopt;
    std::partial_sort(first.begin(), first.begin() + 2, first.end());
    return first[1];
}

std::vector<PoolSchedule::Id> PoolSchedule::cut_candidates() const {
    std::vector<Id> out;
    for (const Id id : running_) {
        const Entry& e = entries_.at(id);
        if (e.cuttable && !e.asked && !e.gone) out.push_back(id);
    }
    // Sorted by when each may be cut, not by when it began: with limits of 250 and 100 ms, a first
    // step begun at 100 (cut from 200) comes before a known worker's begun at 0 (cut from 250).
    std::sort(out.begin(), out.end(),
              [this](Id a, Id b) { return cut_from(entries_.at(a)) < cut_from(entries_.at(b)); });
    return out;
}

std::size_t PoolSchedule::giving_up() const {
    return static_cast<std::size_t>(std::count_if(
        running_.begin(), running_.end(), [this](Id id) { return entries_.at(id).giving_up; }));
}

// With a free thread nothing has to give way. Otherwise one step is asked for each waiting prompt
// step not yet provided for: three waiting and one already giving up ask at most two more.
std::vector<PoolSchedule::Id> PoolSchedule::to_cut(Clock::time_point now) {
    std::vector<Id> out;
    if (running_.size() < limits_.threads) return out;
    // Waiting prompt steps beyond those a step giving up will make room for.
    const std::size_t pending = giving_up();
    std::size_t waiting = 0;
    for (auto it = prompt_.begin(); it != prompt_.end() && it->first <= now; ++it)
        if (++waiting > pending + limits_.threads) break;
    if (waiting <= pending) return out;
    for (const Id id : cut_candidates()) {
        if (out.size() >= waiting - pending) break;
        Entry& e = entries_.at(id);
        if (now < cut_from(e)) break;  // nor any after it
        e.asked = e.giving_up = true;
        out.push_back(id);
    }
    return out;
}

// Takes back giving_up alone, so the step no longer counts as a thread about to come free. asked
// stays set: the step is not asked again, and end() still makes its worker slow.
void PoolSchedule::not_cut(Id id) {
    if (const auto it = entries_.find(id); it != entries_.end()) it->second.giving_up = false;
}

std::optional<PoolSchedule::Clock::time_point> PoolSchedule::next_cut(Clock::time_point) const {
    if (running_.size() < limits_.threads) return std::nullopt;
    const std::vector<Id> candidates = cut_candidates();
    if (candidates.empty()) return std::nullopt;
    // The first prompt step due beyond those that will find a thread freed.
    std::size_t pending = giving_up();
    auto it = prompt_.begin();
    // One due prompt step is skipped for each step giving up, as it will get that thread.
    for (; it != prompt_.end() && pending > 0; ++it) --pending;
    if (it == prompt_.end()) return std::nullopt;
    // Both must have come: a prompt step due at 50 ms and a first step cuttable from 100 ms give
    // 100 ms.
    return std::max(it->first, cut_from(entries_.at(candidates.front())));
}

bool PoolSchedule::running(Id id) const {
    const auto it = entries_.find(id);
    return it != entries_.end() && it->second.running;
}

bool PoolSchedule::slow(Id id) const {
    const auto it = entries_.find(id);
    return it != entries_.end() && it->second.slow;
}

// ---------------------------------------------------------------- the threads

WorkerPool& WorkerPool::shared() {
    // Held by a pointer that is never deleted, so no destructor runs at exit while detached
    // threads may still use the pool. The limit is one below shared_threads because find_waiter()
    // allows one thread more than steps.
    static WorkerPool* const pool = new WorkerPool(Settings{
        .limits = {.threads = shared_threads - 1,
                   .kept_for_prompt = shared_kept_for_prompt,
                   .first_cut = shared_first_cut},
    });
    return *pool;
}

WorkerPool::WorkerPool(Settings settings) : settings_(settings), schedule_(settings.limits) {}

WorkerPool::~WorkerPool() {
    std::unique_lock lock(mutex_);
    stopping_ = true;
    if (waiter_) waiter_->cv.notify_one();
    if (reserve_) reserve_->cv.notify_one();
    others_cv_.notify_all();
    // The threads are detached and cannot be joined; their count reaching zero stands for the
    // join.
    all_ended_.wait(lock, [this] { return threads_ == 0; });
}

WorkerPool::Id WorkerPool::add(Step step, Yield yield) {
    std::lock_guard lock(mutex_);
    const Id id = schedule_.add();
    workers_.emplace(id, Worker{std::move(step), std::move(yield)});
    return id;
}

void WorkerPool::due(Id id, Clock::time_point when) {
    std::unique_lock lock(mutex_);
    if (!schedule_.contains(id)) return;
    schedule_.due(id, when);
    // The time is kept in the entry, and the thread running the step looks for the next event once
    // it ends.
    if (schedule_.running(id)) return;
    // Every thread busy, it may be what a step is to give up for.
    const auto next = next_event(Clock::now());
    find_waiter(next ? std::min(*next, when) : when);
}

void WorkerPool::remove(Id id) {
    std::unique_lock lock(mutex_);
    schedule_.remove(id);
    // The worker's functions are erased after this wait, because run() calls the step through a
    // reference into workers_ without the lock.
    step_ended_.wait(lock, [&] { return !schedule_.contains(id); });
    workers_.erase(id);
}

std::size_t WorkerPool::threads() const {
    std::lock_guard lock(mutex_);
    return threads_;
}

std::size_t WorkerPool::most_threads() const {
    std::lock_guard lock(mutex_);
    return most_threads_;
}

std::size_t WorkerPool::handovers() const {
    std::lock_guard lock(mutex_);
    return handovers_;
}

// Tries the cheapest way first: the reserve promoted, the waiter's sleep shortened, an idle thread
// called, a new thread made. A waiter due to wake earlier than when is left alone, as it looks
// again on waking. If none applies, a busy thread finds the work after its step.
void WorkerPool::find_waiter(Clock::time_point when) {
    if (!waiter_ && reserve_) waiter_ = std::exchange(reserve_, nullptr);
    if (waiter_) {
        if (when < waiter_->until) {  // to wait for less
            waiter_->until = when;
            waiter_->cv.notify_one();
        }
    } else if (others_idle_ > calls_) {
        // Counted at once, so that a second call before the thread wakes picks another idle one or
        // makes a thread.
        ++calls_;
        ++handovers_;
        others_cv_.notify_one();
    } else if (threads_ < schedule_.limits().threads + 1 && !stopping_) {
        ++handovers_;
        spawn();
    }
}

void WorkerPool::sleep(std::unique_lock<std::mutex>& lock, Watch& watch) {
    // The role is checked again on each turn, since find_waiter() may turn the reserve into the
    // waiter or bring until forward during the sleep.
    while ((waiter_ == &watch || reserve_ == &watch) && !stopping_ && Clock::now() < watch.until)
        watch.cv.wait_until(lock, watch.until);
    if (waiter_ == &watch) waiter_ = nullptr;
    if (reserve_ == &watch) reserve_ = nullptr;
}

void WorkerPool::spawn() {
    try {
        // The caller holds the lock, so the new thread stops at the start of run() until it has
        // been counted below.
        std::thread(&WorkerPool::run, this).detach();
    } catch (const std::system_error&) {
        return;  // out of threads: those there are go on
    }
    ++threads_;
    most_threads_ = std::max(most_threads_, threads_);
}

void WorkerPool::cut_due(Clock::time_point now) {
    for (const Id id : schedule_.to_cut(now)) {
        const Yield& yield = workers_.at(id).yield;
        // A worker without a yield function is treated like one that refuses.
        if (!yield || !yield()) schedule_.not_cut(id);
    }
}

std::optional<WorkerPool::Clock::time_point> WorkerPool::next_event(Clock::time_point now) const {
    const auto start = schedule_.next_start(now);
    const auto cut = schedule_.next_cut(now);
    if (start && cut) return std::min(*start, *cut);
    return start ? start : cut;
}

// Each round asks overdue steps to give up, then begins a step if one may start. Otherwise the
// thread becomes the waiter, the reserve or one of the other idle threads, in that order, and
// looks afresh after its sleep, because the schedule may have changed.
void WorkerPool::run() {
    std::unique_lock lock(mutex_);
    Clock::time_point worked = Clock::now();
    for (;;) {
        if (stopping_) break;
        const Clock::time_point now = Clock::now();
        cut_due(now);
        if (const std::optional<Id> id = schedule_.begin(now)) {
            // Whatever else is due needs a thread of its own to wait for it.
            if (const auto next = next_event(now)) find_waiter(*next);
            Step& step = workers_.at(*id).step;  // stays: remove() waits for the end
            lock.unlock();
            const std::optional<Clock::time_point> next = step();
            lock.lock();
            worked = Clock::now();
            schedule_.end(*id, worked, next);
            step_ended_.notify_all();
            // Without a waiter nobody needs telling: this thread goes round again and takes the
            // role itself if it finds no step.
            if (const auto again = next_event(worked); again && waiter_) find_waiter(*again);
            continue;
        }
        const Clock::time_point idle_end = worked + settings_.idle_limit;
        if (!waiter_) {
            const std::optional<Clock::time_point> next = next_event(now);
            // The waiter's place is given up only when nothing is due; with a due time pending the
            // thread stays beyond its idle limit.
            if (!next && now >= idle_end) break;
            Watch watch;
            watch.until = next ? *next : idle_end;
            waiter_ = &watch;
            sleep(lock, watch);
        } else if (const auto second = reserve_ ? std::nullopt : schedule_.second_start(now)) {
            Watch watch;
            watch.until = *second;
            reserve_ = &watch;
            sleep(lock, watch);
        } else {
            if (now >= idle_end) break;
            ++others_idle_;
            others_cv_.wait_until(lock, idle_end, [this] { return calls_ > 0 || stopping_; });
            --others_idle_;
            // A thread that timed out just as a call came takes the call too, so calls_ never
            // exceeds the idle threads left.
            if (calls_ > 0) --calls_;
        }
    }
    // Another idle thread takes over the wait for what is due.
    if (!stopping_ && !waiter_ && (reserve_ || others_idle_ > calls_))
        if (const auto next = next_event(Clock::now())) find_waiter(*next);
    --threads_;
    // Notified with the lock still held, so the destructor cannot go on and destroy the condition
    // variable during the call.
    all_ended_.notify_all();
}

// ---------------------------------------------------------------- the pace of network polls

namespace {
std::atomic<std::int64_t> network_interval_ms{1000};
std::atomic<std::uint64_t> workers_made{0};
}  // namespace

void set_network_poll_interval(std::chrono::milliseconds interval) {
    network_interval_ms.store(interval.count());
}

std::chrono::milliseconds network_poll_interval() {
    return std::chrono::milliseconds(network_interval_ms.load());
}

std::chrono::nanoseconds next_poll_phase(std::chrono::nanoseconds interval) {
    // No interval means no phase, and no place in the sequence is used up.
    if (interval.count() <= 0) return {};
    // The golden ratio's sequence: the n-th offset falls in the largest gap
    // the ones before it left.
    constexpr double golden = 0.6180339887498949;
    const std::uint64_t n = workers_made.fetch_add(1);
    double fraction = static_cast<double>(n) * golden;
    // Keeps the part after the point. For a 1 s interval the first four workers get about 0, 618,
    // 236 and 854 ms.
    fraction -= static_cast<double>(static_cast<std::uint64_t>(fraction));
    return std::chrono::nanoseconds(
        static_cast<std::int64_t>(fraction * static_cast<double>(interval.count())));
}

}  // namespace host::printers
