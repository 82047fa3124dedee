// SPDX-License-Identifier: MIT
// The real program as a shell runs it without a terminal: what --help,
// --version and --status write, a write error when standard output is
// full, messages on standard error with user-given bytes escaped, and the
// notice after a run that found no printer.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "pty_terminal.h"
#include "support/silent_listener.h"

namespace {

struct Outcome {
    int status = -1;  // wait status
    std::string out, err;
    std::chrono::steady_clock::duration took{};
};

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

class Cli : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/vardelux-cli-e2e-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    // Runs the program with stdout to stdout_path (a file of ours when
    // empty), stderr to a file, stdin from /dev/null, the demo folder in
    // our temporary folder.
    Outcome run(const std::vector<std::string>& args, const std::string& stdout_path = "") {
        const std::string out_path = stdout_path.empty() ? (dir_ / "out").string() : stdout_path;
        const std::string err_path = (dir_ / "err").string();
        const std::string runtime = dir_.string();
        std::vector<char*> argv{const_cast<char*>(VARDELUX_BINARY)};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        const pid_t pid = fork();
        if (pid == 0) {
            const int in = open("/dev/null", O_RDONLY);
            const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (in < 0 || out < 0 || err < 0) _exit(126);
            dup2(in, STDIN_FILENO);
            dup2(out, STDOUT_FILENO);
            dup2(err, STDERR_FILENO);
            setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
            for (const auto& [name, value] : env_) setenv(name.c_str(), value.c_str(), 1);
            execv(VARDELUX_BINARY, argv.data());
            _exit(127);
        }
        Outcome o;
        if (pid < 0) return o;
        const auto started = std::chrono::steady_clock::now();
        waitpid(pid, &o.status, 0);
        o.took = std::chrono::steady_clock::now() - started;
        if (stdout_path.empty()) o.out = read_file(out_path);
        o.err = read_file(err_path);
        return o;
    }
    static int exit_code(const Outcome& o) {
        return WIFEXITED(o.status) ? WEXITSTATUS(o.status) : -1;
    }

    std::filesystem::path dir_;
    std::vector<std::pair<std::string, std::string>> env_;  // set in the program's environment
};

TEST_F(Cli, HelpAndVersionWriteTheirTextAndExitZero) {
    const Outcome version = run({"--version"});
    EXPECT_EQ(exit_code(version), 0);
    EXPECT_EQ(version.out.substr(0, version.out.find('\n', version.out.find('\n') + 1) + 1),
              "vardelux " VARDELUX_VERSION "\nCopyright (C) 2026 The Vardelux developers\n");
    EXPECT_NE(version.out.find("\nLicense MIT: <https://opensource.org/license/mit>\n"),
              std::string::npos)
        << version.out;
    EXPECT_EQ(version.err, "");
    for (const char* form : {"--help", "-h", "--he"}) {
        const Outcome help = run({form});
        EXPECT_EQ(exit_code(help), 0) << form;
        EXPECT_EQ(help.out.rfind("Usage: vardelux [OPTION]...\n", 0), 0u) << form;
        EXPECT_EQ(help.out.back(), '\n') << form;
        EXPECT_EQ(help.err, "") << form;
    }
}

TEST_F(Cli, AFullStandardOutputIsAWriteError) {
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--help"},
                                                 {"--version"},
                                                 {"--demo", "--status"},
                                                 {"--demo", "--status", "--json"}}) {
        const Outcome o = run(args, "/dev/full");
        EXPECT_EQ(exit_code(o), 1) << args[0] << " " << o.status;
        EXPECT_EQ(o.err, "vardelux: write error: No space left on device\n") << args[0];
    }
}

// No Avahi daemon (the bus address leads nowhere) and a CUPS server that
// takes the connection and never answers: --discover says so on standard
// error and ends in its time with the devices alone; the default printers
// leave the server behind as well.
TEST_F(Cli, DiscoverEndsInTimeWhenNothingAnswers) {
    using namespace std::chrono_literals;
    testing_pc::SilentListener cups;
    ASSERT_GT(cups.port(), 0);
    env_ = {{"CUPS_SERVER", cups.host_port()},
            {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + (dir_ / "no-bus").string()},
            {"HOME", dir_.string()}};
    const bool devices =
        std::filesystem::exists("/dev/lp0") || std::filesystem::exists("/dev/usb/lp0");
    const Outcome text = run({"--discover=0.5"});
    EXPECT_EQ(exit_code(text), 0) << text.err;
    EXPECT_LT(text.took, 0.5s + 1.5s);
    EXPECT_EQ(text.out.rfind("# Printers found by vardelux " VARDELUX_VERSION " --discover on ", 0),
              0u)
        << text.out;
    if (!devices) {
        EXPECT_NE(text.out.find("\n# No printer was found.\n"), std::string::npos) << text.out;
    }
    EXPECT_EQ(text.out.find("vardelux:"), std::string::npos) << "warnings go to stderr only";
    EXPECT_NE(text.err.find("vardelux: the CUPS server did not answer within 0.5 s"),
              std::string::npos)
        << text.err;
    EXPECT_NE(text.err.find("vardelux: network printers were not looked for: the Avahi daemon"),
              std::string::npos)
        << text.err;

    const Outcome json = run({"--discover", "--format", "json"});
    EXPECT_EQ(exit_code(json), 0) << json.err;
    EXPECT_LT(json.took, 3s + 1.5s);
    const auto doc = nlohmann::json::parse(json.out, nullptr, false);
    ASSERT_FALSE(doc.is_discarded()) << json.out;
    EXPECT_EQ(doc["written_by"], "vardelux " VARDELUX_VERSION " --discover");
    EXPECT_EQ(doc["warnings"].size(), 2u) << json.out;
    if (!devices) {
        EXPECT_TRUE(doc["printers"].empty()) << json.out;
    }

    const Outcome full = run({"--discover=0.2"}, "/dev/full");
    EXPECT_EQ(exit_code(full), 1);
    EXPECT_NE(full.err.find("vardelux: write error: No space left on device\n"), std::string::npos)
        << full.err;

    // The same server for the default printers: asked briefly, and the
    // question left running does not hold the process at its end.
    const Outcome status = run({"--status"});
    EXPECT_EQ(exit_code(status), 0) << status.err;
    EXPECT_LT(status.took, 2s);
}

TEST_F(Cli, UsageErrorsAreOneMessageAndAHint) {
    struct Case {
        std::vector<std::string> args;
        std::string first_line;
    };
    const Case cases[] = {
        {{"--bogus"}, "vardelux: unrecognized option '--bogus'"},
        {{"--lpt1", ""},
         "vardelux: option '--lpt1' needs a SPEC, for example --lpt1 sim:/tmp/printer"},
        {{"--", "--help"}, "vardelux: extra operand '--help'"},
        {{"--adapter", "\x1b[2J\x1b]0;pwned\a"},
         "vardelux: unknown adapter '\\x1B[2J\\x1B]0;pwned\\x07' for --adapter: use vga, mcga, "
         "ega, ega-mono, cga or mda"},
    };
    for (const Case& c : cases) {
        const Outcome o = run(c.args);
        EXPECT_EQ(exit_code(o), 2) << c.first_line;
        EXPECT_EQ(o.err, c.first_line + "\nTry 'vardelux --help' for more information.\n");
        EXPECT_EQ(o.out, "");
    }
}

TEST_F(Cli, APrinterThatCannotBeUsedIsNamedEscaped) {
    const Outcome o = run({"--lpt1", "x\x1b]0;pwned\a\x1b[2J"});
    EXPECT_EQ(exit_code(o), 2);
    EXPECT_EQ(
        o.err.rfind("vardelux: --lpt1: unknown printer 'x\\x1B]0;pwned\\x07\\x1B[2J': use ", 0), 0u)
        << o.err;
    EXPECT_EQ(o.err.find_first_of("\x1b\a"), std::string::npos) << o.err;
    EXPECT_TRUE(o.err.ends_with(" or snmp://HOST\n")) << "no full stop: " << o.err;
}

// Without libcups a network printer cannot be used, and the message that
// says so shows its URI without the login; one refused for its login is
// refused before the library is wanted.
TEST_F(Cli, WithoutTheCupsLibraryNoMessageShowsThePassword) {
    // What the dynamic loader finds first under that name is no library.
    std::ofstream(dir_ / "libcups.so.2") << "not a library\n";
    env_ = {{"LD_LIBRARY_PATH", dir_.string()}};
    const std::pair<std::string, std::string> cases[] = {
        {"ipp://ops:S3cret@127.0.0.1:1/ipp/print", "cannot use ipp://127.0.0.1:1/ipp/print: "},
        {"IPPS://ops:S3cret@printer.local/ipp/print",
         "cannot use ipps://printer.local/ipp/print: "},
        {"ipp://ops:S3c%3Fret@printer.local/x", "cannot use ipp://printer.local/x: "},
        {"ipp://ops:S3c/ret@printer.local/x", "percent-encoded"},
        {"ipp://ops:S3c?ret@printer.local/x", "percent-encoded"},
    };
    for (const auto& [uri, part] : cases)
        for (const std::string form : {"--status", "--check"}) {
            const Outcome o = run({form, "--lpt1", uri});
            const std::string said = o.out + o.err;
            EXPECT_EQ(exit_code(o), form == "--check" ? 3 : 2) << uri << ": " << said;
            EXPECT_NE(said.find(part), std::string::npos) << uri << ": " << said;
            EXPECT_EQ(said.find("S3c"), std::string::npos) << uri << ": " << said;
        }
}

// Without a printer device the title and monitor run with no port; after the
// terminal is given back one line says why and what to try.
TEST(CliTerminal, NoPrinterFoundIsToldAfterTheTerminalIsGivenBack) {
    for (const char* dir : {"/dev/lp0", "/dev/lp1", "/dev/lp2", "/dev/usb"})
        if (std::filesystem::exists(dir))
            GTEST_SKIP() << dir << " exists: this machine may have a printer";
    e2e::PtyTerminal t(VARDELUX_BINARY, {});
    ASSERT_TRUE(t.wait_text(18, 13, " Hit ESC to exit, any other key to continue. ", 5000))
        << t.dump();
    EXPECT_EQ(t.dump().find("no printer found"), std::string::npos) << "not while it runs";
    t.send("\x1b");
    const auto status = t.wait_exit(3000);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
    t.settle();
    EXPECT_NE(t.dump().find("vardelux: no printer found behind LPT1-3; try --discover, --lpt1 SPEC "
                            "or --demo"),
              std::string::npos)
        << t.dump();
}

}  // namespace
