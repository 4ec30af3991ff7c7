// The context of one run: its settings, its log, and the steps it runs as operations.
#pragma once

#include <cstdio>
#include <memory>

#include <wx/arrstr.h>
#include <wx/hashmap.h>
#include <wx/longlong.h>
#include <wx/string.h>

#include "setup/SetupFlags.h"

WX_DECLARE_STRING_HASH_MAP(wxString, OemVariables);

class OpenedArchive;
class WritebackFlushes;

// Product title used when oeminfo.dat gives none, and the version appended to it.
extern const char* const kDefaultProductTitle;
extern const char* const kProductVersion;
// The product word: installation directory, runlevel links, rules file, file system.
extern const char* const kProductWord;

// An oeminfo.dat holds one product title: a file larger than this counts as
// missing (anyone who can write HOME could plant a huge one under sudo).
extern const size_t kOemInfoLimit;

// One oeminfo.dat as the run read it, and which file it was.
struct OemInfoFile {
    wxString path;           // absolute
    bool present = false;    // a regular file stood at the name
    bool tooLarge = false;   // larger than kOemInfoLimit: counts as missing
    unsigned long long device = 0, inode = 0, size = 0;
    long long modifiedSeconds = 0;
    long modifiedNanoseconds = 0;
    wxString title;          // the default title where the file gives none
};

// Replaces every "<NAME>" placeholder by its variable; unknown names vanish with their brackets.
wxString ExpandOemVariables(const OemVariables& variables, const wxString& text);

// The installer engine and the context of one run. Every installation step is
// an operation of this class working on the members below.
class Setup {
public:
    explicit Setup(SetupFlags flags);

    // User-interface hooks, neutral here, overridden by a front-end.
    virtual bool UICopyFiles(const wxString& name, int index, int total);
    // Asked often while the payload is checked; false stops the check.
    virtual bool UIContinueCheck();
    virtual void ShowMessage(const wxString& text, const wxString& caption);
    virtual ~Setup();
    virtual int Run(const wxString& oemDir);

    Setup(const Setup&) = delete;
    Setup& operator=(const Setup&) = delete;

    // One line in the run's log, for what happened before the run began.
    void WriteToLog(const wxString& text);

    // Product identity (setup/Setup.cpp, setup/OemVariables.cpp).
    void LoadOemInfo(const wxString& dir);
    wxString ExpandOemVariables(const wxString& text) const;

    // System check (probe/CheckSystem.cpp).
    bool CheckSystem(const wxString& oemDir);

    // Payload (payload/Payload.cpp, payload/PayloadCheck.cpp).
    wxLongLong GetPayloadSize() const;
    bool CheckPayload();
    bool CopyFiles();

    // Integration steps (integrate/).
    bool PreInstall();
    bool PostInstall();
    bool Uninstall();
    bool RemoveInstallation();

protected:
    // Stretches of PostInstall, one file each under integrate/.
    bool WriteScripts(wxString& runlevelScriptPath);        // BootIntegration.cpp
    void WriteUdevRules();                                   // BootIntegration.cpp
    void HookIntoBoot(const wxString& runlevelScriptPath);   // BootIntegration.cpp
    bool StartDriver();   // BootIntegration.cpp; true when the driver script's start ended with 0
    void KeepSystemHeaders();                                // Libraries.cpp
    void InstallHeaders();                                   // Libraries.cpp
    void LinkLibraries();                                    // Libraries.cpp
    void LinkTools();                                        // Libraries.cpp

    // What the kernel module build came to: whether make made the module (it
    // exited with 0), and whether every step succeeded, the Makefile included.
    struct ModuleBuild {
        bool made = false;
        bool succeeded = false;
    };
    ModuleBuild BuildKernelModule();                         // KernelBuild.cpp

    wxString installDir;
    wxString oemDir;
    wxString logPath;
    std::uint32_t components;
    std::uint32_t kernelOk;
    std::uint32_t platform;
    wxArrayString targetDirs;
    OemVariables oemVariables;
    FILE* logFile;
    SetupFlags flags;
    wxString kernelRelease;
    // The oeminfo.dat read at construction: the system check reads the title
    // again, and from the same file takes it without parsing it twice.
    OemInfoFile packageOemInfo;
    // data.zip as CheckPayload opened it: CopyFiles reads that file, not the
    // name. The archive's type belongs to payload/, so it comes with the
    // function that releases it.
    using CheckedPayload = std::unique_ptr<OpenedArchive, void (*)(OpenedArchive*)>;
    CheckedPayload checkedPayload{nullptr, nullptr};
    // What the flushes of the copy's write-back came to (set by a copy that
    // succeeded); the run reads it after its own flush at the end.
    std::shared_ptr<const WritebackFlushes> writebackFlushes;
};
