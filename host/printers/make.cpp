// SPDX-License-Identifier: MIT
// make.cpp - make_printer: from a SPEC on the command line to the
// backend that stands behind the port.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>

#include "host/printers/credentials.h"
#include "host/printers/device.h"
#include "host/printers/file.h"
#include "host/printers/ipp.h"
#include "host/printers/printers.h"
#include "host/printers/sim.h"
#include "host/printers/snmp.h"

namespace host::printers {

namespace {

std::shared_ptr<PrinterPort> make_sim_printer(const std::string& dir, std::string& error) {
    if (dir.empty()) {
        error = "sim: needs a folder, for example sim:/tmp/printer.";
        return nullptr;
    }
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0) {
        error = "the folder " + dir + " of sim:" + dir + " does not exist (create it first).";
        return nullptr;
    }
    if (!S_ISDIR(st.st_mode)) {
        error = dir + " in sim:" + dir + " is not a folder.";
        return nullptr;
    }
    error = sim_folder_refusal(dir, st.st_uid, st.st_mode);
    if (!error.empty()) return nullptr;
    auto printer = std::make_shared<SimPrinter>(dir);
    // Without its watch nothing would ever publish the printer's status.
    if (!printer->watching()) {
        error = "cannot watch the folder " + dir + " of sim:" + dir + " for changes.";
        return nullptr;
    }
    return printer;
}

// Whether a file could be created at path: its folder exists, is a folder,
// and lets us write. Leaves errno set when not.
bool can_create_in_folder_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    const std::string folder =
        slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) return false;
    if (!S_ISDIR(st.st_mode)) {
        errno = ENOTDIR;
        return false;
    }
    return ::access(folder.c_str(), W_OK | X_OK) == 0;
}

std::shared_ptr<PrinterPort> make_file_printer(const std::string& path, std::string& error) {
    if (path.empty()) {
        error = "file: needs a file name, for example file:/tmp/printed.txt.";
        return nullptr;
    }
    // Tried now, so that a file that cannot be written is reported before
    // the screen is taken, but nothing is created: a status query writes
    // nothing, and the file appears with the first line. Non-blocking: a
    // FIFO without a reader must not hang.
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd >= 0) {
        ::close(fd);
    } else if (errno != ENOENT || !can_create_in_folder_of(path)) {
        error = "cannot open " + path + " for printing: " + errno_text(errno) + ".";
        return nullptr;
    }
    return std::make_shared<FilePrinter>(path);
}

// The scheme of a SPEC in lower case ("ipps" of "IPPS://..."); empty when it
// has none.
std::string scheme_in_lower_case(std::string_view spec) {
    const std::size_t colon = spec.find(':');
    if (colon == std::string_view::npos) return {};
    std::string scheme(spec.substr(0, colon));
    for (char& c : scheme) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.')
            return {};
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return scheme;
}

}  // namespace

std::shared_ptr<PrinterPort> make_printer(const std::string& spec, std::string& error) {
    const std::string_view s = spec;
    if (s.starts_with("sim:")) return make_sim_printer(spec.substr(4), error);
    if (s.starts_with("file:")) return make_file_printer(spec.substr(5), error);
    if (s.starts_with("cups:")) return make_cups_printer(spec.substr(5), error);
    if (s.starts_with("/")) {
        auto printer = open_device_printer(system_device_io(), spec, error);
        if (printer) printer->start();
        return printer;
    }
    // Schemes are case-insensitive.
    if (const std::string scheme = scheme_in_lower_case(s); scheme == "ipp" || scheme == "ipps") {
        if (s.substr(scheme.size() + 1, 2) == "//") return make_ipp_printer(spec, error);
        error = "the printer address " + shown_spec(spec) + " needs // after " + scheme + ": (" +
                scheme + "://HOST[:PORT]/PATH, for example " + scheme +
                "://printer.local/ipp/print).";
        return nullptr;
    } else if (scheme == "snmp") {
        return make_snmp_printer(spec, error);
    }
    error =
        "unknown printer '" + shown_spec(spec) +
        "': use sim:DIR, file:PATH, a device such as /dev/lp0 or /dev/usb/lp0, ipp://HOST/PATH, "
        "ipps://HOST/PATH, cups:QUEUE or snmp://HOST.";
    return nullptr;
}

}  // namespace host::printers
