// SPDX-License-Identifier: MIT
// Cost of watching SNMP printers: one `vardelux --watch --format prometheus`
// over a printers file of N SNMP printers, and beside it in the same stretch
// Debian's prometheus-snmp-exporter scraped once a second for each of the
// same printers with a module walking the same objects. Both ask the same
// snmpsimd agents on loopback; each printer is a community of its own, so a
// data file of its own. Reported: CPU of each process per printer (utime +
// stime of /proc/PID/stat) and its anonymous memory (RssAnon), and the
// memory per printer against a run with one printer.
#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <atomic>
#include <cerrno>
#include <optional>
#include <stdexcept>
#include <thread>

#include "bench_common.h"

namespace {

using bench::cpu_seconds;

namespace fs = std::filesystem;

constexpr int printers_per_agent = 10;  // snmpsimd answers on one thread

struct Options {
    // Run in addition to the run with one printer that main makes first. A --printers list
    // replaces both values.
    std::vector<int> counts{20, 200};
    int seconds = 30;
    int warmup = 10;
    std::string exporter = "/usr/bin/prometheus-snmp-exporter";
    std::string snmpsimd = "/usr/bin/snmpsimd";
    bool exporter_only = false;  // a build whose vardelux has no snmp:// yet
};

// An option that needs a value but stands last fails its i + 1 test and falls through to the usage
// message, with exit status 2.
Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--seconds" && i + 1 < argc)
            o.seconds = std::atoi(argv[++i]);
        else if (a == "--warmup" && i + 1 < argc)
            o.warmup = std::atoi(argv[++i]);
        else if (a == "--printers" && i + 1 < argc) {
            o.counts.clear();
            std::istringstream list(argv[++i]);
            std::string n;
            // Entries that are not positive numbers are dropped: "5,x,0,40" gives 5 and 40. If
            // none is left, the check at the end of parse stops the program.
            while (std::getline(list, n, ','))
                if (std::atoi(n.c_str()) > 0) o.counts.push_back(std::atoi(n.c_str()));
        } else if (a == "--exporter-only")
            o.exporter_only = true;
        else if (a == "--exporter" && i + 1 < argc)
            o.exporter = argv[++i];
        else {
            std::fprintf(stderr,
                         "usage: %s [--printers N,N...] [--seconds S] [--warmup S] "
                         "[--exporter PATH] [--exporter-only]\n",
                         argv[0]);
            std::exit(2);
        }
    }
    // A warm-up of 0 is allowed, but a negative one would become a huge sleep when run() casts it
    // to unsigned. The measured time must be positive because the figures are divided by it.
    if (o.counts.empty() || o.seconds <= 0 || o.warmup < 0) std::exit(2);
    return o;
}

// Binds to port 0, which the zeroed address holds, so that the kernel picks a free port, then
// reads back which one it was. The type matters because UDP and TCP ports are separate: the agents
// need a datagram port, the exporter a stream port. The socket is closed so that the child can
// bind the port itself. Returns -1 if binding fails.
int free_loopback_port(int type) {
    const int s = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = -1;
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    ::close(s);
    return port;
}

// Errors end the run by an exception, so that the agents and the exporter
// are stopped and the temporary folder removed; the message carries the end
// of the log that explains it.
[[noreturn]] void fail(const std::string& why, const fs::path& log = {}) {
    std::string text = why;
    if (!log.empty()) {
        std::ifstream in(log);
        const std::string all((std::istreambuf_iterator<char>(in)), {});
        // Keeps the last 2000 bytes: a log of 5000 is quoted from offset 3000, a shorter one in
        // full.
        text += "; the end of its log:\n" + all.substr(all.size() > 2000 ? all.size() - 2000 : 0);
    }
    throw std::runtime_error(text);
}

void write_file(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) {
        fail("cannot write " + path.string());
    }
}

// A child process, its output into log, killed and reaped with the object.
class Process {
public:
    // The constructor returns right after the fork, so the program may not be ready yet, or may
    // have failed to start; callers poll exited() and a sign of life of their own. run() starts
    // each Process before the Scraper's threads exist, so the allocations made in the child cannot
    // meet a lock held by another thread.
    Process(const std::vector<std::string>& args, const fs::path& log) {
        pid_ = ::fork();
        if (pid_ == 0) {
            // The log is opened for appending, so a later attempt with the same log adds to what
            // the earlier one wrote. The descriptor closes on exec, but the copies dup2 makes on
            // 0, 1 and 2 stay open in the new program.
            const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
            const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            ::dup2(null, STDIN_FILENO);
            ::dup2(fd, STDOUT_FILENO);
            ::dup2(fd, STDERR_FILENO);
            // execv wants writable, null-terminated pointers, so the arguments are copied and the
            // copy has to live until the call. The first argument is the program's path, as execv
            // does not search PATH. If it fails, _exit ends the child without running the parent's
            // destructors or exit handlers, and exited() soon reports it.
            std::vector<std::string> copy = args;
            std::vector<char*> argv;
            for (std::string& a : copy) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
    }
    ~Process() {
        // After a failed fork pid_ is -1, and kill with -1 would signal every process the user may
        // signal.
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        // Waits up to 50 times 100 ms, so 5 seconds, for a clean end before SIGKILL. The process
        // is not reaped until the waitpid below, so its number cannot have passed to another
        // process when the second signal is sent.
        for (int i = 0; i < 50 && !exited(); ++i) ::usleep(100000);
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    // A copy would signal and reap the same process number a second time, when it may belong to
    // another process.
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    pid_t pid() const { return pid_; }
    // WNOWAIT leaves an ended child to be reaped by the destructor, so this may be asked any
    // number of times. With WNOHANG, waitid also returns 0 while the child still runs; then si_pid
    // stays 0, which is why info is zeroed first.
    bool exited() const {
        siginfo_t info{};
        return ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
               info.si_pid != 0;
    }

private:
    pid_t pid_ = -1;
};

// ---- the printers ----------------------------------------------------------

std::string row(const std::string& oid, const std::string& tag, const std::string& value) {
    // One line of an snmprec file. The tag is the number of the ASN.1 type: 2 integer, 4 octet
    // string, 6 object identifier, 65 Counter32, with an x after it for a value in hex.
    return oid + "|" + tag + "|" + value + "\n";
}

// A network printer as its agent shows it: a network card as device 1, the
// printer as device 2 with its Host Resources rows, and the Printer MIB's
// localization, a page counter, four toners with their colorants and one
// alert.
std::string printer_data(int k) {
    const std::string hr = "1.3.6.1.2.1.25.3.";
    const std::string prt = "1.3.6.1.2.1.43.";
    // The rows are grouped by meaning here and put in order at the end. In the Host Resources
    // columns the last number is the device, so the printer's rows end in 2 and the card's in 1.
    // The page counter differs by printer: k = 3 gives 10051.
    std::string d =
        row("1.3.6.1.2.1.1.1.0", "4", "Bench printer " + std::to_string(k)) +
        row(hr + "2.1.2.1", "6", "1.3.6.1.2.1.25.3.1.4") +
        row(hr + "2.1.2.2", "6", "1.3.6.1.2.1.25.3.1.5") + row(hr + "2.1.3.1", "4", "Ethernet") +
        row(hr + "2.1.3.2", "4", "Bench LaserWriter 4200") + row(hr + "2.1.5.1", "2", "2") +
        row(hr + "2.1.5.2", "2", "2") + row(hr + "5.1.1.2", "2", "3") +
        row(hr + "5.1.2.2", "4x", "00") + row(prt + "5.1.1.2.2", "2", "1") +
        row(prt + "7.1.1.4.2.1", "2", "3") + row(prt + "10.2.1.3.2.1", "2", "7") +
        row(prt + "10.2.1.4.2.1", "65", std::to_string(10000 + 17 * k));
    static const char* const colours[] = {"black", "cyan", "magenta", "yellow"};
    // Out of the capacity of 200 given below, these are 62, 90, 30 and 7.5 percent, so yellow is
    // the one that fits the low toner alert.
    static const int levels[] = {124, 180, 60, 15};
    for (int i = 1; i <= 4; ++i) {
        // Device 2, supply i. The colorant index written for the supply is the same i under which
        // the colorant rows further down give the colour.
        const std::string s = ".2." + std::to_string(i);
        std::string name = colours[i - 1];
        // Capitals are for the description only, so "black" becomes "Black Toner Cartridge" while
        // the colorant value stays in lower case.
        name[0] = static_cast<char>(name[0] - 'a' + 'A');
        d += row(prt + "11.1.1.3" + s, "2", std::to_string(i)) +
             row(prt + "11.1.1.4" + s, "2", "3") +  // supplyThatIsConsumed
             row(prt + "11.1.1.5" + s, "2", "3") +  // toner
             row(prt + "11.1.1.6" + s, "4", name + " Toner Cartridge") +
             row(prt + "11.1.1.7" + s, "2", "13") +  // tenths of grams
             row(prt + "11.1.1.8" + s, "2", "200") +
             row(prt + "11.1.1.9" + s, "2", std::to_string(levels[i - 1]));
    }
    for (int i = 1; i <= 4; ++i)
        d += row(prt + "12.1.1.4.2." + std::to_string(i), "4", colours[i - 1]);
    d += row(prt + "18.1.1.2.2.1", "2", "4") +     // warning
         row(prt + "18.1.1.4.2.1", "2", "11") +    // markerSupplies
         row(prt + "18.1.1.7.2.1", "2", "1104") +  // markerTonerAlmostEmpty
         row(prt + "18.1.1.8.2.1", "4", "Yellow toner low");
    // snmpsimd serves the rows in the order of the file: sort by OID.
    std::vector<std::string> lines;
    std::istringstream in(d);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    // Compares the numbers of the OID and not its text. As text 43.10 would come before 43.5, and
    // a walk, which asks for the next OID again and again, needs the numeric order.
    const auto key = [](const std::string& l) {
        std::vector<long> arcs;
        std::istringstream oid(l.substr(0, l.find('|')));
        for (std::string a; std::getline(oid, a, '.');) arcs.push_back(std::atol(a.c_str()));
        return arcs;
    };
    std::sort(lines.begin(), lines.end(),
              [&](const std::string& a, const std::string& b) { return key(a) < key(b); });
    std::string sorted;
    for (const auto& l : lines) sorted += l + "\n";
    return sorted;
}

// The community of printer k; never printed.
std::string community(int k) {
    char name[32];
    // Printer 7 is "bench-007". snmpsimd picks the data file by the community, so this name is
    // also the file's, and the exporter's module and vardelux's printers file have to use the same
    // one.
    std::snprintf(name, sizeof name, "bench-%03d", k);
    return name;
}

// snmpsimd agents serving printers_per_agent printers each.
class Agents {
public:
    Agents(const fs::path& dir, int printers, const Options& o) {
        // Rounds up: 10 printers need one agent, 11 need two, 200 need twenty.
        const int agents = (printers + printers_per_agent - 1) / printers_per_agent;
        std::vector<std::string> identity;
        std::optional<passwd> nobody;
        if (::geteuid() == 0) {  // snmpsimd will not serve as root
            if (const passwd* p = ::getpwnam("nobody")) {
                // getpwnam returns a pointer into storage that a later call may overwrite, so the
                // entry is copied for the chown calls in the loop. Of the copy only the numeric
                // ids are used there.
                nobody = *p;
                const group* g = ::getgrgid(p->pw_gid);
                identity = {"--process-user=nobody",
                            std::string("--process-group=") + (g ? g->gr_name : "nogroup")};
            }
        }
        ::chmod(dir.c_str(), 0755);
        for (int a = 0; a < agents; ++a) {
            // Each agent gets a folder of its own, so it serves just its own printers and builds
            // its own index. The modes are set with chmod, whatever the umask is, so that an agent
            // running as nobody can reach and read the data.
            const fs::path home = dir / ("agent" + std::to_string(a));
            fs::create_directories(home / "data");
            fs::create_directories(home / "cache");
            ::chmod(home.c_str(), 0755);
            ::chmod((home / "data").c_str(), 0755);
            // The agent writes its index into the cache folder after it has given up root, so
            // nobody has to own it. The data folder needs no such change, as it is read there.
            if (nobody && ::chown((home / "cache").c_str(), nobody->pw_uid, nobody->pw_gid) != 0) {
                fail("cannot hand " + (home / "cache").string() + " to nobody");
            }
            // Every agent has this extra community, by which start() can tell that it serves
            // without knowing which printers it holds.
            write_file(home / "data/bench-probe.snmprec", row("1.3.6.1.2.1.1.1.0", "4", "probe"));
            ::chmod((home / "data/bench-probe.snmprec").c_str(), 0644);
            // With 25 printers, agent 1 takes 10 to 19 and agent 2 takes 20 to 24. port_of relies
            // on the same division.
            for (int k = a * printers_per_agent;
                 k < std::min(printers, (a + 1) * printers_per_agent); ++k) {
                const fs::path file = home / "data" / (community(k) + ".snmprec");
                write_file(file, printer_data(k));
                ::chmod(file.c_str(), 0644);
            }
            // Agents are started one after the other, so the place in ports_ is the agent's
            // number.
            ports_.push_back(start(o, home, identity));
        }
        // The first request of a data file builds its index; let that happen
        // before anything is measured.
        for (int k = 0; k < printers; ++k)
            if (!answers(port_of(k), community(k)))
                fail("snmpsimd does not answer for printer " + std::to_string(k),
                     dir / ("agent" + std::to_string(k / printers_per_agent)) / "log");
    }

    // Printer 23 is served by agent 2. k must be below the number of printers given to the
    // constructor, as the index is not checked.
    int port_of(int k) const { return ports_[static_cast<std::size_t>(k / printers_per_agent)]; }
    std::size_t count() const { return agents_.size(); }

private:
    // Returns the port once the agent has answered on it; only then does the agent join agents_.
    // An attempt that fails is stopped by its unique_ptr before the next port is tried.
    int start(const Options& o, const fs::path& home, const std::vector<std::string>& identity) {
        // A port free when picked may be taken before the agent binds it;
        // then the agent exits and another is tried.
        for (int attempt = 0; attempt < 3; ++attempt) {
            const int port = free_loopback_port(SOCK_DGRAM);
            std::vector<std::string> argv{
                o.snmpsimd, "--data-dir=" + (home / "data").string(),
                "--cache-dir=" + (home / "cache").string(),
                "--agent-udpv4-endpoint=127.0.0.1:" + std::to_string(port),
                "--logging-method=stderr"};
            argv.insert(argv.end(), identity.begin(), identity.end());
            auto agent = std::make_unique<Process>(argv, home / "log");
            const auto t0 = bench::Clock::now();
            // Needs no sleep of its own, since an unanswered probe already waits inside answers().
            // The 30 seconds are looked at between probes, so the last one may run past them.
            while (!agent->exited() && bench::ms_since(t0) < 30000) {
                if (answers(port, "bench-probe")) {
                    agents_.push_back(std::move(agent));
                    return port;
                }
            }
        }
        fail("snmpsimd did not start", home / "log");
    }

    // (Short lengths only, which is all this needs.)
    static std::string tlv(int tag, const std::string& content) {
        // Type, length, content, as BER encodes a value: tlv(0x02, "\x01") is the bytes 02 01 01.
        // A length of 128 or more would need a longer form, as the top bit of this byte marks it;
        // the probe's whole message is 45 bytes.
        return std::string(1, static_cast<char>(tag)) + static_cast<char>(content.size()) + content;
    }

    // An SNMPv2c GET of sysDescr.0; with an unknown community the agent is
    // silent, so any answer to the probe's means it serves.
    static bool answers(int port, const std::string& community) {
        // A zero byte would end a string literal when it is turned into a std::string, so it is
        // made by count and joined on.
        const std::string zero(1, '\0');
        // The OID 1.3.6.1.2.1.1.1.0. BER packs its first two numbers into one byte, 1 * 40 + 3 =
        // 43, which is 0x2b.
        const std::string sys_descr = "\x2b\x06\x01\x02\x01\x01\x01" + zero;
        const std::string bindings = tlv(0x30, tlv(0x30, tlv(0x06, sys_descr) + tlv(0x05, "")));
        // 0xa0 marks a GetRequest; the three integers are the request id, the error status and the
        // error index, the last two zero in a request. In the message below, version 1 stands for
        // SNMPv2c.
        const std::string pdu =
            tlv(0xa0, tlv(0x02, "\x2a") + tlv(0x02, zero) + tlv(0x02, zero) + bindings);
        const std::string message = tlv(0x30, tlv(0x02, "\x01") + tlv(0x04, community) + pdu);
        const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bool ok = false;
        // A datagram sent before the agent has bound its port is lost, so the request is sent
        // again after each 250 ms of silence, 20 times at the most: about 5 seconds. A send that
        // fails ends the attempts at once.
        for (int attempt = 0; attempt < 20 && !ok; ++attempt) {
            if (::sendto(s, message.data(), message.size(), 0, reinterpret_cast<sockaddr*>(&a),
                         sizeof a) != static_cast<ssize_t>(message.size()))
                break;
            pollfd p{s, POLLIN, 0};
            char reply[512];
            ok = ::poll(&p, 1, 250) > 0 && ::recv(s, reply, sizeof reply, 0) > 0;
        }
        ::close(s);
        return ok;
    }

    std::vector<int> ports_;
    // Filled as each agent answers. If the constructor throws half way, this member is still
    // destroyed, which stops the agents already started.
    std::vector<std::unique_ptr<Process>> agents_;
};

// ---- the exporter ----------------------------------------------------------

// The module of printer k: the same objects vardelux reads, walked by
// GETBULK, with the printer's community.
std::string exporter_module(int k) {
    // One metric of the module: its column's OID, its type in the exporter's terms and the labels
    // made from the rest of the OID. The labels must match that rest in number and order: for
    // 1.3.6.1.2.1.43.11.1.1.9.2.3 the level gets hrDeviceIndex 2 and prtMarkerSuppliesIndex 3.
    struct Metric {
        const char* name;
        const char* oid;
        const char* type;
        std::vector<const char*> indexes;
    };
    static const std::vector<Metric> metrics = {
        {"hrDeviceDescr", "1.3.6.1.2.1.25.3.2.1.3", "DisplayString", {"hrDeviceIndex"}},
        {"hrDeviceStatus", "1.3.6.1.2.1.25.3.2.1.5", "gauge", {"hrDeviceIndex"}},
        {"hrPrinterStatus", "1.3.6.1.2.1.25.3.5.1.1", "gauge", {"hrDeviceIndex"}},
        {"hrPrinterDetectedErrorState", "1.3.6.1.2.1.25.3.5.1.2", "OctetString", {"hrDeviceIndex"}},
        {"prtGeneralCurrentLocalization", "1.3.6.1.2.1.43.5.1.1.2", "gauge", {"hrDeviceIndex"}},
        {"prtLocalizationCharacterSet",
         "1.3.6.1.2.1.43.7.1.1.4",
         "gauge",
         {"hrDeviceIndex", "prtLocalizationIndex"}},
        {"prtMarkerCounterUnit",
         "1.3.6.1.2.1.43.10.2.1.3",
         "gauge",
         {"hrDeviceIndex", "prtMarkerIndex"}},
        {"prtMarkerLifeCount",
         "1.3.6.1.2.1.43.10.2.1.4",
         "counter",
         {"hrDeviceIndex", "prtMarkerIndex"}},
        {"prtMarkerSuppliesColorantIndex",
         "1.3.6.1.2.1.43.11.1.1.3",
         "gauge",
         {"hrDeviceIndex", "prtMarkerSuppliesIndex"}},
        {"prtMarkerSuppliesClass",
         "1.3.6.1.2.1.43.11.1.1.4",
         "gauge",
         {"hrDeviceIndex", "prtMarkerSuppliesIndex"}},
        {"prtMarkerSuppliesType",
         "1.3.6.1.2.1.43.11.1.1.5",
         "gauge",
         {"hrDeviceIndex", "prtMarkerSuppliesIndex"}},
        {"prtMarkerSuppliesDescription",
         "1.3.6.1.2.1.43.11.1.1.6",
         "DisplayString",
         {"hrDeviceIndex", "prtMarkerSuppliesIndex"}},
        {"prtMarkerSuppliesSupplyUnit",
         "1.3.6.1.2.1.43.11.1.1.7",
         "gauge",
         {"hrDeviceIndex", "prtMarkerSuppliesIndex"}},
        {"prtMarkerSuppliesMaxCapacity",
         "1.3.6.1.2.1.43.11.1.1.8",
         "gauge",
         {"hrDeviceIndex", "prtMarkerSuppliesIndex"}},
        {"prtMarkerSuppliesLevel",
         "1.3.6.1.2.1.43.11.1.1.9",
         "gauge",
         {"hrDeviceIndex", "prtMarkerSuppliesIndex"}},
        {"prtMarkerColorantValue",
         "1.3.6.1.2.1.43.12.1.1.4",
         "DisplayString",
         {"hrDeviceIndex", "prtMarkerColorantIndex"}},
        {"prtAlertSeverityLevel",
         "1.3.6.1.2.1.43.18.1.1.2",
         "gauge",
         {"hrDeviceIndex", "prtAlertIndex"}},
        {"prtAlertCode", "1.3.6.1.2.1.43.18.1.1.7", "gauge", {"hrDeviceIndex", "prtAlertIndex"}},
        {"prtAlertDescription",
         "1.3.6.1.2.1.43.18.1.1.8",
         "DisplayString",
         {"hrDeviceIndex", "prtAlertIndex"}},
    };
    // Walked by table, as a generated module does: a GETBULK brings the
    // columns of a table together.
    static const char* const walks[] = {
        "1.3.6.1.2.1.25.3.2.1",     // hrDeviceEntry
        "1.3.6.1.2.1.25.3.5.1",     // hrPrinterEntry
        "1.3.6.1.2.1.43.5.1.1.2",   // prtGeneralCurrentLocalization
        "1.3.6.1.2.1.43.7.1.1.4",   // prtLocalizationCharacterSet
        "1.3.6.1.2.1.43.10.2.1",    // prtMarkerEntry
        "1.3.6.1.2.1.43.11.1.1",    // prtMarkerSuppliesEntry
        "1.3.6.1.2.1.43.12.1.1.4",  // prtMarkerColorantValue
        "1.3.6.1.2.1.43.18.1.1",    // prtAlertEntry
    };
    // The text is YAML put together by hand, so the spaces in these strings are its structure. The
    // module's name has to match the one the Scraper asks for in its URL.
    std::string m = "printer_" + std::to_string(k) + ":\n  walk:\n";
    for (const char* walk : walks) m += std::string("  - ") + walk + "\n";
    m += "  metrics:\n";
    // A metric gets values only if a walk above covers its OID, so a new entry may need a new walk
    // as well.
    for (const auto& metric : metrics) {
        m += std::string("  - name: ") + metric.name + "\n    oid: " + metric.oid +
             "\n    type: " + metric.type + "\n    help: " + metric.name + "\n    indexes:\n";
        for (const char* index : metric.indexes)
            m += std::string("    - labelname: ") + index + "\n      type: gauge\n";
    }
    m += "  version: 2\n  max_repetitions: 25\n  retries: 3\n  timeout: 5s\n";
    // A scrape's target names just the agent's address, which many printers share; it is the
    // community in the module that selects the printer.
    m += "  auth:\n    community: " + community(k) + "\n";
    return m;
}

// One HTTP GET over loopback; the status line and the body, or "" when it
// fails or takes longer than timeout_ms.
std::string http_get(int port, const std::string& target, int timeout_ms) {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Splits the milliseconds into seconds and microseconds: 1500 becomes 1 and 500000.
    timeval tv{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
    ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string reply;
    if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        // HTTP/1.0 with the connection closed after the reply lets the end of the stream mark the
        // end of the body, so no length or chunks have to be read.
        const std::string request =
            "GET " + target + " HTTP/1.0\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
        // MSG_NOSIGNAL turns a connection closed by the exporter into an error here instead of a
        // SIGPIPE, which would end the whole benchmark and leave its children running.
        if (::send(s, request.data(), request.size(), MSG_NOSIGNAL) ==
            static_cast<ssize_t>(request.size())) {
            char buf[16384];
            for (;;) {
                const ssize_t n = ::recv(s, buf, sizeof buf, 0);
                if (n > 0) {
                    reply.append(buf, static_cast<std::size_t>(n));
                    continue;
                }
                // 0 is the normal end. On an error or a timeout the part already received is
                // dropped, so that a caller does not take half a body for an answer.
                if (n < 0) reply.clear();
                break;
            }
        }
    }
    ::close(s);
    return reply;
}

class Exporter {
public:
    Exporter(const fs::path& dir, int printers, const Options& o) {
        // 0.21's snmp.yml is the map of modules itself, each with its auth.
        std::string config;
        // All modules go into one file, as a single exporter serves all the printers. The file
        // holds the communities, hence its narrow mode below.
        for (int k = 0; k < printers; ++k) config += exporter_module(k);
        const fs::path file = dir / "snmp.yml";
        write_file(file, config);
        ::chmod(file.c_str(), 0600);
        // A new port for each attempt, since the one picked may be taken before the exporter binds
        // it. Assigning process_ stops the exporter of the attempt before.
        for (int attempt = 0; attempt < 3; ++attempt) {
            port_ = free_loopback_port(SOCK_STREAM);
            process_ = std::make_unique<Process>(
                std::vector<std::string>{o.exporter, "--config.file=" + file.string(),
                                         "--web.listen-address=127.0.0.1:" + std::to_string(port_),
                                         "--log.level=error"},
                dir / "exporter.log");
            const auto t0 = bench::Clock::now();
            while (!process_->exited() && bench::ms_since(t0) < 20000) {
                // Any HTTP status line will do: it shows that the configuration was read and the
                // port is served, before a printer is asked for anything.
                if (http_get(port_, "/", 1000).rfind("HTTP/1.", 0) == 0) return;
                ::usleep(50000);
            }
        }
        fail("prometheus-snmp-exporter did not start", dir / "exporter.log");
    }
    pid_t pid() const { return process_->pid(); }
    int port() const { return port_; }

private:
    int port_ = 0;
    std::unique_ptr<Process> process_;
};

// Scrapes every printer through the exporter once a second, as Prometheus
// would with a 1 s interval: printer k at k/N into each second, by a few
// threads, until stopped. A scrape counts as good when its body holds the
// supply levels.
class Scraper {
public:
    // The threads keep references to the exporter and the agents, and a pointer to this object, so
    // both must outlive the Scraper. run() declares it after them, so it is destroyed first.
    Scraper(const Exporter& exporter, const Agents& agents, int printers) {
        const int threads = std::min(printers, 100);  // a slow answer delays few others
        start_ = bench::Clock::now();
        for (int t = 0; t < threads; ++t)
            threads_.emplace_back([this, t, threads, printers, &exporter, &agents] {
                for (long second = 0; !stop_; ++second)
                    for (int k = t; k < printers && !stop_; k += threads) {
                        // Counted from start_, so a slow scrape does not shift the later ones.
                        const auto due = start_ + std::chrono::seconds(second) +
                                         std::chrono::microseconds(1'000'000L * k / printers);
                        std::this_thread::sleep_until(due);
                        // A scrape more than a second behind is left out, not made up for: one due
                        // at 12.3 s and reached at 13.5 s counts as late. Thus a thread that fell
                        // behind catches up without sending a burst of requests.
                        if (bench::Clock::now() - due > std::chrono::seconds(1)) {
                            ++late_;  // the previous scrapes ran over
                            continue;
                        }
                        const std::string body =
                            http_get(exporter.port(),
                                     "/snmp?target=127.0.0.1:" + std::to_string(agents.port_of(k)) +
                                         "&module=printer_" + std::to_string(k),
                                     10000);
                        // A reply with status 200 may still lack the printer's values, so a sample
                        // is looked for too. The newline before the name and the brace after it
                        // keep the HELP and TYPE lines from matching.
                        if (body.rfind("HTTP/1.0 200", 0) == 0 &&
                            body.find("\nprtMarkerSuppliesLevel{") != std::string::npos)
                            ++good_;
                        else
                            ++bad_;
                    }
            });
    }
    ~Scraper() {
        // A thread that is asleep still makes the scrape it waits for before it sees the flag, so
        // the join can take as long as that scrape. The exporter and the agents are still running
        // at this point.
        stop_ = true;
        for (auto& t : threads_) t.join();
    }
    // The three counts run from the start, warm-up included; run() takes the difference of two
    // readings.
    long good() const { return good_; }
    long bad() const { return bad_; }
    long late() const { return late_; }

private:
    bench::Clock::time_point start_;
    std::atomic<bool> stop_{false};
    // Raised by the scraping threads while run() reads them, hence atomic.
    std::atomic<long> good_{0}, bad_{0}, late_{0};
    std::vector<std::thread> threads_;
};

// ---- vardelux --------------------------------------------------------------

std::unique_ptr<Process> start_vardelux(const fs::path& dir, const Agents& agents, int printers,
                                        const fs::path& metrics) {
    std::string list;
    for (int k = 0; k < printers; ++k)
        list += "printer" + std::to_string(k) + " snmp://" + community(k) +
                "@127.0.0.1:" + std::to_string(agents.port_of(k)) + "\n";
    const fs::path file = dir / "printers";
    write_file(file, list);
    ::chmod(file.c_str(), 0600);
    auto p = std::make_unique<Process>(
        std::vector<std::string>{VARDELUX_BINARY, "--watch", "--format", "prometheus", "--output",
                                 metrics.string(), "--printers", file.string()},
        dir / "vardelux.log");
    const auto t0 = bench::Clock::now();
    std::error_code ec;
    // On an error, such as a file not yet there, file_size returns the largest value and not 0, so
    // ec is tested as well. The loop ends when the file exists and has content, and gives up after
    // 20 seconds or when the process has ended.
    while (fs::file_size(metrics, ec) == 0 || ec) {
        if (p->exited() || bench::ms_since(t0) > 20000)
            fail("vardelux --watch wrote no metrics", dir / "vardelux.log");
        ::usleep(50000);
    }
    return p;
}

// How many printers the metrics file shows supply levels of, counted by the
// port label (the printer's NAME; the printer label is the SPEC without the
// community, the same for every printer of an agent).
int printers_with_supplies(const fs::path& metrics) {
    // When vardelux was not run the file does not exist; the stream then gives no lines and the
    // result is 0.
    std::ifstream in(metrics);
    std::vector<std::string> seen;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("vardelux_printer_supply_level_percent{", 0) != 0) continue;
        const auto at = line.find("port=\"");
        if (at == std::string::npos) continue;
        const auto end = line.find('"', at + 6);
        // The 6 is the length of port=" and leaves just the name between the quotes.
        seen.push_back(line.substr(at + 6, end - at - 6));
    }
    // unique drops only equal neighbours, so the names are sorted first. A printer with four
    // supplies appears four times in seen and counts once.
    std::sort(seen.begin(), seen.end());
    return static_cast<int>(std::unique(seen.begin(), seen.end()) - seen.begin());
}

// One process's result over a run. Both values stay 0 for vardelux in a run with --exporter-only.
struct Figures {
    double cpu_percent = 0;  // of one core, the whole process
    double rss_anon_kib = 0;
};

struct Run {
    int printers = 0;
    Figures vardelux, exporter;
    long scrapes_good = 0, scrapes_bad = 0, scrapes_late = 0;
    int vardelux_supplies = 0;
    double seconds = 0;
    std::size_t agents = 0;
};

Run run(const Options& o, int printers) {
    // The order of the declarations in this function is the order of the shutdown reversed: the
    // Scraper stops first, then vardelux, the exporter and the agents, and last the folder that
    // holds their files goes. The same happens when one of the steps throws.
    bench::TempDir dir;
    Run r;
    r.printers = printers;
    Agents agents(dir.path(), printers, o);
    r.agents = agents.count();
    Exporter exporter(dir.path(), printers, o);
    const fs::path metrics = dir.path() / "vardelux.prom";
    std::unique_ptr<Process> vardelux;
    if (!o.exporter_only) vardelux = start_vardelux(dir.path(), agents, printers, metrics);
    const auto vardelux_cpu = [&] { return vardelux ? cpu_seconds(vardelux->pid()) : 0.0; };
    const auto vardelux_anon = [&] {
        return vardelux ? bench::proc_field(vardelux->pid(), "status", "RssAnon") : 0L;
    };
    // Scraping starts before the warm-up, so the exporter is already at its steady load when the
    // first readings are taken.
    Scraper scraper(exporter, agents, printers);

    ::sleep(static_cast<unsigned>(o.warmup));
    // The readings at the start of the measured stretch. What the processes used for starting and
    // warming up is in these and is subtracted at the end.
    const long good0 = scraper.good(), bad0 = scraper.bad(), late0 = scraper.late();
    const double v0 = vardelux_cpu(), e0 = cpu_seconds(exporter.pid());
    const auto t0 = bench::Clock::now();
    std::vector<double> v_anon, e_anon;
    // Two samples a second, so about 60 in 30 seconds. Both processes are sampled in the same pass
    // and so under the same load on the machine.
    while (bench::ms_since(t0) < o.seconds * 1000.0) {
        ::usleep(500000);
        v_anon.push_back(static_cast<double>(vardelux_anon()));
        e_anon.push_back(
            static_cast<double>(bench::proc_field(exporter.pid(), "status", "RssAnon")));
    }
    // The last sleep ends after the asked time, so the rates are divided by the time that really
    // passed. For example, 1.5 s of CPU in 30 s is 5 percent of a core.
    r.seconds = bench::ms_since(t0) / 1000.0;
    r.vardelux.cpu_percent = 100.0 * (vardelux_cpu() - v0) / r.seconds;
    r.exporter.cpu_percent = 100.0 * (cpu_seconds(exporter.pid()) - e0) / r.seconds;
    // The median of the samples: the exporter's garbage collector makes its
    // heap rise and fall from second to second.
    r.vardelux.rss_anon_kib = bench::percentile(v_anon, 50);
    r.exporter.rss_anon_kib = bench::percentile(e_anon, 50);
    r.scrapes_good = scraper.good() - good0;
    r.scrapes_bad = scraper.bad() - bad0;
    r.scrapes_late = scraper.late() - late0;
    // Looks at what the metrics file holds at the end of the run, so that a low CPU figure can be
    // checked against the number of printers really read.
    r.vardelux_supplies = printers_with_supplies(metrics);
    if (vardelux && vardelux->exited()) std::fprintf(stderr, "vardelux ended during the run\n");
    return r;
}

// The first number in the file is the average over one minute. It is printed before and after the
// runs to show whether other work disturbed them; -1 means the file could not be opened.
double load_average() {
    double l = -1;
    std::ifstream("/proc/loadavg") >> l;
    return l;
}

}  // namespace

int main(int argc, char** argv) {
    const Options o = parse(argc, argv);
    // Checked before anything is started, so a missing program gives a plain message and not a
    // failed child and a wait.
    for (const char* program : {o.exporter.c_str(), o.snmpsimd.c_str()})
        if (::access(program, X_OK) != 0) {
            std::fprintf(stderr, "%s is not installed (scripts/deps.sh installs it)\n", program);
            return 1;
        }
    std::printf(
        "SNMP printers: vardelux --watch --format prometheus and prometheus-snmp-exporter\n"
        "scraped once a second per printer, side by side; %d s warm-up, %d s measured\n",
        o.warmup, o.seconds);
    std::printf("load average before: %.2f\n", load_average());

    // One printer first: the base the memory per printer is counted from.
    std::vector<Run> runs;
    // An exception has to be caught here for the objects in run() to be destroyed and their
    // processes stopped for certain; an uncaught one may end the program without unwinding. No
    // table is printed then, even if earlier runs succeeded.
    try {
        runs.push_back(run(o, 1));
        // A count of 1 in the list is passed over, since that run has just been made.
        for (int n : o.counts)
            if (n > 1) runs.push_back(run(o, n));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_snmp: %s\n", e.what());
        return 1;
    }
    // The reference stays valid because runs does not grow after this point.
    const Run& base = runs.front();

    std::printf("\n%9s %7s | %-43s | %-43s | %s\n", "printers", "agents",
                "vardelux: CPU %core, /printer, RssAnon, /printer",
                "exporter: CPU %core, /printer, RssAnon, /printer", "CPU ratio");
    for (const Run& r : runs) {
        // Takes off the memory of the run with one printer, and with it the process's fixed cost,
        // then divides by the printers added. 50000 KiB with 200 printers against 10200 with one
        // gives 39800 / 199 = 200 KiB. The base run itself shows 0.
        const auto per_printer_kib = [&](double anon, double base_anon) {
            return r.printers > 1 ? (anon - base_anon) / (r.printers - 1) : 0.0;
        };
        std::printf(
            "%9d %7zu | %6.2f %7.4f %7.2f MiB %8.2f KiB | %6.2f %7.4f %7.2f MiB %8.2f KiB "
            "| %.3f\n",
            r.printers, r.agents, r.vardelux.cpu_percent, r.vardelux.cpu_percent / r.printers,
            r.vardelux.rss_anon_kib / 1024.0,
            per_printer_kib(r.vardelux.rss_anon_kib, base.vardelux.rss_anon_kib),
            r.exporter.cpu_percent, r.exporter.cpu_percent / r.printers,
            r.exporter.rss_anon_kib / 1024.0,
            per_printer_kib(r.exporter.rss_anon_kib, base.exporter.rss_anon_kib),
            r.exporter.cpu_percent > 0 ? r.vardelux.cpu_percent / r.exporter.cpu_percent : 0.0);
    }
    std::printf("\n");
    // With each printer scraped once a second the rate should be near 1.00. A lower one means that
    // scrapes failed or were skipped, so the exporter did less work than the CPU comparison
    // assumes.
    for (const Run& r : runs)
        std::printf(
            "%d printers over %.1f s: exporter scrapes good %ld, failed %ld, skipped as "
            "late %ld (%.2f/printer/s); vardelux's metrics show supplies of %d printers\n",
            r.printers, r.seconds, r.scrapes_good, r.scrapes_bad, r.scrapes_late,
            static_cast<double>(r.scrapes_good) / r.seconds / r.printers, r.vardelux_supplies);
    std::printf("load average after: %.2f\n", load_average());
    return 0;
}
