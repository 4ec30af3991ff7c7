// The lock that lets one installer or uninstaller run at a time.
#pragma once

#include <wx/string.h>

// One run of the installer or uninstaller at a time: an exclusive flock on a
// file in a directory only root can write, held while the object lives. The
// kernel lets go of it when the process ends, however it ends, so a killed run
// never leaves a stale lock behind.
class RunLock {
public:
    enum class State {
        Taken,          // this run holds the lock
        HeldElsewhere,  // another run holds it
        Unusable        // its file cannot be made, opened or trusted
    };

    // Tries once, without waiting.
    RunLock();
    ~RunLock();

    RunLock(const RunLock&) = delete;
    RunLock& operator=(const RunLock&) = delete;

    State GetState() const { return state; }
    // The pid the holding run wrote into the lock file; 0 when it is not known.
    long HolderPid() const { return holderPid; }
    // Why the lock is unusable, for the log.
    const wxString& Problem() const { return problem; }

    // "/run/vandor-setup.lock", or the same in /var/run on a system without
    // /run. Not /run/lock: everyone may create files there, and so hold or
    // replace the lock.
    static wxString Path();

private:
    void Refuse(const wxString& why);

    int fd = -1;
    State state = State::Unusable;
    long holderPid = 0;
    wxString problem;
};
