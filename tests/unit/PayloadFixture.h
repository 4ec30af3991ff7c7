#pragma once

// Shared by the payload tests: a temporary tree holding the package directory
// (with data.zip), HOME (with setup.log), a working directory and the target
// directories, and a Setup whose members point into it.

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <wx/dir.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/init.h>

#include "payload/PayloadWriter.h"
#include "setup/PackageDir.h"
#include "setup/Setup.h"

struct CopyCall {
    std::string name;
    int index;
    int total;
};

// Setup with its context open to the test and a front-end that records every
// UICopyFiles call and can refuse one.
class PayloadSetup : public Setup {
public:
    explicit PayloadSetup(const std::string& root) : Setup(SetupFlags())
    {
        installDir = root + "/install";
        components = ComponentDriver | ComponentConsole | ComponentGui;
        platform = PlatformX86;
        targetDirs.push_back("");
        targetDirs.push_back(installDir);
        targetDirs.push_back(installDir + "/de");
        targetDirs.push_back(installDir + "/en");
        targetDirs.push_back(installDir + "/build");
    }

    bool UICopyFiles(const wxString& name, int index, int total) override
    {
        calls.push_back({name.ToStdString(), index, total});
        return static_cast<int>(calls.size()) != refuseCall;
    }

    bool UIContinueCheck() override
    {
        ++checkCalls;
        return checkCalls != stopCheckAt;
    }

    std::string Log()
    {
        if (logFile)
            fflush(logFile);
        std::ifstream in(logPath.ToStdString());
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    using Setup::components;
    using Setup::platform;
    using Setup::targetDirs;

    std::vector<CopyCall> calls;
    int refuseCall = 0;   // 1-based number of the UICopyFiles call that returns false
    int checkCalls = 0;
    int stopCheckAt = 0;  // 1-based number of the UIContinueCheck call that returns false
};

class PayloadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/payload-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        for (const char* dir : {"/package", "/home", "/cwd"})
            ASSERT_EQ(mkdir((root + dir).c_str(), 0755), 0);
        const char* home = getenv("HOME");
        oldHome = home ? home : "";
        setenv("HOME", (root + "/home").c_str(), 1);
        oldCwd = wxGetCwd();
        ASSERT_TRUE(wxSetWorkingDirectory(root + "/cwd"));
        InitPackageDir(root + "/package/setup");
        setup.reset(new PayloadSetup(root));
    }

    void TearDown() override
    {
        setup.reset();
        wxSetWorkingDirectory(oldCwd);
        setenv("HOME", oldHome.c_str(), 1);
        wxFileName::Rmdir(root, wxPATH_RMDIR_RECURSIVE);
    }

    std::string ArchivePath() const { return root + "/package/data.zip"; }
    std::string Target(const std::string& relative) const { return root + "/install/" + relative; }

    // A time with an even second: the archive keeps two-second steps.
    static wxDateTime EntryTime() { return wxDateTime(15, wxDateTime::Mar, 2011, 10, 20, 30); }

    struct Entry {
        std::string name;
        std::string data;
        unsigned mode = 0100644;
        PayloadWriter::Method method = PayloadWriter::Deflated;
    };

    void WriteArchive(const std::vector<Entry>& entries)
    {
        PayloadWriter writer(ArchivePath());
        for (const Entry& entry : entries)
            ASSERT_TRUE(writer.AddData(entry.name, entry.data, entry.mode, EntryTime(), entry.method));
        ASSERT_TRUE(writer.Close());
    }

    static std::string ReadFile(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    static void WriteFile(const std::string& path, const std::string& data)
    {
        std::ofstream(path, std::ios::binary) << data;
    }

    static bool Exists(const std::string& path)
    {
        struct stat info;
        return lstat(path.c_str(), &info) == 0;
    }

    static unsigned Mode(const std::string& path)
    {
        struct stat info;
        return stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : ~0u;
    }

    // Every file below the temporary root except the archive and the log,
    // relative to the root, sorted.
    std::vector<std::string> Files() const
    {
        wxArrayString files;
        wxDir::GetAllFiles(root, &files, wxEmptyString, wxDIR_FILES | wxDIR_DIRS | wxDIR_HIDDEN);
        std::vector<std::string> relative;
        for (const wxString& file : files) {
            const std::string path = file.ToStdString().substr(root.size() + 1);
            if (path != "package/data.zip" && path != "home/setup.log")
                relative.push_back(path);
        }
        std::sort(relative.begin(), relative.end());
        return relative;
    }

    // Flips one byte of an entry's data as stored in the archive.
    static void DamageEntryData(const std::string& archive, const std::string& entryName, size_t offset)
    {
        std::fstream file(archive, std::ios::in | std::ios::out | std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        size_t local = bytes.find("PK\3\4");
        // Walk the local headers until the one carrying the entry's name.
        while (local != std::string::npos) {
            const size_t nameLength = static_cast<unsigned char>(bytes[local + 26]) |
                                      static_cast<unsigned char>(bytes[local + 27]) << 8;
            const size_t extraLength = static_cast<unsigned char>(bytes[local + 28]) |
                                       static_cast<unsigned char>(bytes[local + 29]) << 8;
            if (bytes.compare(local + 30, nameLength, entryName) == 0) {
                const size_t position = local + 30 + nameLength + extraLength + offset;
                file.seekp(static_cast<std::streamoff>(position));
                file.put(static_cast<char>(bytes[position] ^ 0x5a));
                return;
            }
            local = bytes.find("PK\3\4", local + 4);
        }
        FAIL() << "no local header for " << entryName;
    }

    // Data that deflate cannot squeeze into nothing.
    static std::string Noise(size_t length, unsigned seed)
    {
        std::string data(length, '\0');
        for (char& c : data) {
            seed = seed * 1103515245u + 12345u;
            c = static_cast<char>(seed >> 16);
        }
        return data;
    }

    wxInitializer initializer;   // the library's application-wide services (paths, config)
    std::string root;
    std::string oldHome;
    wxString oldCwd;
    std::unique_ptr<PayloadSetup> setup;
};
