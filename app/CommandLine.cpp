// Reads the command line: the switches of the program, and install or remove by its name.
#include "app/CommandLine.h"

#include <vector>

#include <wx/cmdline.h>

namespace {

void AddOptionTable(wxCmdLineParser& parser)
{
    parser.AddOption("r", wxEmptyString, wxEmptyString, wxCMD_LINE_VAL_STRING);
    parser.AddOption("p", wxEmptyString, wxEmptyString, wxCMD_LINE_VAL_STRING);
    parser.AddSwitch("s", "silent", wxEmptyString);
    parser.AddSwitch("q", "quiet", wxEmptyString);
    parser.AddSwitch("f", "force", wxEmptyString);
    parser.AddSwitch("g", "gui", wxEmptyString);
    parser.AddSwitch("c", "console", wxEmptyString);
    // Registered so that combined forms such as -sh ask for help too.
    parser.AddSwitch("h", "help", wxEmptyString, wxCMD_LINE_OPTION_HELP);
    parser.AddSwitch("?", wxEmptyString, wxEmptyString, wxCMD_LINE_OPTION_HELP);
}

// A request for help must never run the installer, whatever else the line
// holds: "uninstall -x --help" would otherwise fail to parse and go on to remove
// the product. So a help argument anywhere wins, even where the parser would
// take it as the value of -r or -p.
bool AsksForHelp(const wxArrayString& args)
{
    for (size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "-h" || args[i] == "--help" || args[i] == "-?")
            return true;
    }
    return false;
}

void ReadParsedValues(const wxCmdLineParser& parser, CommandLine& line)
{
    parser.Found("r", &line.oemDir);
    parser.Found("p", &line.packagePath);
    line.flags.force = parser.Found("f");
    line.flags.gui = parser.Found("g");
    line.flags.console = parser.Found("c");
    if (parser.Found("q"))
        line.flags.outputMode = Quiet;
    else if (parser.Found("s"))
        line.flags.outputMode = Silent;
    else
        line.flags.outputMode = Normal;
}

} // namespace

bool IsUninstallName(const wxString& programName)
{
    return programName.Matches("*uninstall*");
}

CommandLine ParseCommandLine(const wxArrayString& args)
{
    CommandLine line;
    line.flags.install = args.empty() || !IsUninstallName(args[0]);

    std::vector<wchar_t*> argv;
    for (const wxString& arg : args)
        argv.push_back(const_cast<wchar_t*>(arg.wc_str()));
    argv.push_back(nullptr);

    wxCmdLineParser parser;
    parser.SetCmdLine(static_cast<int>(args.size()), argv.data());
    AddOptionTable(parser);

    if (AsksForHelp(args)) {
        parser.Usage();
        line.helpRequested = true;
        return line;
    }
    switch (parser.Parse(true)) {
    case 0:
        ReadParsedValues(parser, line);
        break;
    case -1:
        line.helpRequested = true;
        break;
    default:
        break;
    }
    return line;
}
