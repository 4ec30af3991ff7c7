// The context of one run: the product's names and variables, and the log it opens.
#include "setup/Setup.h"

#include <sys/stat.h>
#include <unistd.h>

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
const size_t kOemInfoLimit = 64 << 10;

namespace {

// Fixed product variables besides the title.
const char* const kOemMail = "service@vandor.example";
const char* const kOemUrl = "http://www.vandor.example/isdn";
const char* const kOemYear = "2012";
const char* const kOemName = "Brenholt Aktiengesellschaft";

bool SameFile(const OemInfoFile& a, const OemInfoFile& b)
{
    return a.present && b.present && a.device == b.device && a.inode == b.inode && a.size == b.size &&
           a.modifiedSeconds == b.modifiedSeconds && a.modifiedNanoseconds == b.modifiedNanoseconds;
}

// The product title from an oeminfo.dat; a relative path is taken under $HOME.
// Only a regular file is read: anything else at the name (a FIFO would hold
// the run up) counts as a missing file, and so does one larger than
// kOemInfoLimit. The file known from before is not parsed again.
OemInfoFile ReadOemInfo(const wxString& file, const OemInfoFile& known)
{
    wxFileName name(file);
    if (!name.IsAbsolute())
        name.MakeAbsolute(wxGetHomeDir());
    OemInfoFile info;
    info.path = name.GetFullPath();
    info.title = kDefaultProductTitle;
    const int fd = OpenRegularFile(info.path);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
        if (fd >= 0)
            close(fd);
        return info;
    }
    info.present = true;
    info.device = st.st_dev;
    info.inode = st.st_ino;
    info.size = static_cast<unsigned long long>(st.st_size);
    info.modifiedSeconds = st.st_mtim.tv_sec;
    info.modifiedNanoseconds = st.st_mtim.tv_nsec;
    if (SameFile(info, known)) {
        close(fd);
        return known;
    }
    wxMemoryBuffer bytes;
    const BoundedRead read = ReadAtMost(fd, kOemInfoLimit, bytes);
    close(fd);
    info.tooLarge = read == BoundedRead::TooLarge;
    if (read != BoundedRead::Whole)
        return info;
    wxMemoryInputStream stream(bytes.GetData(), bytes.GetDataLen());
    wxFileConfig config(stream, wxConvAuto());
    info.title = config.Read("/OEM/AppTitle", kDefaultProductTitle);
    return info;
}

void LogIfTooLarge(FILE* log, const OemInfoFile& info)
{
    if (info.tooLarge)
        WriteLog(log, "%s is larger than %d bytes and counts as missing", info.path, static_cast<int>(kOemInfoLimit));
}

} // namespace

Setup::Setup(SetupFlags flags)
    : components(0), kernelOk(0), platform(0), logFile(nullptr), flags(flags)
{
    const wxDateTime started = wxDateTime::Now();
    packageOemInfo = ReadOemInfo(GetPackageFilePath("oeminfo.dat"), OemInfoFile());
    oemVariables["OEMPRODUCT"] = packageOemInfo.title + kProductVersion;
    oemVariables["OEMMAIL"] = kOemMail;
    oemVariables["OEMURL"] = kOemUrl;
    oemVariables["OEMYEAR"] = kOemYear;
    oemVariables["OEMNAME"] = kOemName;
    logPath = GetLogPath();
    logFile = OpenLog(logPath, started);
    LogIfTooLarge(logFile, packageOemInfo);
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
    const OemInfoFile info = ReadOemInfo(file, packageOemInfo);
    // The same file as at the start was noted then.
    if (!SameFile(info, packageOemInfo))
        LogIfTooLarge(logFile, info);
    oemVariables["OEMPRODUCT"] = info.title + kProductVersion;
}

wxString Setup::ExpandOemVariables(const wxString& text) const
{
    return ::ExpandOemVariables(oemVariables, text);
}
