// makepayload: builds a payload archive (data.zip) from a manifest.
//
//   makepayload [-0] [-d DIR]... ARCHIVE MANIFEST
//
// Each manifest line describes one entry; blank lines and lines starting with
// "#" are skipped:
//
//   DIR COMPONENTS PLATFORM SOURCE [NAME [MODE]]
//
// DIR, COMPONENTS and PLATFORM are the hexadecimal fields of the entry name and
// are copied into it as written; NAME is the file name in the target directory
// (default: SOURCE's own name); MODE, in octal, gives the permission bits
// (default: SOURCE's). The entry's time is SOURCE's modification time. A
// relative SOURCE is looked for in each -d directory in turn, then in the
// manifest's directory. -0 stores the entries instead of deflating them.

#include <sys/stat.h>

#include <cstdio>

#include <wx/cmdline.h>
#include <wx/filename.h>
#include <wx/init.h>
#include <wx/textfile.h>
#include <wx/tokenzr.h>

#include "payload/PayloadWriter.h"

namespace {

struct Options {
    wxString archive;
    wxString manifest;
    wxArrayString sourceDirs;
    PayloadWriter::Method method = PayloadWriter::Deflated;
};

struct ManifestLine {
    wxString entryName;
    wxString source;
    long mode = -1;   // permission bits, -1: the source's own
};

void Fail(const wxString& message)
{
    fprintf(stderr, "makepayload: %s\n", static_cast<const char*>(message.utf8_str()));
}

bool ParseCommandLine(int argc, char** argv, Options& options)
{
    static const wxCmdLineEntryDesc description[] = {
        {wxCMD_LINE_SWITCH, "0", nullptr, "store entries instead of deflating them", wxCMD_LINE_VAL_NONE, 0},
        {wxCMD_LINE_OPTION, "d", nullptr, "directory to look for relative sources in", wxCMD_LINE_VAL_STRING,
         wxCMD_LINE_PARAM_MULTIPLE},
        {wxCMD_LINE_PARAM, nullptr, nullptr, "archive", wxCMD_LINE_VAL_STRING, 0},
        {wxCMD_LINE_PARAM, nullptr, nullptr, "manifest", wxCMD_LINE_VAL_STRING, 0},
        {wxCMD_LINE_NONE, nullptr, nullptr, nullptr, wxCMD_LINE_VAL_NONE, 0}};
    wxCmdLineParser parser(description, argc, argv);
    if (parser.Parse(true) != 0)
        return false;
    if (parser.Found("0"))
        options.method = PayloadWriter::Stored;
    for (size_t i = 0; i < parser.GetParamCount(); ++i)
        (i == 0 ? options.archive : options.manifest) = parser.GetParam(i);
    for (const wxCmdLineArg& arg : parser.GetArguments()) {
        if (arg.GetKind() == wxCMD_LINE_OPTION && arg.GetShortName() == "d")
            options.sourceDirs.push_back(arg.GetStrVal());
    }
    options.sourceDirs.push_back(wxFileName(options.manifest).GetPath());
    return true;
}

// Fields separated by blanks or tabs; false with a message for a malformed line.
bool ParseManifestLine(const wxString& line, ManifestLine& parsed, wxString& error)
{
    const wxArrayString fields = wxStringTokenize(line, " \t", wxTOKEN_STRTOK);
    if (fields.size() < 4 || fields.size() > 6) {
        error = "expected DIR COMPONENTS PLATFORM SOURCE [NAME [MODE]]";
        return false;
    }
    parsed.source = fields[3];
    const wxString name = fields.size() > 4 ? fields[4] : wxFileName(parsed.source).GetFullName();
    parsed.entryName = fields[0] + "/" + fields[1] + "/" + fields[2] + "/" + name;
    parsed.mode = -1;
    if (fields.size() > 5 && (!fields[5].ToLong(&parsed.mode, 8) || parsed.mode < 0 || parsed.mode > 07777)) {
        error = "MODE must be octal permission bits";
        return false;
    }
    return true;
}

wxString FindSource(const wxString& source, const wxArrayString& sourceDirs)
{
    if (wxFileName(source).IsAbsolute())
        return source;
    for (const wxString& dir : sourceDirs) {
        wxFileName path(source);
        path.MakeAbsolute(dir);
        if (path.FileExists())
            return path.GetFullPath();
    }
    return wxString();
}

bool AddEntry(PayloadWriter& writer, const ManifestLine& line, const Options& options, wxString& error)
{
    const wxString path = FindSource(line.source, options.sourceDirs);
    struct stat info;
    if (path.empty() || stat(path.fn_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        error = "no regular file " + line.source;
        return false;
    }
    const unsigned mode = line.mode < 0 ? info.st_mode : (S_IFREG | static_cast<unsigned>(line.mode));
    const wxDateTime time(static_cast<time_t>(info.st_mtime));
    if (!writer.AddFile(line.entryName, path, mode, time, options.method)) {
        error = "cannot add " + path;
        return false;
    }
    return true;
}

bool BuildArchive(const Options& options)
{
    wxTextFile manifest;
    if (!manifest.Open(options.manifest, wxConvUTF8)) {
        Fail("cannot read " + options.manifest);
        return false;
    }
    PayloadWriter writer(options.archive);
    if (!writer.IsOk()) {
        Fail("cannot create " + options.archive);
        return false;
    }
    for (size_t i = 0; i < manifest.GetLineCount(); ++i) {
        const wxString line = manifest[i].Strip(wxString::both);
        if (line.empty() || line.StartsWith("#"))
            continue;
        ManifestLine parsed;
        wxString error;
        if (!ParseManifestLine(line, parsed, error) || !AddEntry(writer, parsed, options, error)) {
            Fail(wxString::Format("%s:%zu: %s", options.manifest, i + 1, error));
            return false;
        }
    }
    if (!writer.Close()) {
        Fail("cannot write " + options.archive);
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    wxInitializer initializer;
    if (!initializer.IsOk())
        return 1;
    Options options;
    if (!ParseCommandLine(argc, argv, options))
        return 2;
    if (!BuildArchive(options)) {
        wxRemoveFile(options.archive);
        return 1;
    }
    return 0;
}
