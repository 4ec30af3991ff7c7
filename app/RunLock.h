// The lock that lets one installer or uninstaller run at a time.
#pragma once

#include <wx/string.h>

// One run of the installer or uninstaller at a time: an exclusive flock on a
// file in the system's lock directory, held while the object lives. The kernel
// lets go of it when the process ends, however it ends, so a killed run never
// leaves a stale lock behind.
class RunLock {
public:
    // Tries once, without waiting.
    RunLock();
    ~RunLock();

    RunLock(const RunLock&) = delete;
    RunLock& operator=(const RunLock&) = delete;

    // True when another run holds the lock.
    bool HeldElsewhere() const { return heldElsewhere; }
    // The pid that run wrote into the lock file; 0 when it is not known.
    long HolderPid() const { return holderPid; }
    // False when the lock file could not be opened: the run goes on unlocked.
    bool Available() const { return fd >= 0; }

    // "/run/lock/vandor-setup.lock", or the same in /var/lock on a system
    // without /run/lock.
    static wxString Path();

private:
    int fd = -1;
    bool heldElsewhere = false;
    long holderPid = 0;
};
