// SPDX-License-Identifier: MIT
// options.cpp - the command line. Only syntax is checked here; whether a
// SPEC names a printer that can be used is configure()'s question.
#include "host/cli/options.h"

#include <getopt.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/cli/metrics_server.h"
#include "host/cli/printers_file.h"
#include "host/common/quote.h"
#include "host/printers/credentials.h"
#include "platform/machine.h"

#ifndef VARDELUX_VERSION
#error "VARDELUX_VERSION must be defined by the build"
#endif

namespace host::cli {

namespace {

// What getopt_long returns for each option: the letter of its short form,
// or a code above every letter for a long option alone.
enum Code : int {
    code_help = 'h',
    code_version = 'V',
    // Starts above every char value, so a long option's code cannot be mistaken for a short
    // option's letter. The three lpt codes must stay consecutive and in this order: parse_options
    // takes c - code_lpt1 as the index into o.lpt.
    code_lpt1 = 256,
    code_lpt2,
    code_lpt3,
    code_adapter,
    code_sound,
    code_demo,
    code_status,
    code_json,
    code_format,
    code_check,
    code_watch,
    code_output,
    code_listen,
    code_supply_warning,
    code_supply_critical,
    code_ignore,
    code_printers,
    code_only,
    code_discover,
    code_interval,
};

struct LongOption {
    // Without the leading dashes, as getopt_long wants it; dashed() puts them back for the
    // messages.
    const char* name;
    int code;
    // For an option that takes a value: what it needs, with an example, for
    // the message when it is missing or empty. Null for a flag.
    const char* needs;
    // The value only as --name=VALUE, as getopt takes an optional one.
    bool value_optional = false;
};

// One line an option; its effect is its case in parse_options' switch.
constexpr LongOption long_options[] = {
    {"lpt1", code_lpt1, "a SPEC, for example --lpt1 sim:/tmp/printer"},
    {"lpt2", code_lpt2, "a SPEC, for example --lpt2 sim:/tmp/printer"},
    {"lpt3", code_lpt3, "a SPEC, for example --lpt3 sim:/tmp/printer"},
    {"printers", code_printers, "a FILE, for example --printers /etc/vardelux/printers"},
    {"only", code_only, "printer names, for example --only office,hall-2"},
    {"adapter", code_adapter, "an adapter, for example --adapter vga"},
    {"sound", code_sound, "bell or off, for example --sound off"},
    {"demo", code_demo, nullptr},
    {"status", code_status, nullptr},
    {"json", code_json, nullptr},
    {"format", code_format, "a format, for example --format json"},
    {"check", code_check, nullptr},
    {"watch", code_watch, nullptr},
    {"output", code_output,
     "a FILE, for example --output /var/lib/prometheus/node-exporter/vardelux.prom"},
    {"listen", code_listen, "an ADDRESS:PORT, for example --listen 127.0.0.1:9817"},
    {"discover", code_discover, "SECONDS, for example --discover=5", true},
    {"interval", code_interval, "SECONDS, for example --interval 5"},
    {"supply-warning", code_supply_warning,
     "a percentage from 0 to 100, for example --supply-warning 15"},
    {"supply-critical", code_supply_critical,
     "a percentage from 0 to 100, for example --supply-critical 5"},
    {"ignore", code_ignore,
     "offline, paper, supplies or unreachable, for example --ignore offline,paper"},
    {"help", code_help, nullptr},
    {"version", code_version, nullptr},
};
// '+': stop at the first operand; ':': tell a missing value from an unknown
// option.
constexpr char short_options[] = "+:hV";

// Serves both the codes getopt_long returns and those it leaves in optopt. Null means that the
// code is in no row, which is how parse_options tells an unknown short option, such as -x, from a
// known option used wrongly.
const LongOption* find_code(int code) {
    for (const LongOption& o : long_options)
        if (o.code == code) return &o;
    return nullptr;
}

// The option's full name, quoted as in every message.
std::string dashed(const LongOption& o) { return quote(std::string("--") + o.name); }

// getopt tells an unknown long option and an ambiguous prefix apart only in
// its own messages, which opterr = 0 silences.
std::string unknown_long_option(std::string_view arg) {
    // The name between the dashes and the '=': for --lpt=x the '=' is at 5, so three characters
    // are taken. Without an '=', find gives npos, and the count is still so large that substr
    // takes the rest.
    const std::string_view name = arg.substr(2, arg.find('=') - 2);
    std::string possibilities;
    int matches = 0;
    // Repeats getopt's prefix match to learn which of the two cases it was. --lpt is the start of
    // three names and so ambiguous, while --printer-file is the start of none and so unknown.
    for (const LongOption& o : long_options)
        if (std::string_view(o.name).starts_with(name)) {
            possibilities += " " + dashed(o);
            ++matches;
        }
    // Quotes the argument only up to the '=', so a value given with an ambiguous prefix, which may
    // be a URI with a password, stays out of the message.
    if (matches > 1)
        return "option " + quote(arg.substr(0, arg.find('='))) +
               " is ambiguous; possibilities:" + possibilities;
    // A mistyped --lpt1=URI may carry a password.
    if (const auto eq = arg.find('='); eq != std::string_view::npos)
        return "unrecognized option " +
               quote(std::string(arg.substr(0, eq + 1)) + printers::shown_spec(arg.substr(eq + 1)));
    return "unrecognized option " + quote(arg);
}

// How --status, --check, --watch, --format, --json and --output go together;
// "" when they do. --json is the short form of --format json.
std::string monitoring_options_error(Options& o, bool format_given, bool output_given,
                                     bool listen_given) {
    // Each flag counts as 0 or 1, so a sum above 1 means that at least two modes were asked for.
    // The checks below can then take it that at most one is set.
    if (int(o.status) + int(o.check) + int(o.watch) > 1)
        return "--status, --check and --watch cannot be combined";
    // format_given is needed because the format alone cannot tell an explicit --format text from
    // one left at its default. --json with --format text is refused, while --json with --format
    // json is accepted as saying the same thing twice.
    if (o.json) {
        if (format_given && o.format != Options::Format::json)
            return "--json is --format json and cannot be combined with another --format";
        o.format = Options::Format::json;
    }
    // From here on json and format agree, whichever option was used: --format json sets json as
    // well. Code that reads the options may look at either one.
    o.json = o.format == Options::Format::json;
    // Leaves the case where --format was given to the next check, so the message names the option
    // the user typed. For example, --json --check is refused here and --format json --check there.
    if (o.json && !format_given && !o.status && !o.watch)
        return "--json works only together with --status or --watch";
    if (format_given && !o.status && !o.watch)
        return "--format works only together with --status or --watch";
    // True for the one combination that can write a metrics file, and the checks below hang on it.
    // --listen needs only --watch, so --watch --format json --listen :9817 passes; --output needs
    // this exact pair; and the pair itself needs --output or --listen, as it would otherwise have
    // nowhere to put the metrics.
    const bool metrics_file = o.watch && o.format == Options::Format::prometheus;
    if (listen_given && !o.watch) return "--listen works only together with --watch";
    if (metrics_file && !output_given && !listen_given)
        return "--watch --format prometheus needs --output FILE, the file it keeps up to date, "
               "or --listen ADDRESS:PORT to serve the metrics";
    if (output_given && !metrics_file)
        return "--output works only together with --watch --format prometheus";
    return "";
}

// SECONDS of --discover and --interval: a decimal number to the millisecond,
// from least to most. Digits and one point only: no sign, exponent or
// locale's decimal comma.
std::optional<std::chrono::milliseconds> decimal_seconds(std::string_view text,
                                                         std::chrono::milliseconds least,
                                                         std::chrono::milliseconds most) {
    // Splits at the first point. Without one, substr(0, npos) makes the whole text the whole part
    // and the fraction stays empty. In 1.2.3 the fraction is 2.3, whose second point fails the
    // digits test.
    const auto point = text.find('.');
    const std::string_view whole = text.substr(0, point);
    const std::string_view fraction =
        point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
    // True for an empty string too, so that .5, with no whole part, can pass. The condition below
    // refuses the empty cases that are not numbers: no text at all, a lone point, and 5. with
    // nothing after its point.
    const auto digits = [](std::string_view s) {
        return s.find_first_not_of("0123456789") == std::string_view::npos;
    };
    if ((whole.empty() && fraction.empty()) || !digits(whole) || !digits(fraction) ||
        fraction.size() > 3 || (point != std::string_view::npos && fraction.empty()))
        return std::nullopt;
    // Leading zeros aside, more than six digits are past every limit here
    // (and could overflow).
    const std::string_view significant =
        whole.substr(std::min(whole.find_first_not_of('0'), whole.size()));
    // Counts digits after the leading zeros are gone, so 0000005 is still 5. Six digits give at
    // most 999999 s, or 999,999,000 ms, which leaves ms far from overflowing.
    if (significant.size() > 6) return std::nullopt;
    std::int64_t ms = 0;
    for (const char c : significant) ms = ms * 10 + (c - '0');
    ms *= 1000;
    // The weight in milliseconds of the first digit after the point, a tenth of that for each one
    // after it. 1.25 gives 1000, then 2 * 100 and 5 * 10, in all 1250. The limit of three digits
    // above matters here: a fourth would be multiplied by 0 and silently lost.
    std::int64_t scale = 100;
    for (const char c : fraction) {
        ms += (c - '0') * scale;
        scale /= 10;
    }
    // Both ends are allowed. For --interval 0.5 is 500 ms and passes, 0.499 does not; 3600 is
    // exactly the hour and passes, 3600.001 does not.
    if (ms < least.count() || ms > most.count()) return std::nullopt;
    return std::chrono::milliseconds(ms);
}

// --discover prints a printers file and does nothing else: what would set up
// or watch printers has no place beside it. --format text or json (--json).
std::string discover_options_error(Options& o, bool format_given, bool output_given) {
    if (o.status || o.check || o.watch || output_given)
        return "--discover cannot be combined with --status, --check, --watch or --output";
    // Tested before --json, so --json --format prometheus gets this message and not the one about
    // two formats.
    if (o.format == Options::Format::prometheus)
        return "--discover writes text or json, not prometheus";
    // The same settling of json and format as in monitoring_options_error, which does not run when
    // --discover is given. Without it --discover --json would leave the format at text. No mode is
    // required here, since --discover is one itself.
    if (o.json) {
        if (format_given && o.format != Options::Format::json)
            return "--json is --format json and cannot be combined with another --format";
        o.format = Options::Format::json;
    }
    o.json = o.format == Options::Format::json;
    return "";
}

// A whole number from 0 to 100, in decimal digits only.
std::optional<int> percentage(std::string_view text) {
    // The limit of three characters keeps value at 999 or less, so it cannot overflow. It also
    // refuses 0100, while 007 is taken as 7.
    if (text.empty() || text.size() > 3) return std::nullopt;
    int value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    if (value > 100) return std::nullopt;
    return value;
}

// How the options that shape --check's verdict go together; "" when they do.
std::string verdict_options_error(const Options& o, bool warning_given, bool critical_given,
                                  bool ignore_given) {
    // Looks at what was given and not at the values, since an option that repeats a default is out
    // of place without --check too. The first one in the list is the one named, whatever the order
    // on the command line.
    if (!o.check) {
        for (const auto& [given, name] :
             {std::pair{warning_given, "--supply-warning"},
              std::pair{critical_given, "--supply-critical"}, std::pair{ignore_given, "--ignore"}})
            if (given) return std::string(name) + " works only together with --check";
    }
    // Compared only when a warning level was given: without one there is no fixed number here to
    // hold the critical level against. Equal levels pass, 10 and 10 for instance; 20 for critical
    // with 10 for warning is refused, because every supply low enough for a warning would already
    // be critical.
    const std::optional<int> warning = o.verdict.supply_warning_percent;
    const int critical = o.verdict.supply_critical_percent;
    if (warning && critical > *warning)
        return "--supply-critical " + std::to_string(critical) + " is above --supply-warning " +
               std::to_string(*warning) + ": a supply is critical at or below it";
    return "";
}

}  // namespace

// Works in three stages. The getopt loop stores each option and checks its value alone; then
// operands are refused; last come the checks of options against each other, which must wait until
// all are read because their order on the command line is free. The first failure ends the parse,
// with its message in error. getopt keeps its position in global variables, so two parses must not
// run at the same time.
ParseResult parse_options(int argc, const char* const* argv) {
    ParseResult result;
    Options& o = result.options;
    // Returns a copy of the result with error set, so callers must look at error first: the
    // options beside it hold whatever was parsed up to the failure.
    const auto fail = [&](std::string message) {
        result.error = std::move(message);
        return result;
    };

    // Built from long_options on each parse, so an option is described in one place. The null flag
    // pointer makes getopt_long return the code itself, and the all-zero row after the loop marks
    // the end of the table.
    std::vector<option> table;
    for (const LongOption& l : long_options)
        table.push_back({l.name,
                         !l.needs           ? no_argument
                         : l.value_optional ? optional_argument
                                            : required_argument,
                         nullptr, l.code});
    table.push_back({nullptr, 0, nullptr, 0});
    // getopt_long may reorder the array it is given: it gets a copy.
    std::vector<char*> args;
    // Only the pointers are copied. The const_cast is there for getopt_long's signature, and
    // optarg later points into the caller's own strings.
    for (int i = 0; i < argc; ++i) args.push_back(const_cast<char*>(argv[i]));
    args.push_back(nullptr);

    std::vector<int> given;  // the value options seen, to refuse a second one
    optind = 0;              // a fresh start, also after an earlier parse
    opterr = 0;
    for (;;) {
        // An unambiguous prefix comes back as the full option's code, so --int 5 and --interval 5
        // are the same from here on.
        const int c = getopt_long(argc, args.data(), short_options, table.data(), nullptr);
        // The end of the arguments, a "--" or the first operand; in each case optind is left at
        // the first argument not taken as an option.
        if (c == -1) break;
        if (c == '?' || c == ':') {
            // optopt: 0 for a long option not known, the code of a known one
            // with a value missing or not allowed, else the short option.
            if (optopt == 0)
                return fail(unknown_long_option(args[static_cast<std::size_t>(optind) - 1]));
            // optopt holds either a table code or the unknown short option's letter. For -x it is
            // 'x', which no row has, so known is null and the letter itself is quoted.
            const LongOption* known = find_code(optopt);
            if (!known)
                return fail("invalid option -- " +
                            quote(std::string(1, static_cast<char>(optopt))));
            // needs is not null here: getopt_long returns ':' for options whose value is required,
            // and the table above makes a value required only where needs is set.
            if (c == ':') return fail("option " + dashed(*known) + " needs " + known->needs);
            // What is left is a flag with a value, such as --demo=1. --help=1 comes here as well,
            // since 'h' is also the code of its row.
            return fail("option " + dashed(*known) + " takes no value");
        }
        // Not null: getopt_long can return only codes from the table or the letters h and V, and
        // both letters have a row of their own. A new short option needs a row in long_options
        // too, or the next line reads through a null pointer.
        const LongOption* option = find_code(c);
        if (option->needs) {
            // Null only for an optional value not given.
            if (optarg && *optarg == '\0')
                return fail("option " + dashed(*option) + " needs " + option->needs);
            // Compares codes, so a shortened name does not hide a repeat, and --lpt1 beside --lpt2
            // is no repeat. Flags skip this block and may be repeated, as setting them twice
            // changes nothing.
            for (const int g : given)
                if (g == c) return fail("option " + dashed(*option) + " may be given only once");
            given.push_back(c);
        }
        // Empty for flags and for --discover without a time. For every other option that takes a
        // value it is not empty, as the check above refused that; the later checks rely on it when
        // they read an empty lpt or printers_file as not given.
        const std::string value = optarg ? optarg : "";
        switch (c) {
        // The code gives the index: --lpt2 is 257, less 256 is 1, the second entry.
        case code_lpt1:
        case code_lpt2:
        case code_lpt3: o.lpt[static_cast<std::size_t>(c - code_lpt1)] = value; break;
        case code_adapter: {
            const auto adapter = pc::adapter_from_name(value);
            if (!adapter)
                return fail("unknown adapter " + quote(value) +
                            " for --adapter: use vga, mcga, ega, ega-mono, cga or mda");
            o.adapter = *adapter;
            break;
        }
        case code_sound:
            if (value == "bell")
                o.sound = Options::Sound::bell;
            else if (value == "off")
                o.sound = Options::Sound::off;
            else
                return fail("unknown sound " + quote(value) + " for --sound: use bell or off");
            break;
        case code_demo: o.demo = true; break;
        case code_status: o.status = true; break;
        case code_json: o.json = true; break;
        case code_format:
            if (value == "text")
                o.format = Options::Format::text;
            else if (value == "json")
                o.format = Options::Format::json;
            else if (value == "prometheus")
                o.format = Options::Format::prometheus;
            else
                return fail("unknown format " + quote(value) +
                            " for --format: use text, json or prometheus");
            break;
        case code_check: o.check = true; break;
        case code_watch: o.watch = true; break;
        case code_output: o.output = value; break;
        case code_listen: {
            std::string why;
            const auto address = parse_listen_address(value, why);
            if (!address) return fail("--listen: " + why);
            // A port picked at random would leave the scraper nothing to
            // point at.
            if (address->port == 0)
                return fail("--listen: port 0 is not a port to listen on; give one, as in " +
                            address->text().substr(0, address->text().size() - 1) + "9817");
            // Keeps the text and not the parsed address, so whoever opens the port has to parse it
            // again.
            o.listen = value;
            break;
        }
        case code_discover:
            o.discover = true;
            // Tests optarg because the time is optional: --discover alone leaves discover_time at
            // its default.
            if (optarg) {
                const auto time = decimal_seconds(value, std::chrono::milliseconds(100),
                                                  std::chrono::seconds(60));
                if (!time)
                    return fail("invalid time " + quote(value) +
                                " for --discover: use seconds from 0.1 to 60, for example "
                                "--discover=5 or --discover=0.5");
                o.discover_time = *time;
            }
            break;
        case code_interval: {
            const auto time =
                decimal_seconds(value, std::chrono::milliseconds(500), std::chrono::hours(1));
            if (!time)
                return fail("invalid time " + quote(value) +
                            " for --interval: use seconds from 0.5 to 3600, for example "
                            "--interval 5 or --interval 0.5");
            o.interval = *time;
            break;
        }
        case code_supply_warning:
        case code_supply_critical: {
            const std::optional<int> pct = percentage(value);
            if (!pct)
                return fail("invalid percentage " + quote(value) + " for " + dashed(*option) +
                            ": use a whole number from 0 to 100");
            // Both options share the parsing above, and the code tells which level to set. How the
            // two levels relate is checked after the loop, since either may come first.
            if (c == code_supply_warning)
                o.verdict.supply_warning_percent = *pct;
            else
                o.verdict.supply_critical_percent = *pct;
            break;
        }
        case code_ignore: {
            IgnoreList list = parse_ignore_list(value);
            if (!list.error.empty()) return fail(std::move(list.error));
            o.verdict.ignore = list.ignore;
            break;
        }
        case code_printers: o.printers_file = value; break;
        case code_only: {
            OnlyList only = parse_only_list(value);
            if (!only.error.empty()) return fail(only.error);
            o.only = std::move(only.names);
            break;
        }
        // The first of them acts, whatever follows.
        case code_help: o.help = true; return result;
        // Returning from inside the loop also skips the operand and combination checks, so
        // --status --check --help still shows the help. A mistake in an option before it has
        // already ended the parse: --sound x --help is an error.
        case code_version: o.version = true; return result;
        }
    }
    // The program takes no operands, also none after "--".
    if (optind < argc) {
        // A SPEC typed without its --lptN ends up here, and it may be a URI with a password, so it
        // passes through shown_spec before it is quoted. Only the first operand is named.
        std::string message =
            "extra operand " + quote(printers::shown_spec(args[static_cast<std::size_t>(optind)]));
        // getopt leaves "--discover 5" as an operand: say how it is given.
        if (o.discover) message += " (--discover takes SECONDS only as --discover=SECONDS)";
        return fail(message);
    }

    // Whether the option with this code was seen. It knows just the options that take a value,
    // because the loop records no others in given; for a flag such as --demo it would be false
    // even when the flag was there, so flags are read from o.
    const auto given_once = [&](int code) {
        for (const int g : given)
            if (g == code) return true;
        return false;
    };
    // The BIOS counts the ports from LPT1 up to the first one missing.
    for (std::size_t n = 1; n < 3; ++n)
        if (!o.lpt[n].empty() && o.lpt[n - 1].empty())
            return fail("--lpt" + std::to_string(n + 1) + " needs --lpt" + std::to_string(n) +
                        ": the ports are given from LPT1 up, without gaps");
    // Before the checks below, whose messages would not name it.
    if (o.discover && (!o.lpt[0].empty() || o.demo || !o.printers_file.empty()))
        return fail(
            "--discover finds the printers itself and cannot be combined with --lpt1, --printers "
            "or --demo");
    // --discover polls nothing.
    if (o.discover && given_once(code_interval))
        return fail("--discover cannot be combined with --interval");
    // Has to come before the check that --only needs a monitoring mode: that message would send
    // the user to --status, which --discover refuses as well.
    if (o.discover && !o.only.empty())
        return fail("--discover cannot be combined with --only: it lists every printer found");
    // Looking at LPT1 is enough to find out whether any --lptN was given, because the check for
    // gaps above has already refused LPT2 or LPT3 without it.
    if (o.demo && !o.lpt[0].empty())
        return fail("--demo brings its own printers and cannot be combined with --lpt1");
    if (o.demo && !o.printers_file.empty())
        return fail("--demo brings its own printers and cannot be combined with --printers");
    if (!o.only.empty() && !o.status && !o.check && !o.watch)
        return fail("--only works only together with --status, --check or --watch");
    // --discover refuses the monitoring options; --listen is one of them.
    if (o.discover && given_once(code_listen))
        return fail("--discover cannot be combined with --listen");
    // Besides checking, the function called settles format and json in o, so one of the two has to
    // run on every parse that gets this far.
    if (const auto error =
            o.discover ? discover_options_error(o, given_once(code_format), given_once(code_output))
                       : monitoring_options_error(o, given_once(code_format),
                                                  given_once(code_output), given_once(code_listen));
        !error.empty())
        return fail(error);
    // Needs no case of its own for --discover: the check above refused it together with --check,
    // so --discover --ignore paper fails here with the message that --ignore needs --check.
    if (const auto error =
            verdict_options_error(o, given_once(code_supply_warning),
                                  given_once(code_supply_critical), given_once(code_ignore));
        !error.empty())
        return fail(error);
    return result;
}

std::string usage_text() {
    // A raw string, printed as it stands: it starts right after the parenthesis, so no blank line
    // comes first, and a closing parenthesis directly followed by a double quote would end it
    // early. The limits it names, such as 0.5 to 3600 for --interval and 0.1 to 60 for --discover,
    // are written separately in parse_options and must be changed together with it.
    return R"(Usage: vardelux [OPTION]...
Watch the printer ports LPT1-LPT3 on a full-screen status display and send a
test line to the chosen printer. Keys: 1, 2, 3 choose the port, T tests, ESC
ends. The screen needs a terminal of at least 80x24; at exactly 24 rows the
top row, which holds only backdrop, is left out, and a larger terminal shows
it in the middle with a black border. NO_COLOR (set and not empty) draws it
without colour.

Printers:
  --lpt1 SPEC, --lpt1=SPEC  the printer behind LPT1; likewise --lpt2 and
                            --lpt3. Ports are given from LPT1 up, without gaps.
                            With --printers, SPEC may be a NAME of the file.
  --printers FILE           the printers of FILE, one a line:
                              NAME SPEC [LABEL=VALUE]...
                            (# comments; "double quotes" around blanks).
                            Without --lptN its first three stand behind
                            LPT1-LPT3; --status, --check and --watch report
                            every one, after the --lptN ports
                            Example: office ipp://printer.local/ipp/print
                            site=berlin room="main hall"
  --demo                    three simulated printers: LPT1 ready, LPT2 off
                            line, LPT3 out of paper; printed lines go to
                            $XDG_RUNTIME_DIR/vardelux-demo/lptN.txt (or
                            /tmp/vardelux-demo-UID/lptN.txt)
  With none of them, the devices /dev/lp0-2, then /dev/usb/lp0-15, that exist
  and can be opened stand behind LPT1-LPT3, up to three; ports left over
  take the local CUPS server's queues, its default destination first.
  --interval SECONDS
                    poll network printers (ipp://, ipps://, cups:, snmp://)
                    every SECONDS, from 0.5 to 3600 (default 1); devices keep
                    their own pace. Many printers' polls spread over it
                    Example: --interval 10
  --discover[=SECONDS]
                    print every printer this machine can reach, as a
                    printers file for --printers, and exit: the devices,
                    the CUPS queues and the IPP printers announced through
                    DNS-SD (Avahi), searched for SECONDS (default 3, 0.1 to
                    60); with --format json one JSON document. What could not
                    be asked is said on standard error.
                    Example: --discover=5 > ~/printers

SPEC is one of:
  sim:DIR           simulated printer: the status byte is read from the file
                    DIR/status (two hex digits, e.g. 90) on every poll, and
                    printed bytes are appended to DIR/output. DIR must be
                    yours or root's and writable by its owner only.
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
  snmp://[COMMUNITY@]HOST[:PORT][?version=1],
  snmp://[USER@]HOST[:PORT]?version=3
                    network printer asked over SNMP (v2c, v1, or v3 set up in
                    snmp.conf), watched only: it takes no test line.
                    Example: --lpt1 snmp://printer.local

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
                    --json) or prometheus (the Prometheus text format); with
                    --discover text or json
  --check           print one line in the monitoring-plugin form and exit with
                    the worst port's state: 0 ready or busy printing, 1 off
                    line or a supply low, 2 out of paper, error, timed out,
                    not answering or a supply empty, 3 unknown (no port, bad
                    command line, printer unusable). A printer that gives
                    state words (IPP, CUPS) is judged by them: -error words
                    are 2, -warning words 1
  --supply-warning PCT
                    with --check: a toner or ink at or below PCT % is 1
                    (default: the printer's own low mark, else 10)
  --supply-critical PCT
                    with --check: at or below PCT % it is 2 (default 0); a
                    waste box is 1 from 90 % (or the printer's mark) and 2
                    when full
  --ignore WHAT[,WHAT]...
                    with --check: count these as OK, and say so in the line:
                    offline, paper, supplies, unreachable
                    Example: --check --ignore offline,paper
  --watch           without the screen: a line for each port at start and
                    another each time its status byte changes (text, or JSON
                    lines with --format json), until SIGTERM, SIGHUP or
                    Ctrl-C. With --printers, SIGHUP reads the file again
                    instead: new printers start, removed ones end
  --only NAME[,NAME]...
                    with --status, --check or --watch: report only these
                    printers (LPT1-LPT3 or NAMEs of the printers file)
  --output FILE     with --watch --format prometheus: rewrite FILE (for the
                    node exporter's textfile collector) on every change and
                    once a minute; FILE must be a regular file or not exist
                    Example: --watch --format prometheus --output
                    /var/lib/prometheus/node-exporter/vardelux.prom
  --listen ADDRESS:PORT
                    with --watch, in any format: serve the metrics at
                    http://ADDRESS:PORT/metrics for Prometheus to scrape, as
                    well; ADDRESS is a numeric IPv4 address, an IPv6 address
                    in brackets, or nothing for every address. No TLS and no
                    authentication: keep it on loopback or behind a proxy.
                    Example: --watch --listen 127.0.0.1:9817

  -h, --help        show this help and exit
  -V, --version     show the version and exit

Long options may be shortened to any unambiguous prefix (--hel).

Exit status:
  0    success (ESC, --status, --discover, --help, --version)
  1    a failure while running: the terminal went away or its input ended,
       or standard output could not be written
  2    a bad command line, a printer that cannot be used, or a terminal that
       cannot be set up (standard output that is not a terminal, a terminal
       type that is unknown or cannot move the cursor, such as dumb)
  3    after ESC, a test line that was not printed, or may not have been
       (each is named on standard error)
  130  Ctrl-C
  Killed by a signal (SIGINT, SIGTERM, SIGHUP, SIGQUIT) or a crash, vardelux
  gives the terminal back and dies of the same signal.

See vardelux(1).
)";
}

std::string_view version_text() {
    // The macro has to be a string literal, as the compiler joins it with its neighbours into one.
    // The view returned points at that literal and stays valid for the whole run.
    return "vardelux " VARDELUX_VERSION
           "\n"
           "Copyright (C) 2026 The Vardelux developers\n"
           "License MIT: <https://opensource.org/license/mit>\n"
           "This is free software: you are free to change and redistribute it.\n"
           "There is NO WARRANTY, to the extent permitted by law.\n";
}

}  // namespace host::cli
