/*
 * Writes archives, runs the setup over them and judges the outcome by return value, recorded copy
 * calls, log text and the files on disk. An entry name holds a directory index, a component mask,
 * a platform mask and the file name; the masks decide selection and the index picks a slot of the
 * target table. A test puts archive and settings in place before it calls CopyFiles. A file that
 * cannot be created or written lets the copy go on, while a refused call or damaged entry data
 * ends it; both make it return false.
 */
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>

#include <csignal>

#include "PayloadFixture.h"

namespace {

// A function of two arguments, so that EXPECT_PRED2 can print both strings when the check fails.
bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

bool Lacks(const std::string& text, const std::string& part)
{
    return !Contains(text, part);
}

std::vector<std::string> Names(const std::vector<CopyCall>& calls)
{
    std::vector<std::string> names;
    for (const CopyCall& call : calls)
        names.push_back(call.name);
    return names;
}

TEST_F(PayloadTest, SizeSumsTheSelectedEntries)
{
    // The sizes are distinct powers of two, so a sum tells exactly which entries went into it.
    WriteArchive({{"4/1/0/driver", std::string(1, 'd')},
                  {"1/2/0/console", std::string(2, 'c')},
                  {"1/4/8/gui", std::string(4, 'g')},
                  {"1/4/4/gui1", std::string(8, 'o')},
                  {"1/1/2/lib64", std::string(16, 'l')},
                  {"1/1/1/lib32", std::string(32, 'm')},
                  {"1/1/3/both", std::string(64, 'b')},
                  {"1/0/0/none", std::string(128, 'n')}});

    setup->components = 7;
    setup->platform = 10;
    // Platform 10 is 2 + 8: gui (8) and lib64 (2) match, while both (3) fails because bit 1 is
    // absent; an entry needs all its platform bits. The entry none has no component bit and is
    // left out. That leaves 1 + 2 + 4 + 16 = 23.
    EXPECT_EQ(setup->GetPayloadSize(), 1 + 2 + 4 + 16);
    setup->components = 5;   // console tools declined
    setup->platform = 1;
    EXPECT_EQ(setup->GetPayloadSize(), 1 + 32);
    setup->components = 6;   // no driver
    setup->platform = 5;
    EXPECT_EQ(setup->GetPayloadSize(), 2 + 8);
    EXPECT_TRUE(setup->calls.empty());
    EXPECT_EQ(Files(), std::vector<std::string>{});
}

TEST_F(PayloadTest, CopyExtractsSelectedEntriesWithModeTimeAndContent)
{
    const std::string big = Noise(700 * 1024, 1);   // several copy buffers
    // The leading index picks the directory: 4 leads to build, 1 to the target directory itself, 2
    // to de and 3 to en. In the mode, 0100000 marks a regular file; the checks below look at the
    // permission bits.
    WriteArchive({{"4/1/0/linux.c", "int x;\n", 0100644},
                  {"1/2/0/capicfg", "#!/bin/sh\n", 0100755},
                  {"1/1/2/lib64", "not for i686"},
                  {"2/7/0/liesmich.txt", "de", 0100640, PayloadWriter::Stored},
                  {"1/1/0/big.bin", big, 0100600},
                  {"1/1/0/stored.bin", big, 0100600, PayloadWriter::Stored},
                  {"3/7/0/noattrs", "x", 0},
                  {"1/1/0/empty", "", 0100644}});

    ASSERT_TRUE(setup->CopyFiles());

    struct stat info;
    // The times are checked before the first ReadFile on this file, since reading it can move the
    // access time.
    ASSERT_EQ(stat(Target("capicfg").c_str(), &info), 0);
    EXPECT_EQ(info.st_mtime, EntryTime().GetTicks());
    EXPECT_EQ(info.st_atime, EntryTime().GetTicks());

    EXPECT_EQ(ReadFile(Target("build/linux.c")), "int x;\n");
    EXPECT_EQ(Mode(Target("build/linux.c")), 0644u);
    EXPECT_EQ(ReadFile(Target("capicfg")), "#!/bin/sh\n");
    EXPECT_EQ(Mode(Target("capicfg")), 0755u);
    EXPECT_EQ(ReadFile(Target("de/liesmich.txt")), "de");
    EXPECT_EQ(Mode(Target("de/liesmich.txt")), 0640u);
    EXPECT_TRUE(ReadFile(Target("big.bin")) == big);
    EXPECT_TRUE(ReadFile(Target("stored.bin")) == big);
    EXPECT_EQ(Mode(Target("en/noattrs")), 0u);   // an entry without Unix mode
    EXPECT_EQ(ReadFile(Target("empty")), "");
    EXPECT_FALSE(Exists(Target("lib64")));

    // Every selected entry is announced once, with its whole name, its position
    // among all entries and the archive's entry count.
    ASSERT_EQ(setup->calls.size(), 7u);
    EXPECT_EQ(setup->calls[0].name, "4/1/0/linux.c");
    EXPECT_EQ(setup->calls[2].name, "2/7/0/liesmich.txt");
    // The unselected lib64 still holds position 2, counted from zero, so the third call carries 3;
    // the last entry of eight carries 7.
    EXPECT_EQ(setup->calls[2].index, 3);
    EXPECT_EQ(setup->calls[6].index, 7);
    for (const CopyCall& call : setup->calls)
        EXPECT_EQ(call.total, 8);
    EXPECT_PRED2(Lacks, setup->Log(), "Couldn't");
}

TEST_F(PayloadTest, CopyOverwritesAnExistingFileInPlace)
{
    ASSERT_TRUE(wxFileName::Mkdir(Target(""), 0755, wxPATH_MKDIR_FULL));
    // Longer than the new content, so leftover bytes would show if the file were not cut to three
    // bytes.
    WriteFile(Target("tracer"), "old content that is longer than the new one");
    ASSERT_EQ(chmod(Target("tracer").c_str(), 0600), 0);
    struct stat before;
    ASSERT_EQ(stat(Target("tracer").c_str(), &before), 0);
    WriteArchive({{"1/2/0/tracer", "new", 0100755}});

    ASSERT_TRUE(setup->CopyFiles());

    struct stat after;
    ASSERT_EQ(stat(Target("tracer").c_str(), &after), 0);
    EXPECT_EQ(ReadFile(Target("tracer")), "new");
    // The existing file keeps its own 0600 rather than taking the entry's 0755, and the same inode
    // number shows that it was rewritten and not replaced. The entry's time is still set.
    EXPECT_EQ(after.st_mode & 07777, 0600u);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtime, EntryTime().GetTicks());
}

// Whatever else stands at a file's name is replaced by the file: nothing is
// written through a link, a FIFO never holds the copy up, a device never
// takes the data, a socket does not stop the file from being made.
TEST_F(PayloadTest, CopyReplacesWhatElseStandsAtAFilesName)
{
    ASSERT_TRUE(wxFileName::Mkdir(Target(""), 0755, wxPATH_MKDIR_FULL));
    const std::string outside = root + "/outside";
    WriteFile(outside, "someone else's");
    ASSERT_EQ(symlink(outside.c_str(), Target("linked").c_str()), 0);
    ASSERT_EQ(symlink((root + "/missing").c_str(), Target("dangling").c_str()), 0);
    ASSERT_EQ(mkfifo(Target("fifo").c_str(), 0644), 0);
    // A device like /dev/null: what is written into it is gone. Making one
    // needs root; without it the case is left out and said so at the end.
    const bool asRoot = geteuid() == 0;
    if (asRoot) {
        ASSERT_EQ(mknod(Target("device").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
    }
    const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    const std::string socketPath = Target("socket");
    // The array sun_path is small and copy adds no terminator; a strictly shorter path leaves at
    // least one byte of the zeroed address behind it.
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    socketPath.copy(address.sun_path, socketPath.size());
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const std::vector<std::string> names = {"linked", "dangling", "fifo", "device", "socket"};
    std::vector<Entry> entries;
    for (const std::string& name : names)
        entries.push_back({"1/1/0/" + name, "the package's " + name, 0100750});
    WriteArchive(entries);

    EXPECT_TRUE(setup->CopyFiles());
    close(listener);

    for (const std::string& name : names) {
        struct stat status;
        // lstat looks at the name itself; stat would follow a surviving link and report the file
        // it points to.
        ASSERT_EQ(lstat(Target(name).c_str(), &status), 0) << name;
        EXPECT_TRUE(S_ISREG(status.st_mode)) << name;
        EXPECT_EQ(status.st_mode & 07777, 0750u) << name;
        EXPECT_EQ(ReadFile(Target(name)), "the package's " + name);
    }
    EXPECT_EQ(ReadFile(outside), "someone else's");
    EXPECT_FALSE(wxFileName::Exists(root + "/missing"));
    EXPECT_PRED2(Lacks, setup->Log(), "Couldn't");
    // Skipping comes last because GTEST_SKIP returns from the test. Without root, device was still
    // copied, as a plain new file.
    if (!asRoot) {
        GTEST_SKIP() << "no device at a file's name: mknod needs root; the other cases ran";
    }
}

TEST_F(PayloadTest, RefusedCopyStopsBeforeTheFile)
{
    WriteArchive({{"1/1/0/a", "a"}, {"1/1/2/skipped", "s"}, {"1/1/0/b", "b"}, {"1/1/0/c", "c"}, {"1/1/0/d", "d"}});
    // Calls count from one and the unselected entry makes none, so the third call is for c: it is
    // recorded and refused, c is not written and d is not announced.
    setup->refuseCall = 3;

    EXPECT_FALSE(setup->CopyFiles());

    EXPECT_EQ(Names(setup->calls), (std::vector<std::string>{"1/1/0/a", "1/1/0/b", "1/1/0/c"}));
    EXPECT_EQ(Files(), (std::vector<std::string>{"install/a", "install/b"}));
    EXPECT_PRED2(Contains, setup->Log(), ": UICopyFiles returned FALSE\n");
}

TEST_F(PayloadTest, UncreatableFilesAreReportedAndTheRestIsExtracted)
{
    // The first target directory is a plain file, and build/capi20.h a directory.
    setup->targetDirs[1] = root + "/blocked";
    WriteFile(root + "/blocked", "in the way");
    // The parents are made too, so build exists and linux.h can be written there, while the
    // directory stands in the way of capi20.h.
    ASSERT_TRUE(wxFileName::Mkdir(root + "/install/build/capi20.h", 0755, wxPATH_MKDIR_FULL));
    setup->targetDirs[4] = root + "/install/build";
    WriteArchive({{"1/1/0/rmtcapi", "r"}, {"4/1/0/capi20.h", "h"}, {"1/2/0/tracer", "t"}, {"4/1/0/linux.h", "l"}});

    EXPECT_FALSE(setup->CopyFiles());

    EXPECT_EQ(setup->calls.size(), 4u);
    const std::string log = setup->Log();
    EXPECT_PRED2(Contains, log, ": Couldn't create file " + root + "/blocked/rmtcapi\n");
    EXPECT_PRED2(Contains, log, ": Couldn't create file " + root + "/install/build/capi20.h\n");
    EXPECT_PRED2(Contains, log, ": Couldn't create file " + root + "/blocked/tracer\n");
    EXPECT_EQ(ReadFile(root + "/install/build/linux.h"), "l");
}

TEST_F(PayloadTest, FailedWriteIsReportedAndTheRestIsExtracted)
{
    const std::string big = Noise(512 * 1024, 2);
    WriteArchive({{"1/1/0/big", big, 0100644}, {"1/1/0/small", "s"}});

    // Files may not grow beyond 64 KiB while the copy runs.
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    struct rlimit limited = saved;
    limited.rlim_cur = 64 * 1024;
    // Exceeding the limit raises SIGXFSZ, which ends the process by default; with the signal
    // ignored, the write fails with an error that the copy can report.
    void (*savedHandler)(int) = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    // The result is held until limit and handler are restored, as both apply to the whole process
    // and so to the tests after this one.
    const bool copied = setup->CopyFiles();
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, savedHandler);

    EXPECT_FALSE(copied);
    EXPECT_PRED2(Contains, setup->Log(), ": Couldn't write file " + Target("big") + "\n");
    // The part written before the limit stays on disk, 65536 of 524288 bytes, and it still gets
    // the entry's time.
    EXPECT_EQ(ReadFile(Target("big")), big.substr(0, 64 * 1024));
    EXPECT_EQ(ReadFile(Target("small")), "s");
    struct stat info;
    ASSERT_EQ(stat(Target("big").c_str(), &info), 0);
    EXPECT_EQ(info.st_mtime, EntryTime().GetTicks());
}

// Names that would leave the target table or the target directory write
// nothing anywhere; each counts as a file that could not be created.
TEST_F(PayloadTest, HostileNamesWriteNothing)
{
    WriteArchive({{"1/1/0/..", "parent"},
                  {"1/1/0/.", "self"},
                  {"1/1/0/", "empty name"},
                  {"1/1/0", "missing name"},
                  {"5/1/0/outside", "index past the table"},
                  {"-1/1/0/negative", "negative index"},
                  {"zz/1/0/nonumber", "no index"},
                  {"4/1/0/../../../escape", "dot-dot first"},
                  {"1/1/0/kept", "kept"},
                  {"0/1/0/here", "working directory"}});

    EXPECT_FALSE(setup->CopyFiles());

    EXPECT_EQ(setup->calls.size(), 10u);
    EXPECT_EQ(Files(), (std::vector<std::string>{"cwd/here", "install/kept"}));
    const std::string log = setup->Log();
    // With a bad index there is no directory to name, so the whole entry name is logged. An empty
    // and a missing file name both give the bare target directory, hence the same path twice. For
    // the escape entry the report stops at the first dot-dot, below build.
    for (const std::string& path :
         {Target(".."), Target("."), Target(""), Target(""), std::string("5/1/0/outside"),
          std::string("-1/1/0/negative"), std::string("zz/1/0/nonumber"), Target("build/..")})
        EXPECT_PRED2(Contains, log, ": Couldn't create file " + path + "\n");
    EXPECT_PRED2(Lacks, log, "kept");
}

// A package without data.zip, or with an archive of no entries: nothing to
// check, nothing to copy, and no failure.
TEST_F(PayloadTest, MissingOrEmptyArchiveCopiesNothingAndSucceeds)
{
    for (const bool present : {false, true}) {
        SCOPED_TRACE(present ? "empty archive" : "no archive");
        if (present)
            WriteArchive({});
        EXPECT_EQ(setup->GetPayloadSize(), 0);
        EXPECT_TRUE(setup->CheckPayload());
        EXPECT_TRUE(setup->CopyFiles());
        EXPECT_TRUE(setup->calls.empty());
        EXPECT_EQ(Files(), std::vector<std::string>{});
        EXPECT_PRED2(Lacks, setup->Log(), "Couldn't");
    }
}

// The reader delivers no entries at all from these; the copy must not pass
// that off as an empty payload.
TEST_F(PayloadTest, UnreadableArchiveFailsTheCopy)
{
    WriteArchive({{"1/1/0/a", Noise(4000, 3)}, {"1/1/0/b", Noise(4000, 4)}});
    const std::string valid = ReadFile(ArchivePath());
    // A zip archive ends with a record of at least 22 bytes that leads to its directory. Cutting
    // off 30 bytes breaks that record although the entry data before it is whole.
    const struct {
        const char* what;
        std::string content;
    } cases[] = {{"truncated", valid.substr(0, valid.size() - 30)},
                 {"cut in half", valid.substr(0, valid.size() / 2)},
                 {"not a zip", "plain text, not an archive\n"},
                 {"empty file", ""}};

    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(ArchivePath(), c.content);
        // The size is 0 here just as for an empty payload, so it cannot tell the two apart;
        // CheckPayload and CopyFiles must.
        EXPECT_EQ(setup->GetPayloadSize(), 0);
        EXPECT_FALSE(setup->CheckPayload());
        EXPECT_FALSE(setup->CopyFiles());
        EXPECT_TRUE(setup->calls.empty());
        EXPECT_EQ(Files(), std::vector<std::string>{});
    }
    EXPECT_PRED2(Contains, setup->Log(), ": Couldn't read archive " + ArchivePath() + "\n");

    // A directory where the archive should be.
    ASSERT_EQ(unlink(ArchivePath().c_str()), 0);
    ASSERT_EQ(mkdir(ArchivePath().c_str(), 0755), 0);
    EXPECT_FALSE(setup->CopyFiles());
}

TEST_F(PayloadTest, DamagedEntryDataFailsTheCopy)
{
    // Stored data has no structure of its own, so damage shows in its checksum; damaged deflate
    // data may already fail while it is unpacked.
    for (PayloadWriter::Method method : {PayloadWriter::Stored, PayloadWriter::Deflated}) {
        SCOPED_TRACE(method == PayloadWriter::Stored ? "stored" : "deflated");
        const std::string second = Noise(300 * 1024, 5);
        WriteArchive({{"1/1/0/first", "first", 0100644, method},
                      {"1/1/0/second", second, 0100644, method},
                      {"1/1/0/third", "third", 0100644, method}});
        DamageEntryData(ArchivePath(), "1/1/0/second", 1000);
        // The same setup serves both passes, so the calls of the first must go before the names
        // are compared.
        setup->calls.clear();

        EXPECT_FALSE(setup->CopyFiles());

        EXPECT_PRED2(Contains, setup->Log(), ": Couldn't read archive entry 1/1/0/second\n");
        EXPECT_EQ(ReadFile(Target("first")), "first");
        // Nothing after the damaged entry is trusted.
        EXPECT_EQ(Names(setup->calls), (std::vector<std::string>{"1/1/0/first", "1/1/0/second"}));
        EXPECT_FALSE(Exists(Target("third")));
        // Without this, files of the first pass would still be there in the second and could pass
        // for its results.
        wxFileName::Rmdir(Target(""), wxPATH_RMDIR_RECURSIVE);
    }
}

} // namespace
