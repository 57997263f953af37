// The field syntax, one table for every source that reads it: bytes in
// memory (tests/text_test.cpp), the typed line and an input file
// (console/tests/input_test.cpp).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

struct FieldCase {
    const char* name;
    std::string input;
    // The list also sets how many reads are made. A last empty entry, as after "Hello, world", can
    // stand for a read at the end of the input; where it is absent, that read is not checked.
    std::vector<std::string> fields; // the fields read one after the other
};

// Needed for inputs with a byte 0 inside: made from the literal alone, "ab\0cd,ef" would stop
// after "ab" instead of keeping its 8 bytes.
inline std::string bytesOf(const char* data, size_t size)
{
    return std::string(data, size);
}

// Each input read from its start, field after field.
inline const std::vector<FieldCase>& fieldCases()
{
    // The cut at 4096 drops nothing. After 4096 x the comma is still unread, so the next field is
    // empty and "y" follows; 5000 z come as 4096 and 904. The quoted state does not last beyond
    // the cut: of 4100 q, the last 4 are read as a plain field, with the closing quote as data.
    static const std::vector<FieldCase> cases = {
        {"comma ends a field", "Hello, world", {"Hello", "world", ""}},
        {"blanks inside and after stay", "  two  spaces  ", {"two  spaces  "}},
        {"quoted field keeps commas", "\"Hello, world\" and more", {"Hello, world", "and more"}},
        {"quote inside a field is data", "He said \"hi\"", {"He said \"hi\""}},
        {"empty line", "", {"", ""}},
        {"blank line", " \t  ", {""}},
        {"leading comma", ",abc", {"", "abc"}},
        {"two quotes", "\"\"", {"", ""}},
        {"unclosed quote runs to the end", "\"abc, def", {"abc, def"}},
        {"blanks and comma after the closing quote", "\"a,b\"  \t,next", {"a,b", "next"}},
        {"byte after the closing quote is pushed back", "\"a\"b\"", {"a", "b\""}},
        {"line ends end fields", "a\nb\r\nc\rd", {"a", "b", "c", "d", ""}},
        {"line end inside quotes ends the field", "\"a,\nb\"", {"a,", "b\""}},
        {"closing quote then CR LF", "\"q\"\r\nnext", {"q", "next"}},
        {"closing quote then a lone CR", "\"q\" \rnext", {"q", "next"}},
        {"leading blank lines skipped", "\r\n\n \t\r\n  abc", {"abc"}},
        {"byte 0 cuts the value", bytesOf("ab\0cd,ef", 8), {"ab", "ef"}},
        {"byte 0 first gives an empty value", bytesOf("\0x", 2), {""}},
        {"byte FF is data", "\xFF,\xFF", {"\xFF", "\xFF"}},
        {"field of 4096 stops there",
         std::string(4096, 'x') + ",y",
         {std::string(4096, 'x'), "", "y"}},
        {"longer field cut at 4096",
         std::string(5000, 'z'),
         {std::string(4096, 'z'), std::string(904, 'z')}},
        {"quoted field cut at 4096",
         std::string(1, '"') + std::string(4100, 'q') + "\"",
         {std::string(4096, 'q'), "qqqq\""}},
    };
    return cases;
}
