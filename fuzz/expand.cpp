// Product-variable expansion on any text, with any product title.
//
// Input: the product title, a line feed, then the text to expand.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "fuzz/FuzzSupport.h"
#include "setup/Setup.h"

namespace {

OemVariables Variables(const wxString& title)
{
    OemVariables variables;
    variables["OEMPRODUCT"] = title + kProductVersion;
    variables["OEMMAIL"] = "service@vandor.example";
    variables["OEMURL"] = "http://www.vandor.example/isdn";
    variables["OEMYEAR"] = "2012";
    variables["OEMNAME"] = "Brenholt Aktiengesellschaft";
    return variables;
}

size_t LongestValue(const OemVariables& variables)
{
    size_t longest = 0;
    for (const auto& variable : variables)
        longest = std::max(longest, variable.second.length());
    return longest;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    StartLibrary();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const wxString input = TextFromBytes(data, size);
    const size_t lineEnd = input.find('\n');
    const wxString title = lineEnd == wxString::npos ? wxString() : input.substr(0, lineEnd);
    const wxString text = lineEnd == wxString::npos ? input : input.substr(lineEnd + 1);
    const OemVariables variables = Variables(title);

    const wxString expanded = ExpandOemVariables(variables, text);

    if (!text.Contains("<"))
        FUZZ_CHECK(expanded == text);
    // Each placeholder of the text is replaced at most once: no value feeds on itself.
    const size_t placeholders = text.Freq('<');
    FUZZ_CHECK(expanded.length() <= text.length() + placeholders * LongestValue(variables));
    // Without values, expansion only takes characters away, keeping the order of the rest.
    OemVariables empty;
    const wxString stripped = ExpandOemVariables(empty, text);
    size_t at = 0;
    for (const wxUniChar c : stripped) {
        at = text.find(c, at);
        FUZZ_CHECK(at != wxString::npos);
        ++at;
    }
    return 0;
}
