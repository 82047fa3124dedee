// SPDX-License-Identifier: MIT
// The printers file and --only: what good files give, the message for every
// kind of bad line, passwords kept out of messages, the mode warning.
#include "host/cli/printers_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ostream>
#include <string>
#include <vector>

#include "host/cli/metric_labels.h"
#include "support/temp_dir.h"

namespace host::cli {

// Readable failures: the entry as a line of the file would give it.
void PrintTo(const PrinterEntry& e, std::ostream* os) {
    *os << e.line << ": [" << e.name << "] [" << e.spec << "]";
    for (const PrinterLabel& l : e.labels) *os << " [" << l.name << "]=[" << l.value << "]";
}

}  // namespace host::cli

namespace {

using host::cli::PrinterEntry;
using host::cli::PrintersFile;

const std::string name_chars = " may hold only A-Z a-z 0-9 . _ -";

TEST(PrintersFile, GoodFilesGiveTheirPrintersInOrder) {
    struct Case {
        const char* what;
        std::string text;
        std::vector<PrinterEntry> want;
    };
    const Case cases[] = {
        {"empty", "", {}},
        {"only comments and blanks", "# site A\n\n \t \n  # indented\n", {}},
        {"blanks and tabs between fields, none at the end of the file",
         "# front desk\n\n  front\t sim:/tmp/front  \t\nback  /dev/usb/lp0",
         {{"front", "sim:/tmp/front", {}, 3}, {"back", "/dev/usb/lp0", {}, 4}}},
        {"labels in the order given, split at the first '='",
         "p ipp://h/ipp/print site=hq z9=1 _a=x=y url=http://h/?a=b",
         {{"p",
           "ipp://h/ipp/print",
           {{"site", "hq"}, {"z9", "1"}, {"_a", "x=y"}, {"url", "http://h/?a=b"}},
           1}}},
        {"a comment after the fields; # within a field is text",
         "p ipp://h/p#frag room=#3 # second floor\n",
         {{"p", "ipp://h/p#frag", {{"room", "#3"}}, 1}}},
        {"quotes anywhere in a field; a backslash outside them is text",
         "scan \"sim:/tmp/a b\" room=\"main \\\"hall\\\"\" path=\"c:\\\\x\" w=a\\b",
         {{"scan",
           "sim:/tmp/a b",
           {{"room", "main \"hall\""}, {"path", "c:\\x"}, {"w", "a\\b"}},
           1}}},
        {"a quoted name and a quoted # are no comment",
         "\"q\" sim:/a tag=\"#x y\"",
         {{"q", "sim:/a", {{"tag", "#x y"}}, 1}}},
        {"CR LF line ends and a byte order mark",
         "\xEF\xBB\xBF"
         "a sim:/a\r\n\r\nb sim:/b\r\n",
         {{"a", "sim:/a", {}, 1}, {"b", "sim:/b", {}, 3}}},
        {"every name character, LPT4, names differing in more than case, 64 characters",
         "A.b_c-9 sim:/1\nLPT4 sim:/2\nlpt sim:/3\nLPT11 sim:/4\n" + std::string(64, 'n') +
             " sim:/5",
         {{"A.b_c-9", "sim:/1", {}, 1},
          {"LPT4", "sim:/2", {}, 2},
          {"lpt", "sim:/3", {}, 3},
          {"LPT11", "sim:/4", {}, 4},
          {std::string(64, 'n'), "sim:/5", {}, 5}}},
        {"UTF-8 text in a SPEC and a label value",
         "k sim:/tmp/K\xC3\xBC"
         "che room=K\xC3\xBC"
         "che",
         {{"k",
           "sim:/tmp/K\xC3\xBC"
           "che",
           {{"room",
             "K\xC3\xBC"
             "che"}},
           1}}},
    };
    for (const Case& c : cases) {
        const PrintersFile f = host::cli::parse_printers_file(c.text, "site.conf");
        EXPECT_EQ(f.error, "") << c.what;
        EXPECT_EQ(f.printers, c.want) << c.what;
    }
}

TEST(PrintersFile, ABadLineGivesFileLineAndWhatIsWrong) {
    struct Case {
        std::string text;
        std::string error;
    };
    const std::string long_name(65, 'a');
    const Case cases[] = {
        // names
        {"of/fice sim:/a", "site.conf:1: printer name 'of/fice'" + name_chars},
        {"a\\b sim:/a", "site.conf:1: printer name 'a\\x5Cb'" + name_chars},
        {"K\xC3\xBC"
         "che sim:/a",
         "site.conf:1: printer name 'K\xC3\xBC"
         "che'" +
             name_chars},
        {"\"\" sim:/a", "site.conf:1: printer name '' is empty"},
        {long_name + " sim:/a", "site.conf:1: printer name '" + std::string(48, 'a') +
                                    "'... is longer than 64 characters"},
        {"lpt2 sim:/a", "site.conf:1: printer name 'lpt2' is reserved for the ports LPT1-LPT3"},
        {"LPT1 sim:/a", "site.conf:1: printer name 'LPT1' is reserved for the ports LPT1-LPT3"},
        {"office sim:/a\noffice sim:/b",
         "site.conf:2: printer name 'office' is already used on line 1"},
        {"# x\noffice sim:/a\n\nOFFICE sim:/b",
         "site.conf:4: printer name 'OFFICE' is already used on line 2 as 'office'"},
        // SPEC
        {"office", "site.conf:1: printer 'office' has no SPEC"},
        {"office   # no SPEC yet", "site.conf:1: printer 'office' has no SPEC"},
        {"office \"\"", "site.conf:1: printer 'office' has an empty SPEC"},
        // labels
        {"p sim:/a extra", "site.conf:1: field 'extra' is not LABEL=VALUE"},
        {"p sim:/a =hq", "site.conf:1: field '=hq' is not LABEL=VALUE"},
        {"p sim:/a \"\"", "site.conf:1: field '' is not LABEL=VALUE"},
        {"p sim:/a Site=hq",
         "site.conf:1: label name 'Site' may hold only a-z 0-9 _ and may not start with a digit"},
        {"p sim:/a 1st=hq",
         "site.conf:1: label name '1st' may hold only a-z 0-9 _ and may not start with a digit"},
        {"p sim:/a s-1=hq",
         "site.conf:1: label name 's-1' may hold only a-z 0-9 _ and may not start with a digit"},
        {"p sim:/a port=x", "site.conf:1: label 'port' is reserved for the metrics"},
        {"p sim:/a severity=x", "site.conf:1: label 'severity' is reserved for the metrics"},
        {"p sim:/a __name__=x", "site.conf:1: label '__name__' is reserved for the metrics"},
        {"p sim:/a site=a room=1 site=b", "site.conf:1: label 'site' is given twice"},
        {"p sim:/a site=", "site.conf:1: label 'site' has no value"},
        {"p sim:/a site=\"\"", "site.conf:1: label 'site' has no value"},
        // quotes
        {"p \"sim:/a b", "site.conf:1: the quote at byte 3 is not closed"},
        {"p sim:/a room=\"x\\\"", "site.conf:1: the quote at byte 15 is not closed"},
        {"p \"sim:/a\\qb\"",
         "site.conf:1: bad escape at byte 10: within quotes only \\\" and \\\\ are escapes"},
        {"p \"sim:/a\\",
         "site.conf:1: bad escape at byte 10: within quotes only \\\" and \\\\ are escapes"},
        {"p \"sim:/a\tb\"", "site.conf:1: a tab at byte 10 within quotes"},
        {"p \"sim:/a b\"c", "site.conf:1: stray text at byte 13 after a closing quote"},
        {"p \"sim:/a b\"#c", "site.conf:1: stray text at byte 13 after a closing quote"},
        {"p sim:/a e=\"\"\"\"", "site.conf:1: stray text at byte 14 after a closing quote"},
        // bytes that are not text, never shown
        {"p sim:/a\x1B[2J", "site.conf:1: control byte at byte 9 of the line"},
        {std::string("p sim:/a\0b", 10), "site.conf:1: control byte at byte 9 of the line"},
        {"p sim:/a\x7F", "site.conf:1: control byte at byte 9 of the line"},
        {"p sim:/\xC2\x9B"
         "2J",
         "site.conf:1: control byte at byte 8 of the line"},
        {"p sim:/\xFF", "site.conf:1: bytes that are not UTF-8 at byte 8"},
        {"p sim:/\xC3", "site.conf:1: bytes that are not UTF-8 at byte 8"},
        {"# \x1B[2J in a comment", "site.conf:1: control byte at byte 3 of the line"},
        {"p sim:/a\rq sim:/b", "site.conf:1: control byte at byte 9 of the line"},
        // the first bad line counts, after good ones, CR LF or not
        {"a sim:/a\r\n\r\nb sim:/b extra\r\nc\r\n",
         "site.conf:3: field 'extra' is not LABEL=VALUE"},
    };
    for (const Case& c : cases) {
        const PrintersFile f = host::cli::parse_printers_file(c.text, "site.conf");
        EXPECT_EQ(f.error, c.error) << c.text;
        EXPECT_TRUE(f.printers.empty()) << c.text;
    }
}

TEST(PrintersFile, EveryMetricLabelIsRefused) {
    for (const std::string_view label : host::cli::metric_label_names) {
        const PrintersFile f =
            host::cli::parse_printers_file("p sim:/a " + std::string(label) + "=x", "f");
        EXPECT_EQ(f.error, "f:1: label '" + std::string(label) + "' is reserved for the metrics");
    }
    EXPECT_FALSE(host::cli::reserved_label_name("ports"));
    EXPECT_FALSE(host::cli::reserved_label_name("_port"));
}

TEST(PrintersFile, FileLineEscapesTheFileNameAndEndsTheSentence) {
    EXPECT_EQ(host::cli::file_line("/etc/vardelux/site\x1B.conf", 12,
                                   "cannot open /dev/usb/lp9: no such device."),
              "/etc/vardelux/site\\x1B.conf:12: cannot open /dev/usb/lp9: no such device");
    EXPECT_EQ(host::cli::parse_printers_file("a/b x", "we\x9Bird").error,
              "we\\x9Bird:1: printer name 'a/b'" + name_chars);
}

// Passwords of the shapes both credential rules strip alike: no '/', '?',
// '#' or '@' within them.
TEST(PrintersFile, NoMessageShowsAPassword) {
    const std::string uri = "ipp://alice:SECRETPW@printer.example/ipp/print";
    struct Case {
        std::string text;
        std::string error;
    };
    const Case cases[] = {
        // the name forgotten: the URI taken for one
        {uri + " site=hq", "f:1: printer name 'ipp://printer.example/ipp/print'" + name_chars},
        {"p sim:/a " + uri, "f:1: field 'ipp://printer.example/ipp/print' is not LABEL=VALUE"},
        {"ipp://alice:SECRETPW@printer.example/" + std::string(80, 'x') + " x",
         "f:1: printer name 'ipp://printer.example/" + std::string(26, 'x') +
             "'... is longer than 64 characters"},
        {"p \"ipp://alice:SECRET\\PW@printer.example/\"",
         "f:1: bad escape at byte 22: within quotes only \\\" and \\\\ are escapes"},
        {"p \"" + uri + "\"x", "f:1: stray text at byte 51 after a closing quote"},
        {"p \"" + uri, "f:1: the quote at byte 3 is not closed"},
        {"p ipp://alice:SECRET\x1BPW@printer.example/", "f:1: control byte at byte 21 of the line"},
        {"p ipp://alice:SECRET\xE9PW@printer.example/", "f:1: bytes that are not UTF-8 at byte 21"},
    };
    for (const Case& c : cases) {
        const PrintersFile f = host::cli::parse_printers_file(c.text, "f");
        EXPECT_EQ(f.error, c.error) << c.text;
        EXPECT_EQ(f.error.find("SECRET"), std::string::npos) << f.error;
    }
    const host::cli::OnlyList only = host::cli::parse_only_list("a," + uri);
    EXPECT_EQ(only.error, "printer name 'ipp://printer.example/ipp/print' in --only" + name_chars);
}

TEST(PrintersFile, UserInformationInAnySpecCountsAsAPassword) {
    struct Case {
        std::string spec;
        bool password;
    };
    const Case cases[] = {
        {"sim:/tmp/a", false},
        {"sim:/tmp/a@b", false},
        {"/dev/usb/lp0", false},
        {"cups:Office", false},
        {"ipp://printer.example/ipp/print", false},
        {"ipp://alice:SECRETPW@printer.example/ipp/print", true},
        {"ipps://token@printer.example:443/ipp/print", true},
    };
    for (const Case& c : cases) {
        const PrintersFile f =
            host::cli::parse_printers_file("a sim:/a\nb " + c.spec + "\nc sim:/c", "f");
        ASSERT_EQ(f.error, "") << c.spec;
        EXPECT_EQ(host::cli::file_holds_password(f.printers), c.password) << c.spec;
    }
    EXPECT_FALSE(host::cli::file_holds_password({}));
}

TEST(PrintersFile, APasswordFileOthersMayReadEarnsAWarning) {
    struct Case {
        unsigned mode;
        std::string warning;
    };
    const std::string warns = "'/etc/site.conf' holds a password but its mode ";
    const Case cases[] = {
        {0600, ""},
        {0400, ""},
        {0700, ""},
        {0620, ""},  // written by the group, but not read
        {0100600, ""},
        {0640, warns + "0640 lets others read it"},
        {0604, warns + "0604 lets others read it"},
        {0100644, warns + "0644 lets others read it"},
        {04644, warns + "4644 lets others read it"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(host::cli::password_mode_warning("/etc/site.conf", c.mode), c.warning)
            << std::oct << c.mode;
    EXPECT_EQ(host::cli::password_mode_warning("a\x1B"
                                               "b",
                                               0644),
              "'a\\x1Bb' holds a password but its mode 0644 lets others read it");
}

TEST(PrintersFile, TheWarningLooksAtTheOpenFilesMode) {
    testing_pc::TempDir dir;
    const std::string path = dir / "site.conf";
    testing_pc::write_file(path, "x");
    const PrintersFile secret =
        host::cli::parse_printers_file("p ipp://alice:SECRETPW@h/ipp/print", "site.conf");
    const PrintersFile plain = host::cli::parse_printers_file("p ipp://h/ipp/print", "site.conf");
    ASSERT_EQ(secret.error + plain.error, "");

    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::fchmod(fd, 0644), 0);
    EXPECT_EQ(host::cli::password_file_warning(fd, "site.conf", secret.printers),
              "'site.conf' holds a password but its mode 0644 lets others read it");
    EXPECT_EQ(host::cli::password_file_warning(fd, "site.conf", plain.printers), "");
    ASSERT_EQ(::fchmod(fd, 0600), 0);
    EXPECT_EQ(host::cli::password_file_warning(fd, "site.conf", secret.printers), "");
    ::close(fd);
}

TEST(OnlyList, NamesInOrderOrTheFirstBadOne) {
    struct Case {
        std::string list;
        std::vector<std::string> names;
        std::string error;
    };
    const Case cases[] = {
        {"front", {"front"}, ""},
        {"front,LPT1,back.2", {"front", "LPT1", "back.2"}, ""},
        {"", {}, "--only names no printer"},
        {"a,,b", {}, "an empty printer name in --only 'a,,b'"},
        {"a,", {}, "an empty printer name in --only 'a,'"},
        {",a", {}, "an empty printer name in --only ',a'"},
        {"a,b,a", {}, "printer 'a' is named twice in --only"},
        {"Front,front", {}, "printer 'front' is named twice in --only"},
        {"a, b", {}, "printer name ' b' in --only" + name_chars},
        {"a\x1B[2J", {}, "printer name 'a\\x1B[2J' in --only" + name_chars},
        {"\xFF", {}, "printer name '\\xFF' in --only" + name_chars},
        {std::string(65, 'n'),
         {},
         "printer name '" + std::string(48, 'n') + "'... in --only is longer than 64 characters"},
    };
    for (const Case& c : cases) {
        const host::cli::OnlyList only = host::cli::parse_only_list(c.list);
        EXPECT_EQ(only.names, c.names) << c.list;
        EXPECT_EQ(only.error, c.error) << c.list;
    }
}

}  // namespace
