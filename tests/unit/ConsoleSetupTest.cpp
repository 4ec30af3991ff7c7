// The console context in-process: its interrupt state, the product title it
// reads, the package directory and the language it starts with.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <wx/filefn.h>
#include <wx/filename.h>

#include "app/ConsoleSetup.h"
#include "app/Locale.h"
#include "setup/PackageDir.h"

namespace {

// A directory of its own under /tmp, removed with everything in it.
class TempDir {
public:
    TempDir()
    {
        char pattern[] = "/tmp/app-test.XXXXXX";
        path_ = mkdtemp(pattern) ? pattern : "";
    }
    ~TempDir()
    {
        if (!path_.empty())
            wxFileName::Rmdir(path_, wxPATH_RMDIR_RECURSIVE);
    }
    const std::string& Path() const { return path_; }
    std::string Make(const std::string& name) const
    {
        const std::string dir = path_ + "/" + name;
        mkdir(dir.c_str(), 0755);
        return dir;
    }
    void Write(const std::string& name, const std::string& content) const
    {
        std::ofstream(path_ + "/" + name) << content;
    }

private:
    std::string path_;
};

// HOME points into a temporary directory while a test constructs installer
// objects: their log and the oeminfo.dat fallback live there.
class TemporaryHome {
public:
    TemporaryHome()
    {
        const char* old = getenv("HOME");
        hadHome_ = old != nullptr;
        if (old)
            oldHome_ = old;
        setenv("HOME", home_.Path().c_str(), 1);
    }
    ~TemporaryHome()
    {
        if (hadHome_)
            setenv("HOME", oldHome_.c_str(), 1);
        else
            unsetenv("HOME");
    }
    const TempDir& Dir() const { return home_; }

private:
    TempDir home_;
    std::string oldHome_;
    bool hadHome_ = false;
};

SetupFlags QuietFlags()
{
    SetupFlags flags;
    flags.install = 1;
    flags.outputMode = Quiet;   // no wide output into the test's own stdout
    return flags;
}

class ContextUnderTest : public ConsoleSetup {
public:
    ContextUnderTest() : ConsoleSetup(QuietFlags()) {}
    using ConsoleSetup::EnterPointOfNoReturn;
    using ConsoleSetup::InterruptArrived;
    using Setup::oemDir;
    wxString Product() const { return ExpandOemVariables("<OEMPRODUCT>"); }
};

// The package directory is process-wide: every test that sets it puts back the
// empty one a fresh process starts with (a bare file name has no directory part).
class PackageDirScope {
public:
    explicit PackageDirScope(const std::string& path) { InitPackageDir(path); }
    ~PackageDirScope() { InitPackageDir("setup"); }
};

// ---------------------------------------------------------------- interrupts

// Saves SIGINT/SIGTERM handling and puts it back, for tests that let the
// front-end install its handlers in this process.
class SignalHandlingScope {
public:
    SignalHandlingScope()
    {
        sigaction(SIGINT, nullptr, &oldInt_);
        sigaction(SIGTERM, nullptr, &oldTerm_);
    }
    ~SignalHandlingScope()
    {
        sigaction(SIGINT, &oldInt_, nullptr);
        sigaction(SIGTERM, &oldTerm_, nullptr);
    }

private:
    struct sigaction oldInt_, oldTerm_;
};

TEST(InterruptStateTest, BeforeThePointOfNoReturnAnInterruptAbandonsTheRun)
{
    TemporaryHome home;
    ContextUnderTest setup;
    EXPECT_FALSE(setup.InterruptArrived());
    EXPECT_FALSE(setup.UICopyFiles("1/1/0/rmtcapi", 0, 1));

    setup.Interrupt();
    EXPECT_TRUE(setup.InterruptArrived());
    SignalHandlingScope signals;
    EXPECT_FALSE(setup.EnterPointOfNoReturn());
}

TEST(InterruptStateTest, AfterThePointOfNoReturnAnInterruptOnlyStopsTheCopy)
{
    TemporaryHome home;
    ContextUnderTest setup;
    {
        SignalHandlingScope signals;
        EXPECT_TRUE(setup.EnterPointOfNoReturn());
        struct sigaction action;
        sigaction(SIGINT, nullptr, &action);
        EXPECT_NE(action.sa_flags & SA_RESTART, 0) << "steps after the point of no return must not see EINTR";
    }
    EXPECT_TRUE(setup.UICopyFiles("1/1/0/rmtcapi", 0, 3));

    setup.Interrupt();
    EXPECT_FALSE(setup.InterruptArrived());
    EXPECT_FALSE(setup.UICopyFiles("1/2/0/capicfg", 1, 3));

    setup.Interrupt();
    EXPECT_FALSE(setup.UICopyFiles("1/2/0/tracer", 2, 3));
}

// ---------------------------------------------------------------- product title

const char* const kDefaultProduct = "Vandor ISDN 3.6.5274";

TEST(ProductTitleTest, DefaultWithoutAnyOemFile)
{
    TemporaryHome home;
    TempDir package;
    PackageDirScope scope(package.Path() + "/setup");
    ContextUnderTest setup;
    EXPECT_EQ(setup.Product(), kDefaultProduct);
    setup.LoadOemInfo("");
    EXPECT_EQ(setup.Product(), kDefaultProduct);
}

TEST(ProductTitleTest, PackageTitleIsReplacedByTheOemDirectorysOne)
{
    TemporaryHome home;
    TempDir package, other;
    package.Write("oeminfo.dat", "[OEM]\nAppTitle=Paket ISDN\n");
    PackageDirScope scope(package.Path() + "/setup");

    ContextUnderTest setup;
    EXPECT_EQ(setup.Product(), "Paket ISDN 3.6.5274");

    setup.LoadOemInfo(package.Path());
    EXPECT_EQ(setup.Product(), "Paket ISDN 3.6.5274");
    EXPECT_EQ(setup.oemDir, package.Path());

    // A directory without the file, and no -r at all with nothing in HOME:
    // the default again, whatever the package said.
    setup.LoadOemInfo(other.Path());
    EXPECT_EQ(setup.Product(), kDefaultProduct);
    EXPECT_EQ(setup.oemDir, other.Path());
    setup.LoadOemInfo(package.Path());
    setup.LoadOemInfo("");
    EXPECT_EQ(setup.Product(), kDefaultProduct);
    EXPECT_EQ(setup.oemDir, "");
}

TEST(ProductTitleTest, WithoutOemDirectoryTheHomeDirectorysFileCounts)
{
    TemporaryHome home;
    home.Dir().Write("oeminfo.dat", "[OEM]\nAppTitle=Heim ISDN\n");
    TempDir package;
    PackageDirScope scope(package.Path() + "/setup");
    ContextUnderTest setup;
    setup.LoadOemInfo("");
    EXPECT_EQ(setup.Product(), "Heim ISDN 3.6.5274");
}

std::string ReadText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// An oeminfo.dat holds one title: one larger than 64 KiB counts as missing,
// from the -r directory as from HOME, and the log names it once; one of 64 KiB
// is read. The largest is sparse and never read.
TEST(ProductTitleTest, AFileLargerThan64KiBCountsAsMissing)
{
    const std::string head = "[OEM]\nAppTitle=Gross ISDN\n#";
    struct Case {
        const char* name;
        off_t size;
        const char* product;
    };
    for (const Case& c : {Case{"64 KiB", 64 << 10, "Gross ISDN 3.6.5274"}, Case{"a byte more", (64 << 10) + 1, kDefaultProduct},
                          Case{"64 MiB, sparse", off_t(64) << 20, kDefaultProduct}}) {
        for (const bool fromHome : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (fromHome ? ", in HOME" : ", in the -r directory"));
            TemporaryHome home;
            TempDir package, oem;
            PackageDirScope scope(package.Path() + "/setup");
            const std::string file = (fromHome ? home.Dir().Path() : oem.Path()) + "/oeminfo.dat";
            {
                std::ofstream out(file, std::ios::binary);
                out << head;
                if (c.size <= (1 << 20))
                    out << std::string(static_cast<size_t>(c.size) - head.size() - 1, 'v') << "\n";
            }
            ASSERT_EQ(truncate(file.c_str(), c.size), 0);
            {
                ContextUnderTest setup;
                setup.LoadOemInfo(fromHome ? "" : oem.Path());
                EXPECT_EQ(setup.Product(), c.product);
            }
            const std::string log = ReadText(home.Dir().Path() + "/setup.log");
            const std::string line = ": " + file + " is larger than 65536 bytes and counts as missing\n";
            const size_t at = log.find(line);
            if (std::string(c.product) == kDefaultProduct) {
                EXPECT_NE(at, std::string::npos) << log;
                EXPECT_EQ(log.find(line, at + 1), std::string::npos) << log;
            } else {
                EXPECT_EQ(at, std::string::npos) << log;
            }
        }
    }
}

// The system check reads the title again. From the file the context read at
// the start (-r naming the package directory) it takes the title it has: the
// file is not parsed twice. Here the file is rewritten in place meanwhile,
// keeping its size and time, so that only a second parse would see it.
TEST(ProductTitleTest, ThePackagesFileIsParsedOncePerRun)
{
    TemporaryHome home;
    TempDir package, other;
    const std::string file = package.Path() + "/oeminfo.dat";
    package.Write("oeminfo.dat", "[OEM]\nAppTitle=Erste ISDN\n");
    PackageDirScope scope(package.Path() + "/setup");
    ContextUnderTest setup;
    struct stat before;
    ASSERT_EQ(stat(file.c_str(), &before), 0);
    package.Write("oeminfo.dat", "[OEM]\nAppTitle=Zweit ISDN\n");
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);

    setup.LoadOemInfo(package.Path());
    EXPECT_EQ(setup.Product(), "Erste ISDN 3.6.5274");
    EXPECT_EQ(setup.oemDir, package.Path());
    // Any other file is read.
    other.Write("oeminfo.dat", "[OEM]\nAppTitle=Dritte ISDN\n");
    setup.LoadOemInfo(other.Path());
    EXPECT_EQ(setup.Product(), "Dritte ISDN 3.6.5274");
}

struct TitleCase {
    const char* file;
    const char* product;
};

void PrintTo(const TitleCase& c, std::ostream* os)
{
    *os << c.product;
}

class OemFileTest : public ::testing::TestWithParam<TitleCase> {};

TEST_P(OemFileTest, ReadsTheTitle)
{
    TemporaryHome home;
    setenv("OEM_TEST_NAME", "Umwelt", 1);
    TempDir oem;
    oem.Write("oeminfo.dat", GetParam().file);
    ContextUnderTest setup;
    setup.LoadOemInfo(oem.Path());
    EXPECT_EQ(setup.Product(), wxString::FromUTF8(GetParam().product)) << GetParam().file;
    unsetenv("OEM_TEST_NAME");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OemFileTest,
    ::testing::Values(TitleCase{"[OEM]\nAppTitle=Kabel ISDN\n", "Kabel ISDN 3.6.5274"},
                      TitleCase{"[oem]\napptitle=Klein ISDN\n", "Klein ISDN 3.6.5274"},
                      TitleCase{"[Oem]\nAPPTITLE=Gross ISDN\n", "Gross ISDN 3.6.5274"},
                      TitleCase{"[Other]\nAppTitle=Fremd ISDN\n", "Vandor ISDN 3.6.5274"},
                      TitleCase{"[OEM]\nTitle=Fremd ISDN\n", "Vandor ISDN 3.6.5274"},
                      TitleCase{"[OEM]\nAppTitle=\n", " 3.6.5274"},
                      TitleCase{"[OEM]\nAppTitle=Brücke ISDN\n", "Brücke ISDN 3.6.5274"},
                      // $NAME takes the environment variable's value.
                      TitleCase{"[OEM]\nAppTitle=$OEM_TEST_NAME ISDN\n", "Umwelt ISDN 3.6.5274"}));

// ---------------------------------------------------------------- package directory

TEST(PackageDirTest, TheLastPathComponentIsAlwaysDropped)
{
    struct {
        const char* path;
        const char* dir;
    } cases[] = {{"/media/cd/linux/setup", "/media/cd/linux"},
                 {"/media/cd/linux/", "/media/cd/linux"},
                 {"/media/cd/linux", "/media/cd"},
                 {"/setup", "/"}};
    for (const auto& c : cases) {
        PackageDirScope scope(c.path);
        EXPECT_EQ(GetPackageDir(), c.dir) << c.path;
    }
    PackageDirScope scope("/media/cd/linux/setup");
    EXPECT_EQ(GetPackageFilePath("data.zip"), "/media/cd/linux/data.zip");
}

TEST(PackageDirTest, WithoutPathItIsTheRunningProgramsDirectory)
{
    char exe[4096];
    const ssize_t size = readlink("/proc/self/exe", exe, sizeof exe - 1);
    ASSERT_GT(size, 0);
    exe[size] = '\0';
    PackageDirScope scope("");
    EXPECT_EQ(GetPackageDir(), wxFileName(exe).GetPath());
}

TEST(PackageDirTest, AnEmptyDirectoryGivesRelativeFilePaths)
{
    PackageDirScope scope("setup");
    EXPECT_EQ(GetPackageDir(), "");
    EXPECT_EQ(GetPackageFilePath("oeminfo.dat"), "oeminfo.dat");
}

// ---------------------------------------------------------------- language

TEST(ChooseLanguageTest, SystemLanguageOnlyWithItsCatalogDirectory)
{
    TempDir package;
    package.Make("de");
    package.Make("en");
    wxLanguageInfo german{}, french{}, bare{};
    german.CanonicalName = "de_DE";
    french.CanonicalName = "fr_FR";
    bare.CanonicalName = "de";

    EXPECT_EQ(ChooseLanguage(&german, package.Path()), wxLANGUAGE_DEFAULT);
    EXPECT_EQ(ChooseLanguage(&bare, package.Path()), wxLANGUAGE_DEFAULT);
    EXPECT_EQ(ChooseLanguage(&french, package.Path()), wxLANGUAGE_ENGLISH);
    // A language the library does not know (its locale is not generated here).
    EXPECT_EQ(ChooseLanguage(nullptr, package.Path()), wxLANGUAGE_ENGLISH);

    TempDir englishOnly;
    englishOnly.Make("en");
    EXPECT_EQ(ChooseLanguage(&german, englishOnly.Path()), wxLANGUAGE_ENGLISH);
}

} // namespace
