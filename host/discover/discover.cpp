// SPDX-License-Identifier: MIT
// discover.cpp - the three searches at once under one deadline.
//
// A CUPS server or a D-Bus that accepts and never answers would hold a
// question for as long as libcups or libdbus wait (minutes). So each of the
// two runs in a detached thread that shares only a shared_ptr'd slot with
// the caller: at the deadline the caller takes what is in it and goes, and
// the thread, should it ever return, fills a slot nobody reads any more.
#include "host/discover/discover.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace host::discover {

namespace {

// Trivially destroyed, so that it stays readable until the very end.
std::atomic<int> running{0};

template <class Answer>
class Pending {
public:
    // Starts work in a thread of its own; false when no thread can be had.
    bool start(std::function<Answer()> work) {
        running.fetch_add(1);
        try {
            std::thread([slot = slot_, work = std::move(work)] {
                Answer answer = work();
                {
                    std::lock_guard lock(slot->mutex);
                    slot->answer = std::move(answer);
                    slot->ready.notify_all();
                }
                running.fetch_sub(1);
            }).detach();
            return true;
        } catch (const std::system_error&) {
            running.fetch_sub(1);
            return false;
        }
    }
    // The answer if it came by deadline.
    std::optional<Answer> wait(Clock::time_point deadline) {
        std::unique_lock lock(slot_->mutex);
        slot_->ready.wait_until(lock, deadline, [&] { return slot_->answer.has_value(); });
        return std::move(slot_->answer);
    }

private:
    struct Slot {
        std::mutex mutex;
        std::condition_variable ready;
        std::optional<Answer> answer;
    };
    std::shared_ptr<Slot> slot_ = std::make_shared<Slot>();
};

std::string seconds_text(std::chrono::milliseconds time) {
    if (time < std::chrono::seconds(1) && time.count() % 100 != 0)
        return std::to_string(time.count()) + " ms";
    const auto ms = time.count();
    std::string s = std::to_string(ms / 1000);
    if (ms % 1000) {
        char tail[8];
        std::snprintf(tail, sizeof tail, ".%03d", static_cast<int>(ms % 1000));
        s += tail;
        while (s.back() == '0') s.pop_back();
    }
    return s + " s";
}

std::string no_cups_answer(std::chrono::milliseconds time) {
    return "the CUPS server did not answer within " + seconds_text(time);
}

}  // namespace

int questions_running() { return running.load(); }

CupsAnswer cups_queues_within(std::shared_ptr<CupsSource> source, std::chrono::milliseconds time) {
    const Clock::time_point deadline = Clock::now() + time;
    Pending<CupsAnswer> cups;
    CupsAnswer answer;
    if (!cups.start([source = std::move(source)] { return source->ask(); }))
        answer.error = "the CUPS server was not asked (no thread could be started)";
    else if (auto given = cups.wait(deadline))
        answer = std::move(*given);
    else
        answer.error = no_cups_answer(time);
    return answer;
}

Sources system_sources() {
    return {system_device_files(), system_cups_source(), system_network_source()};
}

Result discover(std::chrono::milliseconds time, const Sources& sources) {
    const Clock::time_point deadline = Clock::now() + time;
    // The browse ends itself a little before, so that its answer is in by
    // the deadline when the daemon answers at all.
    const Clock::time_point browse_until =
        deadline - std::min(time / 10, std::chrono::milliseconds(100));

    Pending<CupsAnswer> cups;
    bool cups_started = false;
    if (sources.cups) cups_started = cups.start([source = sources.cups] { return source->ask(); });
    Pending<NetworkAnswer> network;
    bool network_started = false;
    if (sources.network)
        network_started = network.start(
            [source = sources.network, browse_until] { return source->browse(browse_until); });

    std::vector<Device> devices;
    if (sources.devices) devices = find_devices(*sources.devices);

    CupsAnswer cups_answer;
    if (sources.cups) {
        if (!cups_started)
            cups_answer.error = "the CUPS server was not asked (no thread could be started)";
        else if (auto answer = cups.wait(deadline))
            cups_answer = std::move(*answer);
        else
            cups_answer.error = no_cups_answer(time);
    }
    NetworkAnswer network_answer;
    if (sources.network) {
        if (!network_started)
            network_answer.error =
                "network printers were not looked for (no thread could be started)";
        else if (auto answer = network.wait(deadline))
            network_answer = std::move(*answer);
        else
            network_answer.error = "the Avahi daemon did not answer within " + seconds_text(time) +
                                   ", so no network printer is listed";
    }
    return assemble(devices, cups_answer, network_answer);
}

}  // namespace host::discover
