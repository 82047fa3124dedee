// SPDX-License-Identifier: MIT
// configure.cpp - from the options to the machine's printers and adapter.
#include "host/cli/configure.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <thread>
#include <utility>

#include "host/cli/prometheus.h"
#include "host/common/quote.h"
#include "host/printers/demo.h"
#include "host/printers/device.h"
#include "host/printers/printers.h"
#include "host/printers/worker_pool.h"

namespace host::cli {

namespace {

// Printers are made side by side: a cups: queue is looked up on the server,
// and one slow lookup after another would overrun --check's deadline (a
// server that says nothing ends the lookups begun after one ran out at
// once). A few threads, not one a printer: the pool's workers already run
// beside them, and the process stays within 16 threads at start too.
constexpr std::size_t max_making_threads = 4;

std::vector<std::shared_ptr<pc::PrinterPort>> make_all(const std::vector<std::string>& specs,
                                                       std::vector<std::string>& why) {
    std::vector<std::shared_ptr<pc::PrinterPort>> made(specs.size());
    why.assign(specs.size(), {});
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        for (std::size_t i; (i = next.fetch_add(1)) < specs.size();)
            made[i] = printers::make_printer(specs[i], why[i]);
    };
    std::vector<std::thread> threads;
    const std::size_t count = std::min(specs.size(), max_making_threads);
    for (std::size_t t = 1; t < count; ++t) threads.emplace_back(work);
    work();
    for (std::thread& t : threads) t.join();
    return made;
}

// A printer holds a few descriptors at a time (a socket, its folder, the
// file a line is appended to); a site of hundreds needs more than the usual
// soft limit of 1024 leaves. Raised to the hard limit, which costs nothing.
// A sentence for stderr when even that is short, else "".
std::string make_room_for_descriptors(std::size_t printers) {
    constexpr rlim_t per_printer = 4, own = 64;
    const rlim_t wanted = own + per_printer * printers;
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return "";
    if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= wanted) return "";
    if (limit.rlim_cur < limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
    }
    if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= wanted) return "";
    return std::to_string(printers) + " printers may need " + std::to_string(wanted) +
           " open files, more than the " + std::to_string(limit.rlim_cur) +
           " this process may have (ulimit -n): some may fail to open or to answer";
}

const PrinterEntry* find_entry(const std::vector<PrinterEntry>& entries, std::string_view name) {
    for (const PrinterEntry& e : entries)
        if (e.name == name) return &e;
    return nullptr;
}

bool by_name(std::string_view lpt, const Options& options) {
    return !options.printers_file.empty() && valid_printer_name(lpt);
}

// site narrowed to the names of --only, in the site's order; a name of the
// file behind --lptN stands for that port. Names that match nothing are an
// error when strict.
bool narrow(const Options& options, const Site& ports, Site& site, bool strict,
            std::string& error) {
    if (options.only.empty()) return true;
    std::vector<std::string> wanted;
    for (const std::string& name : options.only) {
        std::string as = name;
        for (std::size_t i = 0; i < ports.size(); ++i)
            if (options.lpt[i] == name && by_name(name, options)) as = ports[i].name;
        // The ports answer to LPT1 in any case, as they do elsewhere.
        if (port_name(as)) as = "LPT" + as.substr(3);
        const bool found =
            std::any_of(site.begin(), site.end(), [&](const Monitored& m) { return m.name == as; });
        if (!found && strict) {
            error =
                "--only: no printer " + quote(name) +
                (options.printers_file.empty() ? "" : " among the ports and in the printers file");
            return false;
        }
        wanted.push_back(as);
    }
    std::erase_if(site, [&](const Monitored& m) {
        return std::find(wanted.begin(), wanted.end(), m.name) == wanted.end();
    });
    return true;
}

// The file's printers that the forms report (or, for the screen, only those
// behind a port): made, or taken from keep when their NAME and SPEC stay.
bool file_printers(const Options& options, const std::vector<PrinterEntry>& entries,
                   const Site& keep, Site& out, std::string& error) {
    std::vector<const PrinterEntry*> wanted;
    for (const PrinterEntry& e : entries) {
        const bool behind_port = std::any_of(options.lpt.begin(), options.lpt.end(),
                                             [&](const std::string& l) { return l == e.name; });
        if (!behind_port) wanted.push_back(&e);
    }
    out.clear();
    std::vector<std::string> specs;
    std::vector<std::size_t> to_make;
    for (const PrinterEntry* e : wanted) {
        Monitored m{e->name, nullptr, e->labels, e->spec};
        for (const Monitored& k : keep)
            if (k.name == e->name && k.spec == e->spec) m.printer = k.printer;
        if (!m.printer) {
            // Only what will be reported is made: --only of a site of hundreds.
            const bool reported =
                options.only.empty() ||
                std::find(options.only.begin(), options.only.end(), e->name) != options.only.end();
            if (!reported) continue;
            to_make.push_back(out.size());
            specs.push_back(e->spec);
        }
        out.push_back(std::move(m));
    }
    std::vector<std::string> why;
    const auto made = make_all(specs, why);
    for (std::size_t i = 0; i < made.size(); ++i) {
        if (!made[i]) {
            const Monitored& m = out[to_make[i]];
            error = file_line(options.printers_file, find_entry(entries, m.name)->line, why[i]);
            out.clear();
            return false;
        }
        out[to_make[i]].printer = made[i];
    }
    return true;
}

}  // namespace

LoadedFile load_printers_file(const std::string& path) {
    LoadedFile loaded;
    const auto fail = [&](std::string why) {
        loaded.error = "cannot read the printers file " + quote(path) + ": " + why;
        return loaded;
    };
    // O_NONBLOCK: a FIFO put in its place must not hold the start (or a
    // reload) until a writer comes; the fstat below refuses it anyway.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return fail(printers::errno_text(errno));
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) return fail(printers::errno_text(errno));
    if (!S_ISREG(st.st_mode)) return fail("it is not a regular file");
    if (static_cast<std::uintmax_t>(st.st_size) > max_printers_file_bytes)
        return fail("it is larger than " + std::to_string(max_printers_file_bytes >> 20) + " MiB");
    std::string text;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(printers::errno_text(errno));
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
        // It may grow while it is read.
        if (text.size() > max_printers_file_bytes)
            return fail("it is larger than " + std::to_string(max_printers_file_bytes >> 20) +
                        " MiB");
    }
    PrintersFile parsed = parse_printers_file(text, path);
    if (!parsed.error.empty()) {
        loaded.error = std::move(parsed.error);
        return loaded;
    }
    loaded.warning = password_file_warning(fd, path, parsed.printers);
    loaded.printers = std::move(parsed.printers);
    return loaded;
}

bool reload_site(const Options& options, const Site& ports, const Site& current,
                 const std::vector<PrinterEntry>& entries, Site& next, std::string& error) {
    (void)make_room_for_descriptors(ports.size() + entries.size());
    Site from_file;
    if (!file_printers(options, entries, current, from_file, error)) return false;
    Site site = ports;
    for (Monitored& m : from_file) site.push_back(std::move(m));
    if (!narrow(options, ports, site, false, error)) return false;
    next = std::move(site);
    return true;
}

bool configure(const Options& options, pc::MachineConfig& config, std::string& error,
               std::string* notice, Configured* configured) {
    config.adapter = options.adapter;
    if (options.watch && options.format == Options::Format::prometheus) {
        if (const std::string refusal = metrics_file_refusal(options.output); !refusal.empty()) {
            error = "--output: " + message_text(refusal);
            return false;
        }
    }
    std::array<std::shared_ptr<pc::PrinterPort>, 3> printers{};
    if (notice) notice->clear();
    Configured result;

    LoadedFile file;
    if (!options.printers_file.empty()) {
        file = load_printers_file(options.printers_file);
        if (!file.error.empty()) {
            error = file.error;
            return false;
        }
        result.warning = file.warning;
    }
    printers::set_network_poll_interval(options.interval);
    // Said as a warning, or with the error of a printer that could not be
    // made, which it may well explain.
    struct ShortOfDescriptors {
        std::string sentence;
        std::string& error;
        ~ShortOfDescriptors() {
            if (!sentence.empty() && !error.empty()) error += " (" + sentence + ")";
        }
    } short_of{make_room_for_descriptors(static_cast<std::size_t>(std::count_if(
                                             options.lpt.begin(), options.lpt.end(),
                                             [](const std::string& l) { return !l.empty(); })) +
                                         file.printers.size()),
               error};
    if (!short_of.sentence.empty())
        result.warning = result.warning.empty()
                             ? short_of.sentence
                             : result.warning + "\nvardelux: " + short_of.sentence;
    const bool forms = options.status || options.check || options.watch;

    // The printer layer writes sentences and quotes nothing: its messages
    // carry paths, URIs and queue names as given, escaped here.
    if (options.demo) {
        std::string why;
        if (!printers::make_demo_printers(printers, why)) {
            error = message_text(why);
            return false;
        }
    } else if (!options.lpt[0].empty()) {
        std::vector<std::string> specs;
        std::vector<const PrinterEntry*> named;
        for (std::size_t i = 0; i < options.lpt.size() && !options.lpt[i].empty(); ++i) {
            const PrinterEntry* entry = nullptr;
            if (by_name(options.lpt[i], options)) {
                entry = find_entry(file.printers, options.lpt[i]);
                if (!entry) {
                    error = "--lpt" + std::to_string(i + 1) + ": no printer " +
                            quote(options.lpt[i]) + " in the printers file " +
                            quote(options.printers_file);
                    return false;
                }
            }
            named.push_back(entry);
            specs.push_back(entry ? entry->spec : options.lpt[i]);
        }
        std::vector<std::string> why;
        const auto made = make_all(specs, why);
        for (std::size_t i = 0; i < made.size(); ++i) {
            if (!made[i]) {
                error = named[i] ? file_line(options.printers_file, named[i]->line, why[i])
                                 : "--lpt" + std::to_string(i + 1) + ": " + message_text(why[i]);
                return false;
            }
            printers[i] = made[i];
            result.ports.push_back({"LPT" + std::to_string(i + 1), made[i],
                                    named[i] ? named[i]->labels : std::vector<PrinterLabel>{},
                                    specs[i]});
        }
    } else if (!options.printers_file.empty()) {
        // The file stands in for detection: its first three behind the ports.
        // The forms report them by NAME, among the others.
        Options screen = options;
        if (!forms) {
            screen.only.clear();
            for (std::size_t i = 0; i < file.printers.size() && i < 3; ++i)
                screen.only.push_back(file.printers[i].name);
        }
        Site from_file;
        if (!file_printers(screen, file.printers, {}, from_file, error)) return false;
        for (std::size_t i = 0, port = 0; i < from_file.size() && port < 3; ++i)
            if (from_file[i].printer) printers[port++] = from_file[i].printer;
        result.site = std::move(from_file);
    } else {
        // Devices that exist but cannot be opened (no permission, in use, no
        // port behind them) are passed over, as a PC without them would be.
        printers::DetectionNotes notes;
        const auto found = printers::detect_device_printers(printers::system_device_io(), &notes);
        std::size_t count = 0;
        for (; count < found.size() && count < printers.size(); ++count) {
            found[count]->start();
            printers[count] = found[count];
            result.ports.push_back({"LPT" + std::to_string(count + 1), found[count], {}, {}});
        }
        // Then the CUPS queues, made side by side as --lpt1-3's (each is
        // looked up once more). One that cannot be made is passed over.
        if (count < printers.size() && !discover::no_cups_server()) {
            std::vector<std::string> specs;
            for (const std::string& queue : default_cups_queues(
                     discover::system_cups_source(), printers.size() - count, default_cups_wait))
                specs.push_back("cups:" + queue);
            std::vector<std::string> why;
            const auto made = make_all(specs, why);
            for (std::size_t i = 0; i < made.size(); ++i)
                if (made[i]) {
                    printers[count] = made[i];
                    result.ports.push_back(
                        {"LPT" + std::to_string(count + 1), made[i], {}, specs[i]});
                    ++count;
                }
        }
        if (count == 0 && notice) *notice = no_printer_notice(notes.denied_group);
    }
    config.printers = std::move(printers);
    if (options.demo) result.ports = site_of(config);

    if (!options.lpt[0].empty() && !options.printers_file.empty()) {
        Site from_file;
        if (forms && !file_printers(options, file.printers, {}, from_file, error)) return false;
        result.site = std::move(from_file);
    }
    Site site = result.ports;
    for (Monitored& m : result.site)
        if (m.printer) site.push_back(std::move(m));
    if (!narrow(options, result.ports, site, true, error)) return false;
    result.site = std::move(site);
    if (configured) *configured = std::move(result);
    return true;
}

std::vector<std::string> default_cups_queues(std::shared_ptr<discover::CupsSource> source,
                                             std::size_t free_ports,
                                             std::chrono::milliseconds time) {
    const discover::CupsAnswer answer = discover::cups_queues_within(std::move(source), time);
    std::vector<std::string> queues;
    const auto take = [&](const std::string& name) {
        if (queues.size() >= free_ports || !printers::valid_cups_queue_name(name)) return;
        for (const std::string& q : queues)
            if (q == name) return;
        queues.push_back(name);
    };
    // Only a default the server lists: a user's lpoptions may name one gone.
    for (const discover::CupsQueue& q : answer.queues)
        if (q.name == answer.default_queue) take(q.name);
    for (const discover::CupsQueue& q : answer.queues) take(q.name);
    return queues;
}

std::string no_printer_notice(std::string_view denied_group) {
    if (denied_group.empty())
        return "no printer found behind LPT1-3; try --discover, --lpt1 SPEC or --demo";
    const std::string group = escape_bytes(denied_group);
    return "no printer found behind LPT1-3: the printer devices need membership of group " + group +
           " (sudo usermod -aG " + group +
           " $USER, then log in again); or try --discover, --lpt1 SPEC or --demo";
}

}  // namespace host::cli
