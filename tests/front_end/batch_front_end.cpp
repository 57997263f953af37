// A front end of its own, built on the hiding and text libraries alone (no
// console, no window library): a batch of messages hidden in pictures and
// read back, as a command that takes its work from a file might do it.
// Exit status 0 when every step gives what the menu would.
#include "hiding/layout.h"
#include "hiding/pipeline.h"
#include "hiding/rules.h"
#include "tests/temp_folder.h"
#include "text/encoding.h"

#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <utility>

namespace {

int failures = 0;

void check(bool good, const std::string& what)
{
    std::printf("%s: %s\n", good ? "ok" : "FAILED", what.c_str());
    if (!good) {
        ++failures;
    }
}

std::string codePage437(const std::string& utf8)
{
    const CodePage437Text converted = utf8ToCodePage437(utf8);
    check(converted.result == Utf8Result::Converted, "\"" + utf8 + "\" is code page 437 text");
    return converted.codes;
}

// Hides the message in the named picture and reads it back: what the menu's
// choice 1 saves and choice 2 shows.
void hideAndRead(const std::string& picture, const std::string& messageUtf8,
                 const std::string& passwordUtf8)
{
    const std::string message = withCommasAsBars(codePage437(messageUtf8));
    const std::string password = codePage437(passwordUtf8);
    check(!refuseMessage(message, LongMessages::Refuse), "the message is taken");
    check(!refuseNewPassword(password, LongPasswords::Refuse), "the password is taken");
    check(hiddenPictureFormat(picture) != nullptr, picture + " can hold a hidden picture");
    check(saveHiddenPicture(picture, encodeMessage(message, password)) == FileTrouble::None,
          picture + " is saved");
    PictureFile file = readPictureFile(picture);
    check(file.trouble == FileTrouble::None && file.decoded == DecodeResult::Decoded,
          picture + " is read");
    const std::string shown = codePage437ToUtf8(shownMessage(std::move(file), password));
    check(shown == messageUtf8, "it reads back as \"" + shown + "\"");
}

} // namespace

int main()
{
    const TempFolder folder{"velmarrow-batch"};
    if (folder.path.empty()) {
        std::printf("FAILED: no temporary folder\n");
        return 1;
    }
    const std::string base = folder.path.string() + "/";

    hideAndRead(base + "WhiteSample.bmp", "Tea at noon, by the \xC3\xBC-bend", "p\xC3\xA4sswort");
    hideAndRead(base + "Second.BMP", "", "pw");

    // A message taken from a file as choice 3 takes it, and kept as choice 2 keeps it.
    std::ofstream(base + "ToHide.txt", std::ios::binary) << "\"Bring tea, please\", not this\r\n";
    std::string message;
    check(messageFromFile(base + "ToHide.txt", message) == FileTrouble::None &&
              message == "Bring tea, please",
          "the first field of ToHide.txt is \"" + message + "\"");
    check(appendMessage(base + "Messages.txt", message) == FileTrouble::None,
          "the message is kept");

    // Refusals are values, worded here in this front end's own way.
    const std::optional<Refusal> shortPassword = refuseNewPassword("p", LongPasswords::Refuse);
    check(shortPassword && shortPassword->reason == RefusalReason::PasswordTooShort &&
              shortPassword->limit == minimumPasswordLength,
          "a one-character password is too short");
    const std::optional<Refusal> tab = refuseMessage("a\tb", LongMessages::Cut);
    check(tab && tab->reason == RefusalReason::MessageCharacter && tab->position == 2 &&
              tab->code == '\t',
          "a tab in a message is refused at character 2");
    check(readPictureFile(base + "Missing.bmp").trouble == FileTrouble::Missing,
          "a missing picture is named as missing");

    std::printf("%d failed\n", failures);
    return failures == 0 ? 0 : 1;
}
