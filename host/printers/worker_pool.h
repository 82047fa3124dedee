// SPDX-License-Identifier: MIT
// worker_pool.h - the threads that run the printers' workers: one pool for
// the process, whatever the number of printers, a schedule of the steps
// each worker has due (a poll, a job), and never two threads on one worker.
//
// The pool's rule, so that a printer that does not answer holds up no
// other: a step that takes longer than prompt_limit makes its worker slow
// (a libcups request to a printer that takes the connection and says
// nothing waits 4 s, an SNMP agent that is gone 800 ms), and the step of a
// slow worker starts only while fewer than threads - kept_for_prompt steps
// run that may be slow: those of slow workers, the first step of a worker
// (nothing is known of it yet), and any step already past prompt_limit.
// The last kept_for_prompt threads are thus always there for the printers
// that answered promptly last time, and the dead ones fall behind among
// themselves. A step that a prompt or new worker began (a first step may
// take any free thread: a sim: printer's first line must not wait for dead
// network printers) is asked to give up once it has run prompt_limit (a first
// step: first_cut) while such a step is due and every thread is taken, the
// one that has run longest past its limit first:
// its worker is slow from then on, and its next step, in the slow lane, has
// its whole time. So a dead printer holds a thread the others need for
// prompt_limit at most, at start too (new printers behind n dead ones wait
// n / threads rounds of first_cut), and still ends up with its own
// time-out; a step of a slow worker is never cut, nor one whose driver
// cannot give up (IPP, CUPS and SNMP polls can, an SNMP one once its
// session is open; a device's cannot). One thread more than steps may run
// watches the clock for that
// while every other is in a step. A worker is prompt again after one prompt
// step. Steps begin in the order they fell due. Threads
// are made only when a step is due and none is free, and end after
// idle_limit without work; a worker with nothing due costs no thread and no
// wake-up.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

namespace host::printers {

// Which worker's step runs when: the pool's decisions without its threads
// or its clock, so that they can be followed step by step.
class PoolSchedule {
public:
    using Clock = std::chrono::steady_clock;
    using Id = std::uint64_t;
    struct Limits {
        std::size_t threads = 9;  // steps running at once
        // Of them, never taken by a slow worker's step; below threads.
        std::size_t kept_for_prompt = 4;
        // A step longer than this makes its worker slow.
        Clock::duration prompt_limit = std::chrono::milliseconds(250);
        // A new worker's first step may be cut this soon (at most
        // prompt_limit): a printer listed behind many dead ones then waits
        // fewer rounds for its first answer, and one cut this early only
        // has its next step in the slow lane with its whole time.
        Clock::duration first_cut = std::chrono::milliseconds(250);
    };

    explicit PoolSchedule(Limits limits);

    Id add();
    // Forgets the worker: at once, or when its running step ends. Nothing
    // of it is begun after this.
    void remove(Id id);
    // Whether the worker is known (added, and not yet forgotten).
    bool contains(Id id) const { return entries_.count(id) != 0; }
    // A step of the worker is due at when (or earlier, if it already was).
    // Told while its step runs, it is kept for after that step.
    void due(Id id, Clock::time_point when);
    // The step to run now, marked running: the earliest due of those that
    // may start. None when none may.
    std::optional<Id> begin(Clock::time_point now);
    // The worker's step ended at now; next is when its next step is due by
    // its own account (none: not until due() says so).
    void end(Id id, Clock::time_point now, std::optional<Clock::time_point> next);
    // When begin() may next give a step, as far as due times tell: none when
    // nothing is due, or only what waits for a running step to end.
    std::optional<Clock::time_point> next_start(Clock::time_point now) const;
    // When the step after that one may start, were that one begun now: the
    // second earliest due. None when fewer than two are due or beginning
    // one would leave no thread for the other.
    std::optional<Clock::time_point> second_start(Clock::time_point now) const;
    // The running steps to ask to give up now, longest-running first: as
    // many as there are steps of prompt or new workers due that no thread
    // is left for, less those already giving up. Each is asked once.
    std::vector<Id> to_cut(Clock::time_point now);
    // The step could not be cut short after all: it runs its time.
    void not_cut(Id id);
    // When to_cut() may next give a step, as far as due and start times
    // tell; none while a thread is free or nothing could be cut.
    std::optional<Clock::time_point> next_cut(Clock::time_point now) const;

    std::size_t running() const { return running_.size(); }
    bool running(Id id) const;
    bool slow(Id id) const;
    const Limits& limits() const { return limits_; }

private:
    struct Entry {
        std::optional<Clock::time_point> due;    // in one of the due sets
        std::optional<Clock::time_point> after;  // told while running
        Clock::time_point started{};
        bool running = false;
        bool slow = false;
        bool cuttable = false;   // begun as a prompt or new worker's step
        bool asked = false;      // asked to give up
        bool giving_up = false;  // and said it would
        bool known = false;      // a step of it has ended
        bool gone = false;       // removed while running
    };
    using DueSet = std::set<std::pair<Clock::time_point, Id>>;
    DueSet& set_of(const Entry& e) { return e.slow ? slow_ : prompt_; }
    void put(Id id, Entry& e, std::optional<Clock::time_point> when);
    // Whether one more slow worker's step may start now.
    bool slow_room(Clock::time_point now) const;
    // The running steps that may yet be asked to give up, and of them those
    // giving up already.
    std::vector<Id> cut_candidates() const;
    // When the running step may first be asked to give up.
    Clock::time_point cut_from(const Entry& e) const;
    std::size_t giving_up() const;

    Limits limits_;
    Id next_id_ = 1;
    std::unordered_map<Id, Entry> entries_;
    DueSet prompt_, slow_;
    std::vector<Id> running_;
};

// The process's worker threads. Each worker adds a step: what it runs when
// it has something due, on a pool thread, never two at once; the step says
// when its next is due. Thread-safe.
class WorkerPool {
public:
    using Clock = PoolSchedule::Clock;
    using Id = PoolSchedule::Id;
    using Step = std::function<std::optional<Clock::time_point>()>;
    // Asks the running step to give up soon (from another thread, with the
    // pool's lock held: quick, and never into the pool); false when it
    // cannot, and then it runs its time.
    using Yield = std::function<bool()>;

    struct Settings {
        PoolSchedule::Limits limits;
        // A thread with nothing to do for this long ends (the one waiting
        // for the next due time stays while anything is due).
        Clock::duration idle_limit = std::chrono::seconds(5);
    };

    // Threads in the process with a thousand printers, at most 16: the main
    // thread, the one thread of the folder watches, the HTTP endpoint's
    // gatherer and two workers (--listen), and this pool: 5 + 10 = 15,
    // with one to spare for the demo's timers (the demo has 3 printers and
    // so uses at most 3 pool threads) or a library's own. Of the pool's 10,
    // 9 run steps and one watches the clock; 4 of the 9 are kept for
    // printers that answer promptly.
    static constexpr std::size_t shared_threads = 10;
    static constexpr std::size_t shared_kept_for_prompt = 4;
    // A printer on the network answers a first poll within this (the
    // connection and one request); 50 dead ones listed first then hold the
    // others' first answers about half a second.
    static constexpr Clock::duration shared_first_cut = std::chrono::milliseconds(100);
    // The process's pool, made with the first worker and never ended (its
    // threads may still wait at exit).
    static WorkerPool& shared();

    explicit WorkerPool(Settings settings);
    // Every worker must have been removed; waits for the threads to end.
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // The worker's step, due when due() says so; yield, when given, is
    // how a step of it is asked to give up (PoolSchedule::to_cut).
    Id add(Step step, Yield yield = {});
    void due(Id id, Clock::time_point when);
    // After it the step never runs again; waits for one running on a pool
    // thread. Never from the worker's own step.
    void remove(Id id);
    // Threads the pool has now (at most limits.threads + 1: the one more
    // watches the clock while the others run steps), and the most it had at
    // once.
    std::size_t threads() const;
    std::size_t most_threads() const;
    // How often an idle thread was woken, or a thread made, to wait for a
    // due step in the place of one that began a step (the reserve saves
    // that while steps end before the next is due).
    std::size_t handovers() const;

private:
    void run();
    // Asks the steps to_cut() names to give up. With the lock.
    void cut_due(Clock::time_point now);
    // When an idle thread has next to look: a step to begin or to cut.
    std::optional<Clock::time_point> next_event(Clock::time_point now) const;
    // Makes sure an idle thread waits for a step due at when: the waiter
    // told to wait for less, another idle thread called to be the waiter,
    // or a thread made if none is idle and the bound allows. With the lock.
    void find_waiter(Clock::time_point when);
    void spawn();

    const Settings settings_;
    mutable std::mutex mutex_;
    PoolSchedule schedule_;
    struct Worker {
        Step step;
        Yield yield;
    };
    std::unordered_map<Id, Worker> workers_;
    // An idle thread's timed sleep, on its own stack; the pointers to it
    // are cleared, with the lock, before it ends.
    struct Watch {
        std::condition_variable cv;
        Clock::time_point until;
    };
    // Sleeps until watch.until (which others may bring forward) while it is
    // the waiter or the reserve. With the lock.
    void sleep(std::unique_lock<std::mutex>& lock, Watch& watch);
    // One idle thread (the waiter) sleeps until the next due time, and one
    // more (the reserve) until the start after it: when the waiter begins
    // a step the reserve is the waiter, already asleep for the right time,
    // and nobody has to be woken for it. A wake-up costs more than a short
    // step on some machines, and spread polls are mostly short steps. The
    // other idle threads sleep until they are called or their idle time is
    // up.
    Watch* waiter_ = nullptr;
    Watch* reserve_ = nullptr;
    std::condition_variable others_cv_;
    std::condition_variable step_ended_, all_ended_;
    std::size_t others_idle_ = 0;  // idle threads besides the waiter and the reserve
    std::size_t calls_ = 0;        // of them, called and not yet awake
    std::size_t handovers_ = 0;
    std::size_t threads_ = 0;
    std::size_t most_threads_ = 0;
    bool stopping_ = false;
};

// How often network printers (IPP, CUPS, SNMP) are polled: --interval, set
// before the printers are made; 1 s unless set.
void set_network_poll_interval(std::chrono::milliseconds interval);
std::chrono::milliseconds network_poll_interval();

// Where in its interval a new worker's polls fall, so that a thousand
// printers started together do not all ask at the same moment: an offset
// in [0, interval), from a sequence that spreads any number of workers
// evenly.
std::chrono::nanoseconds next_poll_phase(std::chrono::nanoseconds interval);

}  // namespace host::printers
