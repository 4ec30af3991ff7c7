// The inittab edits on any table: removing the driver's entry and adding it.
// Every line other than the removed or the added one keeps its bytes, its line
// end and its place.
//
// Input: the table's bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "integrate/Inittab.h"

namespace {

const std::string kScriptPath = "/etc/init.d/runcapi.rc";
const std::string kEntry = "cp:0123456S:wait:" + kScriptPath + "\n";

struct Line {
    std::string text;
    size_t start;  // of the text
    size_t next;   // the start of the following line
};

// An independent reading of the table's lines: LF, CRLF and a lone CR end one.
std::vector<Line> Lines(const std::string& table)
{
    std::vector<Line> lines;
    size_t start = 0;
    while (start < table.size()) {
        size_t end = start;
        while (end < table.size() && table[end] != '\n' && table[end] != '\r')
            ++end;
        size_t next = end;
        if (end < table.size()) {
            next = end + 1;
            if (table[end] == '\r' && next < table.size() && table[next] == '\n')
                ++next;
        }
        lines.push_back({table.substr(start, end - start), start, next});
        start = next;
    }
    return lines;
}

// "^cp:[0-9S]*:wait.*$"
bool IsDriverEntry(const std::string& line)
{
    if (line.compare(0, 3, "cp:") != 0)
        return false;
    size_t at = 3;
    while (at < line.size() && (isdigit(static_cast<unsigned char>(line[at])) || line[at] == 'S'))
        ++at;
    return line.compare(at, 5, ":wait") == 0;
}

// "^# [Ee]nd of .*$"
bool IsEndMarker(const std::string& line)
{
    return line.compare(0, 9, "# End of ") == 0 || line.compare(0, 9, "# end of ") == 0;
}

const Line* FirstLine(const std::vector<Line>& lines, bool (*matches)(const std::string&))
{
    for (const Line& line : lines)
        if (matches(line.text))
            return &line;
    return nullptr;
}

std::string Without(const std::string& table)
{
    return Latin1Bytes(WithoutInittabEntry(Latin1(table)));
}

std::string With(const std::string& table)
{
    return Latin1Bytes(WithInittabEntry(Latin1(table), Latin1(kScriptPath)));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    StartLibrary();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string table(reinterpret_cast<const char*>(data), size);
    const std::vector<Line> lines = Lines(table);
    const bool unterminated = !table.empty() && table.back() != '\n' && table.back() != '\r';

    // Removal cuts out exactly the first entry with its line end.
    const std::string removed = Without(table);
    const Line* entry = FirstLine(lines, IsDriverEntry);
    if (entry)
        FUZZ_CHECK(removed == table.substr(0, entry->start) + table.substr(entry->next));
    else
        FUZZ_CHECK(removed == table);

    // Insertion puts the entry above the first end marker, or at the end.
    const std::string added = With(table);
    const Line* marker = FirstLine(lines, IsEndMarker);
    if (marker)
        FUZZ_CHECK(added == table.substr(0, marker->start) + kEntry + table.substr(marker->start));
    else
        FUZZ_CHECK(added == table + (unterminated ? "\n" : "") + kEntry);

    // On a table without the entry, removal undoes the insertion (up to the line
    // feed a last line may have gained), and doing both again changes nothing more.
    if (!entry) {
        const std::string roundTrip = Without(added);
        FUZZ_CHECK(roundTrip == table || (!marker && unterminated && roundTrip == table + "\n"));
        FUZZ_CHECK(Without(With(roundTrip)) == roundTrip);
        FUZZ_CHECK(Without(removed) == removed);
    }
    return 0;
}
