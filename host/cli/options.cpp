// SPDX-License-Identifier: MIT
// options.cpp - the command line. Only syntax is checked here; whether a
// SPEC names a printer that can be used is configure()'s question.
#include "host/cli/options.h"

#include <optional>
#include <string>

#include "platform/pc.h"

#ifndef VARDELUX_VERSION
#error "VARDELUX_VERSION must be defined by the build"
#endif

namespace host::cli {

namespace {

std::string quoted(std::string_view s) { return "'" + std::string(s) + "'"; }

// How --status, --check, --watch, --format, --json and --output go together;
// "" when they do. --json is the short form of --format json.
std::string monitoring_options_error(Options& o, bool format_given, bool output_given) {
    if (int(o.status) + int(o.check) + int(o.watch) > 1)
        return "--status, --check and --watch cannot be combined.";
    if (o.json) {
        if (format_given && o.format != Options::Format::json)
            return "--json is --format json and cannot be combined with another --format.";
        o.format = Options::Format::json;
    }
    o.json = o.format == Options::Format::json;
    if (o.json && !format_given && !o.status && !o.watch)
        return "--json works only together with --status or --watch.";
    if (format_given && !o.status && !o.watch)
        return "--format works only together with --status or --watch.";
    const bool metrics_file = o.watch && o.format == Options::Format::prometheus;
    if (metrics_file && !output_given)
        return "--watch --format prometheus needs --output FILE, the file it keeps up to date.";
    if (output_given && !metrics_file)
        return "--output works only together with --watch --format prometheus.";
    return "";
}

}  // namespace

ParseResult parse_options(int argc, const char* const* argv) {
    ParseResult result;
    Options& o = result.options;
    std::array<bool, 3> lpt_given{};
    bool adapter_given = false;
    bool sound_given = false;
    bool format_given = false;
    bool output_given = false;
    const auto fail = [&](std::string message) {
        result.error = std::move(message);
        return result;
    };

    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (!arg.starts_with("--") || arg == "--") {
            if (arg.starts_with("-") && arg != "-")
                return fail("unknown option " + quoted(arg) + ".");
            return fail("unexpected argument " + quoted(arg) + ".");
        }
        std::string_view name = arg;
        std::optional<std::string_view> inline_value;
        if (const auto eq = arg.find('='); eq != std::string_view::npos) {
            name = arg.substr(0, eq);
            inline_value = arg.substr(eq + 1);
        }
        // The value of an option that takes one: after '=' or as the next
        // argument. Another option in its place means the value is missing.
        const auto value = [&](std::string_view what,
                               std::string_view example) -> std::optional<std::string> {
            if (inline_value && !inline_value->empty()) return std::string(*inline_value);
            if (!inline_value && i + 1 < argc && !std::string_view(argv[i + 1]).starts_with("--"))
                return std::string(argv[++i]);
            result.error = "option " + std::string(name) + " needs " + std::string(what) +
                           ", for example " + std::string(name) + " " + std::string(example) + ".";
            return std::nullopt;
        };
        const auto flag = [&](bool& target) {
            if (inline_value) {
                result.error = "option " + std::string(name) + " takes no value.";
                return false;
            }
            target = true;
            return true;
        };

        if (name == "--lpt1" || name == "--lpt2" || name == "--lpt3") {
            const std::size_t n = static_cast<std::size_t>(name[5] - '1');
            if (lpt_given[n]) return fail("option " + std::string(name) + " given twice.");
            const auto spec = value("a SPEC", "sim:/tmp/printer");
            if (!spec) return result;
            o.lpt[n] = *spec;
            lpt_given[n] = true;
        } else if (name == "--adapter") {
            if (adapter_given) return fail("option --adapter given twice.");
            const auto v = value("an adapter", "vga");
            if (!v) return result;
            const auto adapter = pc::adapter_from_name(*v);
            if (!adapter)
                return fail("unknown adapter " + quoted(*v) +
                            " for --adapter: use vga, mcga, ega, ega-mono, cga or mda.");
            o.adapter = *adapter;
            adapter_given = true;
        } else if (name == "--sound") {
            if (sound_given) return fail("option --sound given twice.");
            const auto v = value("bell or off", "off");
            if (!v) return result;
            if (*v == "bell")
                o.sound = Options::Sound::bell;
            else if (*v == "off")
                o.sound = Options::Sound::off;
            else
                return fail("unknown sound " + quoted(*v) + " for --sound: use bell or off.");
            sound_given = true;
        } else if (name == "--demo") {
            if (!flag(o.demo)) return result;
        } else if (name == "--status") {
            if (!flag(o.status)) return result;
        } else if (name == "--json") {
            if (!flag(o.json)) return result;
        } else if (name == "--format") {
            if (format_given) return fail("option --format given twice.");
            const auto v = value("a format", "json");
            if (!v) return result;
            if (*v == "text")
                o.format = Options::Format::text;
            else if (*v == "json")
                o.format = Options::Format::json;
            else if (*v == "prometheus")
                o.format = Options::Format::prometheus;
            else
                return fail("unknown format " + quoted(*v) +
                            " for --format: use text, json or prometheus.");
            format_given = true;
        } else if (name == "--check") {
            if (!flag(o.check)) return result;
        } else if (name == "--watch") {
            if (!flag(o.watch)) return result;
        } else if (name == "--output") {
            if (output_given) return fail("option --output given twice.");
            const auto v = value("a FILE", "/var/lib/prometheus/node-exporter/vardelux.prom");
            if (!v) return result;
            o.output = *v;
            output_given = true;
        } else if (name == "--help") {
            if (!flag(o.help)) return result;
        } else if (name == "--version") {
            if (!flag(o.version)) return result;
        } else {
            return fail("unknown option " + quoted(name) + ".");
        }
    }

    // The BIOS counts the ports from LPT1 up to the first one missing.
    for (std::size_t n = 1; n < 3; ++n)
        if (lpt_given[n] && !lpt_given[n - 1])
            return fail("--lpt" + std::to_string(n + 1) + " needs --lpt" + std::to_string(n) +
                        ": the ports are given from LPT1 up, without gaps.");
    if (o.demo && lpt_given[0])
        return fail("--demo brings its own printers and cannot be combined with --lpt1.");
    if (const auto error = monitoring_options_error(o, format_given, output_given); !error.empty())
        return fail(error);
    return result;
}

std::string usage_text() {
    return R"(Usage: vardelux [OPTION]...
Watch the printer ports LPT1-LPT3 on a full-screen status display and send a
test line to the chosen printer. Keys: 1, 2, 3 choose the port, T tests, ESC
ends.

Printers:
  --lpt1 SPEC, --lpt1=SPEC  the printer behind LPT1; likewise --lpt2 and
                            --lpt3. Ports are given from LPT1 up, without gaps.
  --demo                    three simulated printers: LPT1 ready, LPT2 off
                            line, LPT3 out of paper; printed lines go to
                            $XDG_RUNTIME_DIR/vardelux-demo/lptN.txt (or
                            /tmp/vardelux-demo-UID/lptN.txt)
  With neither, the devices /dev/lp0-2, then /dev/usb/lp0-15, that exist and
  can be opened stand behind LPT1-LPT3, up to three.

SPEC is one of:
  sim:DIR           simulated printer: the status byte is read from the file
                    DIR/status (two hex digits, e.g. 90) on every poll, and
                    printed bytes are appended to DIR/output.
                    Example: --lpt1 sim:/tmp/printer
  file:PATH         always-ready printer that appends to PATH.
                    Example: --lpt1 file:/tmp/printed.txt
  /dev/lpN          Linux parallel port printer.
                    Example: --lpt1 /dev/lp0
  /dev/usb/lpN      USB printer.
                    Example: --lpt1 /dev/usb/lp0
  ipp://HOST[:PORT]/PATH, ipps://HOST[:PORT]/PATH
                    network printer.
                    Example: --lpt1 ipp://printer.local/ipp/print
  cups:QUEUE        a queue of the local CUPS server.
                    Example: --lpt1 cups:Office

Display and sound:
  --adapter NAME    the display adapter to emulate: vga (default), mcga, ega,
                    ega-mono, cga or mda
  --sound MODE      bell (default): the speaker's tones ring the terminal
                    bell; off: no sound

Scripts:
  --status          print the status of each port, one line a port, and exit
                    without taking the terminal
  --json            with --status: print one JSON document instead

Monitoring:
  --format FORMAT   with --status or --watch: text (default), json (as
                    --json) or prometheus (the Prometheus text format)
  --check           print one line in the monitoring-plugin form and exit with
                    the worst port's state: 0 ready or busy printing, 1 off
                    line, 2 out of paper, error, timed out or not answering,
                    3 unknown (no port, bad command line, printer unusable)
  --watch           without the screen: a line for each port at start and
                    another each time its status byte changes (text, or JSON
                    lines with --format json), until SIGTERM or Ctrl-C
  --output FILE     with --watch --format prometheus: rewrite FILE (for the
                    node exporter's textfile collector) on every change and
                    once a minute
                    Example: --watch --format prometheus --output
                    /var/lib/prometheus/node-exporter/vardelux.prom

  --help            show this help and exit
  --version         show the version and exit

Exit status: 0 on success; 2 for a bad command line, a printer that cannot be
used, or standard output that is not a terminal. See vardelux(1).
)";
}

std::string_view version_text() { return VARDELUX_VERSION; }

}  // namespace host::cli
