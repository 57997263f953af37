// Byte-string helpers of the program's logic. A byte string is a std::string
// holding any bytes, 0 included; equality is std::string's (same length, same
// bytes). Positions are 1-based.
#pragma once

#include <cstddef>
#include <string>

std::string toUpper(const std::string& text);            // only "a" to "z" change
std::string charOf(long long value);                     // one byte: the low 8 bits of value
int codeAt(const std::string& text, long long position); // 0 outside 1..length
std::string substring(const std::string& text, long long position, long long count);
