// What a message and a password may hold: one set of rules that every front
// end applies, each refusal a value (what, at which position, which code)
// that the front end words in its own way. Characters are code page 437
// codes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

inline constexpr int lowestMessageCode = 32;
inline constexpr int highestMessageCode = 159;
inline constexpr int lowestPasswordCode = 32;
inline constexpr int highestPasswordCode = 157;
inline constexpr size_t minimumPasswordLength = 2;

enum class RefusalReason : uint8_t {
    MessageTooLong,    // more characters than a picture holds, where that is refused
    MessageCharacter,  // a code outside lowestMessageCode to highestMessageCode
    PasswordTooShort,  // fewer than minimumPasswordLength characters
    PasswordCharacter, // a code outside lowestPasswordCode to highestPasswordCode, or the comma
    PasswordTooLong,   // more than the read screen echoes without scrolling, where refused
};

struct Refusal {
    RefusalReason reason = RefusalReason::MessageCharacter;
    size_t position = 0; // the refused character, 1-based
    uint8_t code = 0;    // its code
    size_t length = 0;   // the text's length
    size_t limit = 0;    // the length it should not pass (or reach, for too short)

    friend bool operator==(const Refusal&, const Refusal&) = default;
};

// What becomes of a message longer than a picture holds: the menu encodes
// its first characters and leaves the rest; the command line refuses it.
enum class LongMessages : uint8_t { Cut, Refuse };

// The first rule the message breaks, or none. Every character is tested,
// also those past the ones a picture holds; an empty message passes.
std::optional<Refusal> refuseMessage(const std::string& message, LongMessages longMessages);
// What becomes of a password longer than longestReadPassword, which no read
// screen takes back: the menu makes its picture all the same; the command
// line, whose read refuses such a password, refuses it when hiding too, so
// that every picture it makes reads back with its own password.
enum class LongPasswords : uint8_t { Keep, Refuse };

// A password to make a picture with: at least minimumPasswordLength
// characters, each within its codes, and where refused, not too long.
std::optional<Refusal> refuseNewPassword(const std::string& password, LongPasswords longPasswords);
// A password to read with may hold anything, but the command line takes no
// more than the menu's read screen echoes without scrolling (readScreenArea).
std::optional<Refusal> refuseReadPassword(const std::string& password);
