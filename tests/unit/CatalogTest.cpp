/*
 * Checks the installer's message catalogs against its sources by running the gettext tools in a
 * shell. SetUp collects the source files, has xgettext write their texts to a template in a
 * temporary directory and proves that a known text arrived there. Each test then compares that
 * template with one catalog through msgcmp, and TearDown removes the directory.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <wx/dir.h>
#include <wx/filename.h>

namespace {

struct CommandResult {
    int status = -1;
    std::string output;   // standard output and standard error
};

// The status stays -1 when the pipe cannot be opened or a signal ends the shell, so a check for 0
// covers these cases too. Reading goes on to end of file because closing the pipe early could stop
// a command that is still writing.
CommandResult RunCommand(const std::string& command)
{
    CommandResult result;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe)
        return result;
    char buffer[4096];
    size_t size;
    while ((size = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        result.output.append(buffer, size);
    const int status = pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

std::string Quote(const wxString& text)
{
    wxString quoted = text;
    // Nothing can be escaped inside single quotes, so the string is closed, an escaped quote added
    // and a new string opened: it's becomes 'it'\''s'.
    quoted.Replace("'", "'\\''");
    return "'" + std::string(quoted.utf8_str()) + "'";
}

// Every source file of the installer, as the catalog extraction sees them.
std::string InstallerSources()
{
    std::string list;
    for (const char* dir : {"app", "setup", "probe", "payload", "integrate"}) {
        for (const char* pattern : {"*.cpp", "*.h"}) {
            wxArrayString files;
            wxDir::GetAllFiles(wxString(SOURCE_DIR) + "/" + dir, &files, pattern);
            for (const wxString& file : files)
                list += " " + Quote(file);
        }
    }
    return list;
}

class CatalogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/catalog-test.XXXXXX";
        ASSERT_TRUE(mkdtemp(pattern));
        dir_ = pattern;
        templatePath_ = dir_ + "/setup.pot";
        // The bare -k switches off xgettext's built-in keywords, so that only the names after it
        // count; wxPLURAL:1,2 takes the first two arguments as singular and plural.
        const CommandResult extract =
            RunCommand("xgettext --from-code=UTF-8 -k -kwxGetTranslation -k_ -kwxTRANSLATE -kwxPLURAL:1,2 -o " +
                       templatePath_ + InstallerSources());
        ASSERT_EQ(extract.status, 0) << extract.output;
        // Guards the extraction itself: a wrong keyword list would find nothing
        // and every comparison below would pass.
        const CommandResult known = RunCommand("grep -c '^msgid \"Installation abgebrochen\"$' " + templatePath_);
        ASSERT_EQ(known.output, "1\n") << "the extraction missed a text the installer is known to use";
    }
    void TearDown() override { wxFileName::Rmdir(dir_, wxPATH_RMDIR_RECURSIVE); }

    // msgcmp fails for every text of the template without a translation in the catalog.
    void ExpectTranslatesEveryText(const char* catalog)
    {
        const CommandResult compare =
            RunCommand("msgcmp " + Quote(wxString(SOURCE_DIR) + "/po/" + catalog) + " " + templatePath_);
        EXPECT_EQ(compare.status, 0) << "texts without a translation in po/" << catalog << ":\n" << compare.output;
    }

    std::string dir_;
    std::string templatePath_;
};

TEST_F(CatalogTest, EveryTextOfTheInstallerHasAnEnglishTranslation)
{
    ExpectTranslatesEveryText("en.po");
}

TEST_F(CatalogTest, EveryTextOfTheInstallerIsInTheGermanCatalog)
{
    ExpectTranslatesEveryText("de.po");
}

} // namespace
