// The context of one run: the product's names and variables, and the log it opens.
#include "setup/Setup.h"

#include <memory>

#include <wx/convauto.h>
#include <wx/datetime.h>
#include <wx/filename.h>
#include <wx/fileconf.h>
#include <wx/mstream.h>
#include <wx/utils.h>

#include "setup/Log.h"
#include "setup/PackageDir.h"
#include "setup/RegularFile.h"

const char* const kDefaultProductTitle = "Vandor ISDN";
const char* const kProductVersion = " 3.6.5274";
const char* const kProductWord = "vandor";

namespace {

// Fixed product variables besides the title.
const char* const kOemMail = "service@vandor.example";
const char* const kOemUrl = "http://www.vandor.example/isdn";
const char* const kOemYear = "2012";
const char* const kOemName = "Brenholt Aktiengesellschaft";

// The product title from an oeminfo.dat; a relative path is taken under $HOME.
// Only a regular file is read: anything else at the name (a FIFO would hold
// the run up) counts as a missing file.
wxString ReadProductTitle(const wxString& file)
{
    wxFileName name(file);
    if (!name.IsAbsolute())
        name.MakeAbsolute(wxGetHomeDir());
    wxMemoryBuffer bytes;
    if (!ReadRegularFile(name.GetFullPath(), bytes))
        return kDefaultProductTitle;
    wxMemoryInputStream stream(bytes.GetData(), bytes.GetDataLen());
    wxFileConfig config(stream, wxConvAuto());
    return config.Read("/OEM/AppTitle", kDefaultProductTitle);
}

} // namespace

Setup::Setup(SetupFlags flags)
    : components(0), kernelOk(0), platform(0), logFile(nullptr), flags(flags)
{
    const wxDateTime started = wxDateTime::Now();
    oemVariables["OEMPRODUCT"] = ReadProductTitle(GetPackageFilePath("oeminfo.dat")) + kProductVersion;
    oemVariables["OEMMAIL"] = kOemMail;
    oemVariables["OEMURL"] = kOemUrl;
    oemVariables["OEMYEAR"] = kOemYear;
    oemVariables["OEMNAME"] = kOemName;
    logPath = GetLogPath();
    logFile = OpenLog(logPath, started);
}

Setup::~Setup()
{
    CloseLog(logFile);
}

void Setup::WriteToLog(const wxString& text)
{
    WriteLog(logFile, text);
}

bool Setup::UICopyFiles(const wxString&, int, int)
{
    return true;
}

bool Setup::UIContinueCheck()
{
    return true;
}

void Setup::ShowMessage(const wxString&, const wxString&) {}

int Setup::Run(const wxString&)
{
    return 0;
}

void Setup::LoadOemInfo(const wxString& dir)
{
    const wxString file = wxFileName(dir, "oeminfo.dat").GetFullPath();
    oemDir = dir;
    oemVariables["OEMPRODUCT"] = ReadProductTitle(file) + kProductVersion;
}

wxString Setup::ExpandOemVariables(const wxString& text) const
{
    return ::ExpandOemVariables(oemVariables, text);
}
