/*
 * Tests a message or a password against limits on length and character codes, and returns the
 * first broken rule as a value, or nothing when the text passes. Length comes before characters,
 * so a text that breaks both rules is refused for its length. Messages and new passwords share one
 * character scan, and a new password can also go through the length check that applies to reading,
 * so both refuse at the same length.
 */
#include "hiding/rules.h"

#include "hiding/layout.h"
#include "hiding/read_screen.h"

namespace {

// The first character outside low to high, or the comma when it is refused.
std::optional<Refusal> refuseCharacter(const std::string& text, RefusalReason reason, int low,
                                       int high, bool refuseComma)
{
    for (size_t i = 0; i < text.size(); ++i) {
        // Without the cast, a code above 127 would be negative where char is signed: 130 would
        // read as -126 and fall below low.
        const auto code = static_cast<uint8_t>(text[i]);
        if (code < low || code > high || (refuseComma && code == ',')) {
            return Refusal{reason, i + 1, code, text.size(), 0};
        }
    }
    return std::nullopt;
}

} // namespace

std::optional<Refusal> refuseMessage(const std::string& message, LongMessages longMessages)
{
    if (longMessages == LongMessages::Refuse && message.size() > messageLimit) {
        return Refusal{RefusalReason::MessageTooLong, 0, 0, message.size(), messageLimit};
    }
    return refuseCharacter(message, RefusalReason::MessageCharacter, lowestMessageCode,
                           highestMessageCode, false);
}

std::optional<Refusal> refuseNewPassword(const std::string& password, LongPasswords longPasswords)
{
    if (password.size() < minimumPasswordLength) {
        return Refusal{RefusalReason::PasswordTooShort, 0, 0, password.size(),
                       minimumPasswordLength};
    }
    if (longPasswords == LongPasswords::Refuse) {
        if (std::optional<Refusal> tooLong = refuseReadPassword(password)) {
            return tooLong;
        }
    }
    return refuseCharacter(password, RefusalReason::PasswordCharacter, lowestPasswordCode,
                           highestPasswordCode, true);
}

std::optional<Refusal> refuseReadPassword(const std::string& password)
{
    if (password.size() > longestReadPassword) {
        return Refusal{RefusalReason::PasswordTooLong, 0, 0, password.size(), longestReadPassword};
    }
    return std::nullopt;
}
