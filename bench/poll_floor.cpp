// SPDX-License-Identifier: MIT
// bench_poll_floor - what polling network printers costs this machine at
// the least, to set the fleet's idle CPU against: the same IPP request the
// driver sends (Get-Printer-Attributes on a kept connection), to N
// ippeveprinter instances once a second each, made four ways on one thread
// whose own CPU time is read (RUSAGE_THREAD):
//   wake-ups only   the N timer wake-ups a second, spread, with no request
//   raw, spread     each request written and its answer read by hand
//   libcups, spread cupsDoRequest, as the driver polls
//   raw, together   once a second all N requests out, then every answer
// Spread is one printer every interval / N, as the fleet's phases fall.
#include <cups/cups.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench_common.h"
#include "host/printers/ipp.h"
#include "support/ippeveprinter.h"

namespace {

// Adds user and system time of the calling thread, so work done by the printers or by another
// thread is not in it. The two microsecond parts may add up to more than a second, which does no
// harm once they are divided as a double. A single reading means little; callers subtract one from
// a later one.
double thread_cpu_seconds() {
    rusage r{};
    ::getrusage(RUSAGE_THREAD, &r);
    return static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
           static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

// The driver's request.
ipp_t* status_request(int port) {
    // The caller owns the returned request: raw_request deletes it once written out, while the
    // libcups way hands it to cupsDoRequest, which frees it.
    const std::string uri = "ipp://localhost:" + std::to_string(port) + "/ipp/print";
    ipp_t* r = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
    ippAddString(r, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
    ippAddString(r, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, "bench");
    // Asks for the attribute list taken from the driver's own header, so the answer measured here
    // follows any change made there.
    ippAddStrings(r, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                  static_cast<int>(std::size(host::printers::status_attributes)), nullptr,
                  host::printers::status_attributes);
    return r;
}

// The request as one HTTP/1.1 message with its length, for the raw ways.
std::string raw_request(int port) {
    ipp_t* r = status_request(port);
    std::string body;
    // Writing starts from the state the request is in, and idle makes ippWriteIO begin with the
    // IPP header. The callback takes all the bytes it is offered, so the one blocking call appends
    // the whole message to body.
    ippSetState(r, IPP_STATE_IDLE);
    ippWriteIO(
        &body,
        [](void* to, ipp_uchar_t* data, size_t n) -> ssize_t {
            static_cast<std::string*>(to)->append(reinterpret_cast<const char*>(data), n);
            return static_cast<ssize_t>(n);
        },
        1, nullptr, r);
    ippDelete(r);
    // The body is built first because its size goes into the header. It is binary and may hold
    // zero bytes, so it is joined as a std::string and sent by size, not as a C string.
    return "POST /ipp/print HTTP/1.1\r\nHost: localhost:" + std::to_string(port) +
           "\r\nContent-Type: application/ipp\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
}

int connect_to(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // One test covers both a socket that could not be made and a refused connection. Either ends
    // the run by an exception, so a returned descriptor is a connected one.
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
        throw std::runtime_error("cannot connect to port " + std::to_string(port));
    // Without this the kernel may hold back a small segment until earlier data is acknowledged,
    // and the wait would change how the answers arrive.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// Whether got holds a whole answer (ippeveprinter gives its length).
bool whole_answer(const std::string& got) {
    const auto end = got.find("\r\n\r\n");
    if (end == std::string::npos) return false;
    // A "100 Continue" may come first.
    const auto length = got.rfind("Content-Length: ");
    if (length == std::string::npos || length > end) return false;
    // The 4 skips the blank line that ends the header and the 16 is the length of "Content-Length:
    // ". With the header's end found at 120 and a length of 300, the answer is whole from 424
    // bytes on.
    return got.size() >= end + 4 + std::strtoul(got.c_str() + length + 16, nullptr, 10);
}

// Reads fd's answer to the end: false on end of file or error.
bool read_answer(int fd, std::string& got) {
    char buf[16384];
    // The test comes before the wait, so nothing more is read once the answer is complete. That
    // relies on one request being out at a time on a connection, and on got being empty when the
    // caller passes it in.
    while (!whole_answer(got)) {
        pollfd p{fd, POLLIN, 0};
        // The 4 seconds bound each wait for more data, not the whole answer; running out of them
        // returns false as well.
        if (::poll(&p, 1, 4000) != 1) return false;
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) return false;
        got.append(buf, static_cast<std::size_t>(n));
    }
    return true;
}

struct Way {
    const char* name;
    double cpu_seconds = 0;
    int polls = 0;
};

}  // namespace

int main(int argc, char** argv) {
    int count = 8, seconds = 20;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--printers") == 0)
            count = std::max(1, std::atoi(argv[i + 1]));
        else if (std::strcmp(argv[i], "--seconds") == 0)
            seconds = std::max(1, std::atoi(argv[i + 1]));
    }
    // Options come in pairs after the program's name, so a correct argc is odd: 1 with none, 3
    // with one. An even count means that a value is missing.
    if (argc % 2 == 0) {
        std::fprintf(stderr, "usage: %s [--printers N] [--seconds S]\n", argv[0]);
        return 2;
    }
    std::vector<std::unique_ptr<testing_pc::LocalIppPrinter>> printers;
    for (int i = 0; i < count; ++i) {
        auto p = std::make_unique<testing_pc::LocalIppPrinter>();
        if (const auto started = p->start(); !started) {
            std::fprintf(stderr, "bench_poll_floor: %s\n%s", started.message(), p->log().c_str());
            return 1;
        }
        printers.push_back(std::move(p));
    }
    std::vector<http_t*> http;
    std::vector<int> fds;
    std::vector<std::string> requests;
    // Both kinds of connection are opened and the raw requests built before any CPU time is read,
    // so connecting and encoding stay out of the raw figures. The index i means the same printer
    // in printers, http, fds and requests.
    for (const auto& p : printers) {
        http.push_back(httpConnect2("localhost", p->port(), nullptr, AF_UNSPEC,
                                    HTTP_ENCRYPTION_IF_REQUESTED, 1, 4000, nullptr));
        if (!http.back()) throw std::runtime_error("libcups cannot connect");
        fds.push_back(connect_to(p->port()));
        requests.push_back(raw_request(p->port()));
    }

    // With 8 printers this is 125 ms, so a round over all of them takes one second.
    const auto spacing = std::chrono::nanoseconds(std::chrono::seconds(1)) / count;
    const auto spread = [&](Way& way, auto&& poll_one) {
        const double cpu0 = thread_cpu_seconds();
        auto next = bench::Clock::now();
        for (int k = 0; k < seconds * count; ++k) {
            // The wake-up times are counted from the start and not from the end of the last poll,
            // so the time a poll takes does not stretch the interval. With 8 printers and 20
            // seconds there are 160 wake-ups, and k % count goes round the printers.
            next += spacing;
            std::this_thread::sleep_until(next);
            if (!poll_one(k % count)) throw std::runtime_error(std::string(way.name) + " failed");
            ++way.polls;
        }
        way.cpu_seconds = thread_cpu_seconds() - cpu0;
    };
    Way wakes{"wake-ups only"}, raw{"raw, spread"}, cups{"libcups, spread"},
        together{"raw, together"};
    // Does nothing at each wake-up, which gives the cost of the timer that the two other spread
    // ways carry as well.
    spread(wakes, [](int) { return true; });
    spread(raw, [&](int i) {
        std::string got;
        return ::write(fds[i], requests[i].data(), requests[i].size()) ==
                   static_cast<ssize_t>(requests[i].size()) &&
               read_answer(fds[i], got);
    });
    spread(cups, [&](int i) {
        // The request is built anew for each poll because cupsDoRequest consumes it, so the cost
        // of building it is part of this way's figure, unlike in the raw ways, which send bytes
        // made beforehand.
        ipp_t* answer = cupsDoRequest(http[i], status_request(printers[i]->port()), "/ipp/print");
        ippDelete(answer);
        return answer != nullptr;
    });
    {
        const double cpu0 = thread_cpu_seconds();
        auto next = bench::Clock::now();
        for (int s = 0; s < seconds; ++s) {
            next += std::chrono::seconds(1);
            std::this_thread::sleep_until(next);
            // One buffer a printer, as the answers arrive mixed and in pieces. got, waiting and
            // fds share the index i.
            std::vector<std::string> got(count);
            std::vector<pollfd> waiting;
            for (int i = 0; i < count; ++i) {
                if (::write(fds[i], requests[i].data(), requests[i].size()) < 0)
                    throw std::runtime_error("raw, together failed");
                waiting.push_back({fds[i], POLLIN, 0});
            }
            for (int left = count; left > 0;) {
                if (::poll(waiting.data(), waiting.size(), 4000) <= 0)
                    throw std::runtime_error("raw, together: no answer");
                char buf[16384];
                for (int i = 0; i < count; ++i) {
                    if ((waiting[i].revents & POLLIN) == 0) continue;
                    const ssize_t n = ::read(fds[i], buf, sizeof buf);
                    if (n <= 0) throw std::runtime_error("raw, together: closed");
                    got[i].append(buf, static_cast<std::size_t>(n));
                    if (whole_answer(got[i])) {
                        // poll ignores an entry with a negative descriptor and clears its revents,
                        // so a finished printer is passed over while the others keep their places.
                        waiting[i].fd = -1;
                        --left;
                    }
                }
            }
            // Gives seconds * count polls in the end, as in the spread ways, so the cost a poll
            // can be compared.
            together.polls += count;
        }
        together.cpu_seconds = thread_cpu_seconds() - cpu0;
    }

    std::printf(
        "bench_poll_floor: %d ippeveprinter instances, each polled once a second, "
        "%d s a way, on one thread\n",
        count, seconds);
    std::printf("%-18s %14s %22s\n", "way", "CPU a poll", "of one core, all of them");
    // For example, 0.032 s of CPU over 160 polls in 20 seconds is 200 us a poll and 0.16 % of a
    // core.
    for (const Way* w : {&wakes, &raw, &cups, &together})
        std::printf("%-18s %11.1f us %21.3f %%\n", w->name, w->cpu_seconds * 1e6 / w->polls,
                    w->cpu_seconds * 100 / seconds);
    for (http_t* h : http) httpClose(h);
    for (const int fd : fds) ::close(fd);
    return 0;
}
