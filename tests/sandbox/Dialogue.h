#pragma once

// What the dialogue tests share: the package under test, the installer's
// German texts and ways to run it.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/Sandbox.h"

namespace dialogue {

const std::string kSetup = PackageDir() + "/setup";
const std::string kRelease = "3.2.0-4-686-pae";

const std::string kBanner = "Vandor ISDN 3.6.5274 Installer\n\n";
const std::string kAdministrator =
    "Diese Anwendung erfordert Administratorrechte.\n\nBrechen Sie diese Anwendung ab, melden Sie sich als "
    "Benutzer mit Administratorrechten an, und starten Sie die Anwendung neu.\n";
const std::string kContinue = "Wollen Sie mit der Installation dennoch fortfahren? [Y/n] ";
const std::string kConsoleTools = "Konsolentools installieren? [Y/n] ";
const std::string kConfirm = "Soll die Installation durchgeführt werden [Y/n] ";
const std::string kAborted = "Installation abgebrochen\n";
const std::string kPreparing = "System wird für die Installation vorbereitet...\n";
const std::string kCopying = "Dateien werden kopiert...\n";
const std::string kRollback = "Installation abgebrochen. Dateien und Einstellungen werden entfernt\n";
const std::string kFinishing = "Nacharbeiten werden durchgeführt...\n";
const std::string kInstalled = "Vandor ISDN 3.6.5274 wurde vollständig installiert und gestartet\n";
const std::string kRemoved = "Vandor ISDN 3.6.5274 wurde vollständig von Ihrem System entfernt\n";

inline std::string KernelWarning(const std::string& logPath)
{
    return "Der CAPI Treiber kann auf diesem System nicht installiert werden.\n\n"
           "Genauere Informationen finden Sie in der Datei " + logPath + ".\n\n";
}

// True when the C library has the locale (scripts/make-locales.sh makes them).
inline bool HaveLocale(const std::string& name)
{
    FILE* list = popen("locale -a", "r");
    if (!list)
        return false;
    char line[256];
    bool found = false;
    while (fgets(line, sizeof line, list))
        found = found || std::string(line) == name + "\n";
    pclose(list);
    return found;
}

// A German user's run, answering with the given lines.
inline RunOptions German(const std::string& answers = "")
{
    RunOptions options;
    options.env = {"LANG=de_DE.UTF-8"};
    options.stdinText = answers;
    return options;
}

// The installer run with its standard input held open after the given answers,
// so that the next question waits (the sandbox closes a plain stdinText after
// writing it). The command keeps the installer's own pid.
inline std::vector<std::string> WaitingForInput(const std::string& program, const std::string& answers,
                                                const std::vector<std::string>& args = {})
{
    std::string script = "exec \"$0\" \"$@\" < <(printf '";
    for (char c : answers)
        script += c == '\n' ? std::string("\\n") : std::string(1, c);
    script += "'; exec sleep 120)";
    std::vector<std::string> argv = {"/bin/bash", "-c", script, program};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

} // namespace dialogue

#define REQUIRE_GERMAN_LOCALE()                                                                   \
    ASSERT_TRUE(dialogue::HaveLocale("de_DE.utf8")) << "the locale de_DE.UTF-8 is missing: run " \
                                                       "scripts/make-locales.sh"
