// SPDX-License-Identifier: MIT
// printers_text.cpp - what the three sources answered, made into printers
// file lines: unique names, the URIs of network printers, comments, and the
// text and JSON forms.
//
// Everything here but the device paths comes from outside (a CUPS server,
// any host on the network): none of it may add a line to the file, so
// comments have their control bytes escaped and fields are quoted.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <map>
#include <set>

#include "host/common/json.h"
#include "host/common/quote.h"
#include "host/common/utf8.h"
#include "host/discover/discover.h"
#include "host/printers/printers.h"

namespace host::discover {

namespace {

// Counted in bytes. printer_name_from adds one byte a turn and stops here; unique_names shortens
// the base so that a suffix still fits.
constexpr std::size_t max_name = 64;

// ASCII ranges spelled out, so the locale has no say. A character accepted here is kept by
// printer_name_from and goes unquoted through file_field; widening the set changes both, and the
// interface names plain_address takes.
bool name_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-';
}

// The cast to unsigned char is needed because tolower is undefined for negative values, which
// bytes above 127 are where char is signed.
std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool valid_utf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        // A length of 0 marks a byte that starts no valid sequence. It has to end the loop here,
        // since i would not move on.
        const std::size_t n = utf8_sequence_length(s, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string hex_byte(unsigned char b) {
    static constexpr char digits[] = "0123456789ABCDEF";
    // The braces build a string of two characters, high half first: 0x2F gives "2F".
    return {digits[b >> 4], digits[b & 15]};
}

// A comment line's text: one line, whatever the text held.
std::string comment(std::string_view text) { return "# " + escape_bytes(text) + "\n"; }

bool plain_host_name(std::string_view name) {
    if (name.empty() || name.size() > 253) return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '-' || c == '.';
    });
}

// A colon is enough to tell the families apart, as dotted IPv4 has none. It also holds with an
// interface name attached.
bool ipv6(std::string_view address) { return address.find(':') != std::string_view::npos; }

// An address fit for a URI: digits, dots, hex and colons, an interface name
// after % (given as %25).
bool plain_address(std::string_view address) {
    // Without a % this is npos, and substr then takes the whole address as ip.
    const std::size_t zone = address.find('%');
    const std::string_view ip = address.substr(0, zone);
    if (ip.empty()) return false;
    // This checks characters and does not parse the address: it keeps out what would end or split
    // the URI's host part, such as / or @.
    if (!std::all_of(ip.begin(), ip.end(), [](char c) {
            return std::isxdigit(static_cast<unsigned char>(c)) || c == '.' || c == ':';
        }))
        return false;
    if (zone == std::string_view::npos) return true;
    const std::string_view name = address.substr(zone + 1);
    // Linux interface names have at most 15 characters.
    return !name.empty() && name.size() < 16 && std::all_of(name.begin(), name.end(), name_char);
}

// The path of a URI: rp without its leading slashes, every byte outside
// the unreserved and sub-delimiter characters percent-encoded.
std::string uri_path(std::string_view rp) {
    while (!rp.empty() && rp.front() == '/') rp.remove_prefix(1);
    // The result has exactly one leading slash, even for an empty rp. "ipp/a b" gives
    // "/ipp/a%20b". ? and # are encoded, so rp cannot begin a query or fragment; % is encoded too,
    // so an rp already holding "%20" comes out with "%2520".
    std::string out = "/";
    for (const char c : rp) {
        const auto u = static_cast<unsigned char>(c);
        if (std::isalnum(u) ||
            std::string_view("-._~!$&'()*+,;=:@/").find(c) != std::string_view::npos)
            out += c;
        else
            out += "%" + hex_byte(u);
    }
    return out;
}

// What service_uri returns. by_name tells assemble whether the comment has to say why the address
// was used.
struct ServiceUri {
    std::string uri;  // empty when neither name nor address is fit for one
    bool by_name = false;
};

// The URI of an announced printer: by its host name when this machine
// resolves it, else by its address.
ServiceUri service_uri(const NetworkService& s) {
    if (s.port <= 0 || s.port > 65535) return {};
    std::string host;
    std::string name = s.host_name;
    // A fully qualified name may end in the root's dot: "printer.local." goes into the URI as
    // "printer.local".
    if (!name.empty() && name.back() == '.') name.pop_back();
    const bool by_name = s.host_resolves && plain_host_name(name);
    if (by_name) {
        host = name;
    } else if (plain_address(s.address)) {
        host = s.address;
        // In a URI % starts an escape, so the one before the interface name is written as %25, and
        // the brackets keep the address's colons apart from the port's: fe80::1%eth0 becomes
        // [fe80::1%25eth0].
        if (const std::size_t zone = host.find('%'); zone != std::string::npos)
            host.replace(zone, 1, "%25");
        if (ipv6(s.address)) host = "[" + host + "]";
    } else {
        // The empty uri makes assemble warn and leave this announcement out.
        return {};
    }
    return {std::string(s.secure ? "ipps://" : "ipp://") + host + ":" + std::to_string(s.port) +
                uri_path(s.resource),
            by_name};
}

// Of the announcements of one printer: IPPS over IPP, then one whose URI
// holds its name, then IPv4.
bool better(const NetworkService& a, const NetworkService& b) {
    // Each test decides only when the two differ, so an IPPS announcement known by address beats
    // an IPP one whose name resolves. On a full tie the answer is false both ways, and assemble
    // keeps the one it saw first.
    if (a.secure != b.secure) return a.secure;
    if (a.host_resolves != b.host_resolves) return a.host_resolves;
    return !ipv6(a.address) && ipv6(b.address);
}

std::string utc_text(std::chrono::system_clock::time_point when, const char* format) {
    const std::time_t t = std::chrono::system_clock::to_time_t(when);
    std::tm tm{};
    ::gmtime_r(&t, &tm);
    char text[64];
    // strftime returns 0 when the text does not fit, and the buffer's contents are then
    // unspecified, so it must not be read.
    return std::strftime(text, sizeof text, format, &tm) ? text : "";
}

const char* origin_text(Origin origin) {
    switch (origin) {
    case Origin::device: return "device";
    case Origin::cups: return "cups";
    case Origin::network: return "dns-sd";
    }
    return "";
}

}  // namespace

// Makes any text a name of 1 to 64 bytes, all of them accepted by name_char. "Büro 2" becomes
// "B-ro-2": the two bytes of ü give one dash, the space another. A byte that is not valid UTF-8
// has length 0, raised to 1 so that the loop moves on, and becomes a dash as well.
std::string printer_name_from(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size() && out.size() < max_name;) {
        // A character is one -, whatever its length in bytes.
        const std::size_t n = std::max<std::size_t>(utf8_sequence_length(text, i), 1);
        out += n == 1 && name_char(text[i]) ? text[i] : '-';
        i += n;
    }
    return out.empty() ? "printer" : out;
}

// Returns one name for each wish in the same order, which assemble relies on to match them by
// index. Names are compared without regard to case but keep their own: "Office", "office" and
// "LPT1" give "Office", "office-2" and "LPT1-2". The earlier wish keeps the plain name.
std::vector<std::string> unique_names(const std::vector<std::string>& wishes) {
    // The ports' own names are taken from the start.
    std::set<std::string> taken{"lpt1", "lpt2", "lpt3"};
    std::vector<std::string> names;
    for (const auto& wish : wishes) {
        const std::string base = printer_name_from(wish);
        std::string name = base;
        for (int n = 2; taken.count(lower(name)); ++n) {
            const std::string suffix = "-" + std::to_string(n);
            // Built from base each time, so a second clash gives "-3" and not "-2-3". A base of 64
            // bytes is cut to 62 to make room for "-2".
            name = base.substr(0, max_name - suffix.size()) + suffix;
        }
        taken.insert(lower(name));
        names.push_back(std::move(name));
    }
    return names;
}

// Plain text is returned as it is; other text is put in double quotes with a backslash before each
// quote and backslash. An empty text becomes "", so the field keeps its place on the line. A URI
// with a bracketed IPv6 address is quoted, since [ is not in the plain set.
std::string file_field(std::string_view text) {
    const bool plain = !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return name_char(c) || std::string_view("~:/@%+,").find(c) != std::string_view::npos;
    });
    if (plain) return std::string(text);
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// Every printer pushed to result.printers has its wish pushed to wishes in the same turn, and
// names are given only at the end, by index. Adding one without the other would shift all later
// names. Devices come first, then queues, then network printers, so a clash leaves the plain name
// to the earlier source.
Result assemble(const std::vector<Device>& devices, const CupsAnswer& cups,
                const NetworkAnswer& network) {
    Result result;
    std::vector<std::string> wishes;

    for (const Device& d : devices) {
        Found f;
        f.origin = Origin::device;
        f.spec = d.path;
        if (!d.problem.empty()) f.comments.push_back(d.path + " " + d.problem);
        // /dev/lp0 -> lp0, /dev/usb/lp0 -> usb-lp0
        std::string_view rest = d.path;
        if (rest.substr(0, 5) == "/dev/") rest.remove_prefix(5);
        std::string wish(rest);
        std::replace(wish.begin(), wish.end(), '/', '-');
        wishes.push_back(wish);
        result.printers.push_back(std::move(f));
    }

    if (!cups.error.empty()) result.warnings.push_back(cups.error + ", so no CUPS queue is listed");
    std::vector<CupsQueue> queues = cups.queues;
    // Moves the default queue to the front, ahead of the others in its claim to a name; the rest
    // keep their order.
    std::stable_partition(queues.begin(), queues.end(),
                          [&](const CupsQueue& q) { return q.name == cups.default_queue; });
    for (const CupsQueue& q : queues) {
        Found f;
        f.origin = Origin::cups;
        f.spec = "cups:" + q.name;
        f.is_default = !cups.default_queue.empty() && q.name == cups.default_queue;
        f.description = q.info;
        f.make_and_model = q.make_and_model;
        std::string about;
        // Empty parts and those that merely repeat the queue's name are left out, so a queue with
        // nothing more to tell gets no such comment.
        for (const std::string* part : {&q.info, &q.make_and_model})
            if (!part->empty() && *part != q.name) about += (about.empty() ? "" : ", ") + *part;
        if (f.is_default)
            about += (about.empty() ? "" : ", ") + std::string("the default destination");
        if (!about.empty()) f.comments.push_back(q.name + ": " + about);
        // The queue stays in the result with its reason, and still takes a name;
        // printers_file_text writes its line commented out.
        if (!printers::valid_cups_queue_name(q.name) || !valid_utf8(q.name)) {
            f.usable = false;
            f.comments.push_back(
                "vardelux cannot take this queue: its name holds a space, a slash, a backslash, "
                "a quote, ? or #, or is not UTF-8 text");
        }
        wishes.push_back(q.name);
        result.printers.push_back(std::move(f));
    }

    if (!network.error.empty()) result.warnings.push_back(network.error);
    for (const auto& note : network.notes) result.warnings.push_back(note);
    // One printer per service name and domain: the best of its announcements.
    std::map<std::pair<std::string, std::string>, const NetworkService*> best;
    for (const NetworkService& s : network.services) {
        // Done before the choice below, so that an IPPS announcement without a usable URI cannot
        // displace an IPP one that has it.
        if (service_uri(s).uri.empty()) {
            result.warnings.push_back("the network printer " + quote(s.name) +
                                      " gave no host name, address and port fit for a URI");
            continue;
        }
        // A reference to the map's own pointer, null when the key is new, so assigning to it
        // updates the map. The pointers lead into network.services, which must not change while
        // best is in use.
        const NetworkService*& chosen = best[{s.name, s.domain}];
        if (!chosen || better(s, *chosen)) chosen = &s;
    }
    // The map's order sorts the printers by service name, then domain, whatever order the
    // announcements arrived in.
    for (const auto& [key, s] : best) {
        Found f;
        f.origin = Origin::network;
        const ServiceUri uri = service_uri(*s);
        f.spec = uri.uri;
        f.service = s->name;
        f.host_name = s->host_name;
        f.address = s->address;
        f.port = s->port;
        f.make_and_model = s->make_and_model;
        std::string about = s->name + ": ";
        if (!s->make_and_model.empty()) about += s->make_and_model + ", ";
        about += "address " + s->address;
        // The URI holds the address here, so the comment gives the host name and why it was not
        // used.
        if (!uri.by_name)
            about += ", host " + s->host_name +
                     (s->host_resolves ? " (not fit for a URI)" : " (not resolved here)");
        f.comments.push_back(about);
        wishes.push_back(s->name);
        result.printers.push_back(std::move(f));
    }

    const std::vector<std::string> names = unique_names(wishes);
    for (std::size_t i = 0; i < names.size(); ++i) result.printers[i].name = names[i];
    return result;
}

std::string printers_file_text(const Result& result, std::string_view written_by,
                               std::chrono::system_clock::time_point when) {
    std::string out = comment("Printers found by " + std::string(written_by) + " on " +
                              utc_text(when, "%Y-%m-%d at %H:%M:%S UTC") + ".");
    out += comment("One printer a line, NAME SPEC, for --printers FILE.");
    if (result.printers.empty()) out += comment("No printer was found.");
    // Indexed by the numeric value of Origin below, so the order here must follow the enum's.
    const char* headings[] = {"Printer devices", "CUPS queues", "Network printers (DNS-SD)"};
    bool first = true;
    Origin section{};
    for (const Found& f : result.printers) {
        // A heading is written whenever the origin changes, which gives one per section because
        // assemble groups printers by source. first is needed because section starts with a value
        // that may equal the first printer's origin.
        if (first || f.origin != section) {
            out += "\n" + comment(headings[static_cast<int>(f.origin)]);
            section = f.origin;
            first = false;
        }
        for (const auto& c : f.comments) out += comment(c);
        const std::string line = file_field(f.name) + " " + file_field(f.spec);
        // An unusable printer's line is still shown, but as a comment, so it defines no printer.
        out += f.usable ? line + "\n" : comment(line);
    }
    return out;
}

// The JSON is put together by hand, with outside text passed through json_string. Some keys depend
// on the source, so a reader must look at "source" before expecting "default", "service" or
// "make_and_model". Unlike the text form, this one also carries the warnings.
std::string json_document(const Result& result, std::string_view written_by,
                          std::chrono::system_clock::time_point when) {
    std::string out = "{\n  \"written_by\": " + json_string(written_by) +
                      ",\n  \"time\": " + json_string(utc_text(when, "%Y-%m-%dT%H:%M:%SZ")) +
                      ",\n  \"printers\": [";
    for (std::size_t i = 0; i < result.printers.size(); ++i) {
        const Found& f = result.printers[i];
        out += i == 0 ? "\n    {" : ",\n    {";
        out += "\"name\": " + json_string(f.name) + ", \"spec\": " + json_string(f.spec) +
               ", \"source\": \"" + origin_text(f.origin) + "\"" +
               ", \"usable\": " + (f.usable ? "true" : "false");
        if (f.origin == Origin::cups) {
            out += std::string(", \"default\": ") + (f.is_default ? "true" : "false");
            out += ", \"description\": " + json_string(f.description);
        }
        if (f.origin == Origin::network) {
            out += ", \"service\": " + json_string(f.service) +
                   ", \"host\": " + json_string(f.host_name) +
                   ", \"address\": " + json_string(f.address) +
                   ", \"port\": " + std::to_string(f.port);
        }
        if (f.origin != Origin::device)
            out += ", \"make_and_model\": " + json_string(f.make_and_model);
        out += ", \"comments\": [";
        for (std::size_t c = 0; c < f.comments.size(); ++c)
            out += (c ? ", " : "") + json_string(f.comments[c]);
        out += "]}";
    }
    // With no printers the array closes on the same line, as [].
    out += result.printers.empty() ? "]" : "\n  ]";
    out += ",\n  \"warnings\": [";
    for (std::size_t i = 0; i < result.warnings.size(); ++i)
        out += (i ? ", " : "") + json_string(result.warnings[i]);
    return out + "]\n}\n";
}

}  // namespace host::discover
