// Complete installations of the sample package by the real program: the
// module built by make through the generated Makefile against the kernel
// build tree, the driver loaded, the system's own CAPI files kept in the
// backup, and the installed uninstaller taking all of it off again.
#include "tests/sandbox/CompleteInstall.h"
#include "tests/sandbox/Dialogue.h"
#include "tests/support/Checks.h"
#include "tests/support/FaultPackage.h"
#include "tests/support/InstallerInvariant.h"

#include <fstream>
#include <regex>
#include <set>
#include <sstream>

namespace {

using namespace complete;

// The texts one language contributes to the expected output, together with the environment that
// selects it. Tests join these pieces in the order the installer prints them, so each piece
// carries its own line end, except copyLine and logNamed, which are continued by a file name or
// the log's path.
struct Language {
    std::vector<std::string> env;
    std::string banner;
    std::string preparing;
    std::string copying;
    std::string copyLine;      // the start of each copy line
    std::string finishing;
    std::string installed;
    std::string removed;
    std::string buildFailed;   // the message's first line; the second names the log
    std::string notStarted;    // the same for a driver that did not start
    std::string logNamed;
};

const Language kGerman = {
    {"LANG=de_DE.UTF-8"},
    dialogue::kBanner,
    dialogue::kPreparing,
    dialogue::kCopying,
    "    Kopiere Datei ",
    dialogue::kFinishing,
    dialogue::kInstalled,
    dialogue::kRemoved,
    "Bei der Installation des CAPI Treibers ist ein Fehler aufgetreten.\n",
    "Der CAPI Treiber wurde installiert, konnte aber nicht gestartet werden.\n",
    "Genauere Informationen finden Sie in der Datei ",
};

// No variable is added to the environment here, so English is what the run speaks by default. The
// banner is the same constant as in German, since it is not translated.
const Language kEnglish = {
    {},
    dialogue::kBanner,
    "Preparing the system for the installation...\n",
    "Copying files...\n",
    "    Copying file ",
    "Finishing the installation...\n",
    "Vandor ISDN 3.6.5274 has been installed completely and started\n",
    "Vandor ISDN 3.6.5274 has been removed completely from your system\n",
    "An error occurred while installing the CAPI driver.\n",
    "The CAPI driver has been installed but could not be started.\n",
    "You will find more detailed information in the file ",
};

// Puts a backslash before each character that has a meaning in a regular expression, so that fixed
// text can be joined with real patterns. In the replacement, $& is the matched character: " [Y/n]
// " becomes " \[Y/n\] ". Unquoted, the brackets would match just one of the characters between
// them.
std::string RegexQuoted(const std::string& text)
{
    return std::regex_replace(text, std::regex(R"([\[\]?.*+()^$|{}\\])"), R"(\$&)");
}

// Normal mode in German with Enter at every question, line by line: the
// banner, the console tools' question, the disk-space line, the confirmation,
// the steps with one line per copied file, and the end the run came to.
void ExpectTheWholeGermanDialogue(const std::string& out, const std::string& end)
{
    using namespace dialogue;
    // Only the free and needed space and the names of the copied files may vary. A size such as
    // 512kB or 12.3MB fits the pattern, and at least one copy line has to appear.
    const std::regex dialogue(RegexQuoted(kBanner + kConsoleTools) +
                              "Verfügbarer Platz [0-9]+(kB|\\.[0-9]MB|\\.[0-9]GB), "
                              "benötigter Platz [0-9]+(kB|\\.[0-9]MB|\\.[0-9]GB)\n\n" +
                              RegexQuoted(kConfirm + kPreparing + kCopying) +
                              "(    Kopiere Datei [0-9a-f]+/[0-9a-f]+/[0-9a-f]+/[^/\n]+\n)+" + RegexQuoted(end));
    // regex_match has to consume the whole output, so a stray line or a repeated question fails as
    // surely as a missing one.
    EXPECT_TRUE(std::regex_match(out, dialogue)) << out;
    // The pattern above accepts any file name, so one file that must be copied is looked for by
    // name.
    EXPECT_NE(out.find("    Kopiere Datei 1/1/0/rmtcapi\n"), std::string::npos) << out;
}

// Paths changed outside the installation directory, whose files are the payload's.
std::set<std::string> ChangedOutsideTheInstallation(const Sandbox& sandbox)
{
    // The prefix is compared with its trailing slash, so a neighbour such as /usr/lib/vandor2
    // would still count as outside, while the directory itself is left out by the equality test.
    std::set<std::string> changed;
    for (const auto& [path, change] : sandbox.Changes())
        if (path != kInstall && path.rfind(kInstall + "/", 0) != 0)
            changed.insert(path);
    return changed;
}

// One way to run the installation. The language, the arguments and the udev directory together
// decide which output, log entries and changed files the test expects.
struct CompleteCase {
    const char* name;
    bool german;
    std::vector<std::string> args;   // none: Normal mode, Enter typed at every question
    bool udevRules;                  // the system has /etc/udev/rules.d
};

void PrintTo(const CompleteCase& c, std::ostream* os)
{
    *os << c.name;
}

// Each case gets a fresh sandbox. The helpers below check the state right after the installation,
// so they have to run before the uninstaller does.
class CompleteInstallTest : public ::testing::TestWithParam<CompleteCase> {
protected:
    // The rules directory has to be hidden before the installer starts, because its absence is
    // what makes the installer skip both the rules file and the reload command.
    void SetUp() override
    {
        if (GetParam().german) {
            REQUIRE_GERMAN_LOCALE();
        }
        if (!GetParam().udevRules)
            sandbox.Hide("/etc/udev/rules.d");
    }

    const Language& Speaking() const { return GetParam().german ? kGerman : kEnglish; }

    // Without arguments the run asks two questions, about the console tools and for the
    // confirmation, so two line ends are supplied along with the prompt they answer. Silent runs
    // ask nothing and get no input.
    RunOptions Options() const
    {
        RunOptions options = InstallerInvariant::Options();
        options.env = Speaking().env;
        if (GetParam().args.empty()) {
            options.stdinText = "\n\n";
            options.promptText = " [Y/n] ";
        }
        return options;
    }

    // Follows the module from make to its installed place: it must be an ELF object holding
    // symbols from both of its sources, and the copy in driver must be identical to it, although
    // it is named .o there. The log has to show the commands that did this.
    void ExpectModuleBuiltFromThePayload() const
    {
        const std::string module = sandbox.ReadFile(kInstall + "/build/lcapi.ko");
        // The literal is split because a hexadecimal escape takes every hex digit that follows,
        // and the E of ELF is one.
        EXPECT_EQ(module.rfind("\x7f" "ELF", 0), 0u) << "no module object from make";
        // Made of the payload's linux.c and its prebuilt lcapibase.o.
        EXPECT_NE(module.find("lcapi_init"), std::string::npos);
        EXPECT_NE(module.find("lcapi_base_version"), std::string::npos);
        EXPECT_TRUE(sandbox.Exists(kInstall + "/build/linux.o"));
        EXPECT_EQ(sandbox.ReadFile(kInstall + "/driver/lcapi.o"), module);
        const std::string log = sandbox.Log();
        // Command output is logged with three leading spaces. LogRuns drops such lines, so they
        // are searched for in the raw log.
        EXPECT_NE(log.find("   make -C /lib/modules/" + InstallerInvariant::kRelease + "/build SUBDIRS=" + kInstall +
                           "/build modules\n"),
                  std::string::npos)
            << log;
        EXPECT_NE(log.find("   cp lcapi.ko ../driver/lcapi.o\n"), std::string::npos) << log;
    }

    // The system's own library and header must have moved into the backup unchanged. In their old
    // places the library is now a link into the installation, while the header is a plain copy of
    // the package's.
    void ExpectSystemFilesInTheBackup() const
    {
        const InstallerInvariant::SystemFiles& own = system.System();
        EXPECT_EQ(sandbox.ReadFile(kInstall + "/backup/lib/libcapi20.so.3"), own.library);
        EXPECT_EQ(sandbox.ReadFile(kInstall + "/backup/include/capi20.h"), own.header);
        EXPECT_EQ(sandbox.ReadLink(system.LibraryDir() + "/libcapi20.so.3"), kInstall + "/libcapi20.so.3");
        EXPECT_EQ(sandbox.ReadFile("/usr/include/capi20.h"), fault::ReadHostFile(std::string(SOURCE_DIR) + "/sample/include/capi20.h"));
    }

    // One line per step, in the order the steps run.
    void ExpectTheLogOfACompleteInstallation() const
    {
        std::vector<std::string> expected = {"PreInstall started", "PreInstall finished", "PostInstall started"};
        // The reload comes before the build, and is expected only where the rules directory
        // exists.
        if (GetParam().udevRules)
            expected.insert(expected.end(),
                            {"Exec(udevcontrol reload_rules)", "Exec(udevcontrol reload_rules) returned 0:"});
        expected.insert(expected.end(), {"Exec(make)", "Exec(make) returned 0:", "Exec(" + kInstall + "/runcapi.rc start)",
                                         "Exec(" + kInstall + "/runcapi.rc start) returned 0:", "PostInstall finished"});
        const auto runs = LogRuns(sandbox.Log());
        ASSERT_EQ(runs.size(), 1u) << sandbox.Log();
        const std::vector<std::string>& entries = runs[0];
        // The counts must agree before the loop, which uses one index for both lists.
        ASSERT_EQ(entries.size(), expected.size()) << Lines(entries);
        // Entries are compared by their beginning, so text that follows the expected words, such
        // as more after "returned 0:", is accepted.
        for (size_t i = 0; i < entries.size(); ++i)
            EXPECT_EQ(entries[i].rfind(expected[i], 0), 0u) << entries[i] << "\nexpected: " << expected[i];
    }

    Sandbox sandbox;
    // Initialised with the sandbox, so it has to stay declared after it.
    InstallerInvariant system{sandbox};
};

// Installs, checks everything the installation changed, then runs the installed uninstaller in the
// same sandbox and checks what is left. Both runs append to one log and one record of calls, which
// is why the later checks look at the second run.
TEST_P(CompleteInstallTest, InstallsBuildsStartsAndTheUninstallerTakesItAllOff)
{
    std::vector<std::string> argv = {dialogue::kSetup};
    argv.insert(argv.end(), GetParam().args.begin(), GetParam().args.end());
    const RunResult installed = system.Run(argv, {0}, Options());
    // The ending is the same for silent and normal runs; what comes before it differs, and is
    // compared in full only for the German dialogue.
    EXPECT_TRUE(EndsWith(installed.out, Speaking().finishing + Speaking().installed)) << installed.out;
    if (GetParam().german && GetParam().args.empty())
        ExpectTheWholeGermanDialogue(installed.out, dialogue::kFinishing + dialogue::kInstalled);

    ExpectModuleBuiltFromThePayload();
    // The list is compared as a whole, so a second load of the module would fail as well.
    EXPECT_EQ(sandbox.Calls("insmod"), std::vector<std::string>{kInstall + "/driver/lcapi.o"});
    EXPECT_EQ(sandbox.Calls("mount"), std::vector<std::string>{"vandorfs /dev/capi -t vandorfs"});
    ExpectSystemFilesInTheBackup();
    EXPECT_EQ(sandbox.Exists("/etc/udev/rules.d/10-vandor.rules"), GetParam().udevRules);
    EXPECT_EQ(sandbox.Calls("udevcontrol").size(), GetParam().udevRules ? 1u : 0u);
    ExpectTheLogOfACompleteInstallation();
    // The complete set of changes outside the installation directory, so an unexpected file fails
    // the test too. Runlevels 0 to 6 all get a K08 link, but only 2, 3 and 5 also get an S19 link
    // that starts the driver.
    std::set<std::string> expected = {
        "/dev/capi", "/dev/capi20", "/etc/init.d/runcapi.rc", "/etc/rc0.d/K08vandor", "/etc/rc1.d/K08vandor",
        "/etc/rc2.d/K08vandor", "/etc/rc2.d/S19vandor", "/etc/rc3.d/K08vandor", "/etc/rc3.d/S19vandor",
        "/etc/rc4.d/K08vandor", "/etc/rc5.d/K08vandor", "/etc/rc5.d/S19vandor", "/etc/rc6.d/K08vandor",
        "/usr/bin/capicfg", "/usr/bin/tracer", "/usr/include/capi20.h", "/usr/include/capiutil.h",
        "/usr/lib32/libcapi20.so", "/usr/lib32/libcapi20.so.2", "/usr/lib32/libcapi20.so.3", "/usr/lib64/libcapi20.so",
        "/usr/lib64/libcapi20.so.2", "/usr/lib64/libcapi20.so.3"};
    if (GetParam().udevRules)
        expected.insert("/etc/udev/rules.d/10-vandor.rules");
    if (UnderEmulation())
        expected.erase("/dev/capi20");   // see below
    EXPECT_EQ(ChangedOutsideTheInstallation(sandbox), expected);

    // Fresh options, without typed answers even after a normal installation: the uninstaller asks
    // nothing, and its whole output is the banner and one line.
    RunOptions removal = InstallerInvariant::Options();
    removal.env = Speaking().env;
    const RunResult removed = system.Run({kInstall + "/uninstall"}, {0}, removal);
    EXPECT_EQ(removed.out, dialogue::kBanner + Speaking().removed);
    const auto runs = LogRuns(sandbox.Log());
    // The first run is the installation, the second the removal. Stopping here if one is missing
    // keeps runs[1] valid.
    ASSERT_EQ(runs.size(), 2u) << sandbox.Log();
    std::vector<std::string> removalLog = {"PreInstall started", "Exec(" + kInstall + "/runcapi.rc stop)",
                                        "Exec(" + kInstall + "/runcapi.rc stop) returned 0:"};
    // The rules are reloaded at removal as well, after the driver has been stopped, again only if
    // the directory exists.
    if (GetParam().udevRules)
        removalLog.insert(removalLog.end(),
                          {"Exec(udevcontrol reload_rules)", "Exec(udevcontrol reload_rules) returned 0:"});
    removalLog.push_back("PreInstall finished");
    EXPECT_EQ(Lines(runs[1]), Lines(removalLog));
    EXPECT_EQ(sandbox.Calls("rmmod"), std::vector<std::string>{"lcapi"});
    system.ExpectSystemBack();
    std::set<std::string> left;
    for (const auto& [path, change] : sandbox.Changes())
        left.insert(path);
    // Left behind by the driver script, which makes them and is not undone.
    // Under emulation the run is in a user namespace, where mknod of a device
    // is refused: there is no /dev/capi20 then.
    if (UnderEmulation())
        EXPECT_EQ(left, (std::set<std::string>{"/dev/capi"}));
    else
        EXPECT_EQ(left, (std::set<std::string>{"/dev/capi", "/dev/capi20"}));
}

// Four cases instead of all eight: each pairing of language with mode, of language with udev, and
// of mode with udev still occurs once. The names become part of the test names.
INSTANTIATE_TEST_SUITE_P(Cases, CompleteInstallTest,
                         ::testing::Values(CompleteCase{"NormalGerman", true, {}, true},
                                           CompleteCase{"NormalEnglishWithoutUdev", false, {}, false},
                                           CompleteCase{"SilentGermanWithoutUdev", true, {"-s", "-c"}, false},
                                           CompleteCase{"SilentEnglish", false, {"-s", "-c"}, true}),
                         [](const ::testing::TestParamInfo<CompleteCase>& info) { return std::string(info.param.name); });

// A build that fails, in the German dialogue with Enter at every question,
// leaves the driver integrated but neither hooked into the boot nor started,
// tells where the log is, and the uninstaller still takes every piece of it off.
TEST(CompleteInstallFailureTest, FailedBuildLeavesAnInstallationTheUninstallerRemoves)
{
    REQUIRE_GERMAN_LOCALE();
    Sandbox sandbox;
    InstallerInvariant system(sandbox);
    // Has to be in place before the installer runs: make then ends with 2, which the log shows,
    // and the installer itself ends with 6.
    sandbox.AddKernelTree(InstallerInvariant::kRelease, "fail");
    RunOptions options = InstallerInvariant::Options();
    options.env = kGerman.env;
    // A separate copy, so that the typed answers go to the installation alone; the uninstaller
    // later runs with the plain options.
    RunOptions answering = options;
    answering.stdinText = "\n\n";
    answering.promptText = " [Y/n] ";

    const RunResult result = system.Run({dialogue::kSetup}, {6}, answering);
    // The failure message replaces the usual success line, and the path of the log closes the
    // output. The helper quotes this ending, so the dots in the path match only dots.
    ExpectTheWholeGermanDialogue(result.out, kGerman.finishing + kGerman.buildFailed + kGerman.logNamed +
                                                 sandbox.Home() + "/setup.log.\n");
    EXPECT_EQ(result.err, "");

    const auto runs = LogRuns(sandbox.Log());
    ASSERT_EQ(runs.size(), 1u) << sandbox.Log();
    const std::vector<std::string> expected = {"PreInstall started", "PreInstall finished", "PostInstall started",
                                               "Exec(udevcontrol reload_rules)", "Exec(udevcontrol reload_rules) returned 0:",
                                               "Exec(make)", "Exec(make) returned 2:", "PostInstall finished"};
    // No start of runcapi.rc appears between the failed make and the end of PostInstall: the
    // driver is not started after a failed build.
    EXPECT_EQ(Lines(runs[0]), Lines(expected));

    // Integrated, but no runlevel links and no device nodes.
    EXPECT_EQ(ChangedOutsideTheInstallation(sandbox),
              (std::set<std::string>{"/etc/init.d/runcapi.rc", "/etc/udev/rules.d/10-vandor.rules", "/usr/bin/capicfg",
                                     "/usr/bin/tracer", "/usr/include/capi20.h", "/usr/include/capiutil.h",
                                     "/usr/lib32/libcapi20.so", "/usr/lib32/libcapi20.so.2", "/usr/lib32/libcapi20.so.3",
                                     "/usr/lib64/libcapi20.so", "/usr/lib64/libcapi20.so.2",
                                     "/usr/lib64/libcapi20.so.3"}));
    EXPECT_TRUE(sandbox.IsSymlink(system.LibraryDir() + "/libcapi20.so.3"));
    EXPECT_TRUE(sandbox.Exists(kInstall + "/runcapi.rc"));
    EXPECT_TRUE(sandbox.Exists(kInstall + "/rmtcapi"));
    // The module reaches the driver directory only after a successful make, so there is nothing to
    // load and insmod must not have been called.
    EXPECT_FALSE(sandbox.Exists(kInstall + "/driver/lcapi.o"));
    EXPECT_TRUE(sandbox.Calls("insmod").empty());

    system.UninstallAndExpectSystemBack(options);
    // The driver never started, so not even its device nodes are left.
    EXPECT_TRUE(sandbox.Changes().empty()) << DescribeChanges(sandbox.Changes());
}

// A driver whose start fails (its file system cannot be mounted) stays
// installed and hooked into the boot; the run ends with 6 and says so instead
// of reporting it started, and the log keeps what the start printed.
TEST(CompleteInstallFailureTest, DriverThatDoesNotStartStaysInstalledAndHookedIntoTheBoot)
{
    // The language is held by reference, so that the loop can recognise German by comparing
    // addresses with kGerman; a copy would have an address of its own.
    struct Case {
        const char* name;
        const Language& language;
        bool log;
    };
    for (const Case& c : {Case{"German", kGerman, true}, Case{"English", kEnglish, true},
                          Case{"EnglishWithoutALog", kEnglish, false}}) {
        SCOPED_TRACE(c.name);
        if (&c.language == &kGerman) {
            REQUIRE_GERMAN_LOCALE();
        }
        Sandbox sandbox;
        InstallerInvariant system(sandbox);
        RunOptions options = InstallerInvariant::Options();
        options.env = c.language.env;
        // A home directory that does not exist leaves the run without a log. The installation has
        // to end just the same, with 6, but without the sentence that names the log.
        if (!c.log)
            options.env.push_back("HOME=" + sandbox.Home() + "/missing");
        options.mountFails = true;

        const RunResult result = system.Run({dialogue::kSetup, "-s", "-c"}, {6}, options);

        const Language& l = c.language;
        const std::string head = l.banner + l.preparing + l.copying;
        const std::string tail = l.finishing + l.notStarted +
                                 (c.log ? l.logNamed + sandbox.Home() + "/setup.log.\n" : std::string());
        // Guards the cutting below: the output must be longer than head and tail together, so they
        // cannot overlap and no subtraction wraps around. With a head of 100 characters, a tail of
        // 50 and an output of 400, the copy lines are the 250 characters from position 100.
        ASSERT_GT(result.out.size(), head.size() + tail.size()) << result.out;
        EXPECT_EQ(result.out.substr(0, head.size()), head) << result.out;
        EXPECT_EQ(result.out.substr(result.out.size() - tail.size()), tail) << result.out;
        const std::string copyLines = result.out.substr(head.size(), result.out.size() - head.size() - tail.size());
        // Everything between head and tail must be copy lines in the run's language, at least one
        // of them.
        EXPECT_TRUE(std::regex_match(copyLines, std::regex("(" + l.copyLine + "[0-9a-f]+/[0-9a-f]+/[0-9a-f]+/[^/\n]+\n)+")))
            << copyLines;
        EXPECT_EQ(result.err, "");

        if (c.log) {
            const std::string log = sandbox.Log();
            // Here make returned 0 and the start was tried. Its own status, 32, stays in the log,
            // while the installer ends with 6.
            EXPECT_EQ(LoggedRuns(log), "PreInstall started|PreInstall finished|PostInstall started|"
                                       "Exec(udevcontrol reload_rules)|Exec(udevcontrol reload_rules) returned 0:|"
                                       "Exec(make)|Exec(make) returned 0:|Exec(" + kInstall + "/runcapi.rc start)|"
                                       "Exec(" + kInstall + "/runcapi.rc start) returned 32:|PostInstall finished|\n")
                << log;
            // The entries above leave out command output, so the message of the refused mount is
            // looked for in the raw log, directly below the entry of the start.
            EXPECT_NE(log.find(": Exec(" + kInstall + "/runcapi.rc start) returned 32:\n"
                               "   mount (sandbox fake): vandorfs refused on /dev/capi, as the test asked\n"),
                      std::string::npos)
                << log;
        }
        // The module was loaded and the mount tried once; it is the mount that fails, not the
        // build or the load.
        EXPECT_EQ(sandbox.Calls("insmod"), std::vector<std::string>{kInstall + "/driver/lcapi.o"});
        EXPECT_EQ(sandbox.Calls("mount"), std::vector<std::string>{"vandorfs /dev/capi -t vandorfs"});
        for (const char* file : {"/driver/lcapi.o", "/runcapi.rc", "/uninstall", "/libcapi20.so.3"})
            EXPECT_TRUE(sandbox.Exists(kInstall + file)) << file;
        EXPECT_EQ(sandbox.ReadLink(system.LibraryDir() + "/libcapi20.so.3"), kInstall + "/libcapi20.so.3");
        // A sample of the boot links: stopping in runlevels 0 and 6, starting in 2. In the failed
        // build above none of them exist.
        for (const char* link : {"/etc/rc0.d/K08vandor", "/etc/rc2.d/S19vandor", "/etc/rc6.d/K08vandor"})
            EXPECT_EQ(sandbox.ReadLink(link), "/etc/init.d/runcapi.rc") << link;

        // The options are those of the installation, so the uninstaller also runs with mounting
        // refused and, in the last case, without a home directory.
        system.UninstallAndExpectSystemBack(options);
    }
}

} // namespace
