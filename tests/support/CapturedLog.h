#pragma once

// The library's log messages (failed file operations), kept off the test
// output and held for the test to check.

#include <string>

#include <wx/log.h>

class CapturedLog : public wxLog {
public:
    CapturedLog() : previous(wxLog::SetActiveTarget(this)) {}
    ~CapturedLog() override { wxLog::SetActiveTarget(previous); }

    const std::string& Text() const { return text; }

protected:
    void DoLogTextAtLevel(wxLogLevel, const wxString& message) override { text += message.utf8_string() + "\n"; }

private:
    wxLog* previous;
    std::string text;
};
