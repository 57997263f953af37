// The window as the accessibility bus sees it: one application with one
// frame holding one terminal that has the console's text. The calls that a
// screen reader makes are answered and the events it listens for are made
// here, as messages over values; the bus thread (screen_reader.cpp) only
// moves them.
#pragma once

#include "platform/accessible_text.h"
#include "platform/dbus_wire.h"

#include <cstdint>
#include <string>

inline constexpr char atspiRegistryName[] = "org.a11y.atspi.Registry";
inline constexpr char atspiRootPath[] = "/org/a11y/atspi/accessible/root";
inline constexpr char atspiFramePath[] = "/org/a11y/atspi/accessible/1";
inline constexpr char atspiTerminalPath[] = "/org/a11y/atspi/accessible/2";

// Where the window lies on the screen, in the screen's pixels, and how many
// of them one console pixel takes.
struct WindowGeometry {
    int x = 0;
    int y = 0;
    int width = 800;
    int height = 600;
    int scale = 1;
};

struct AtspiTree {
    std::string busName;                         // ours, from the bus
    std::string desktopName = atspiRegistryName; // the parent of the application
    std::string desktopPath = atspiRootPath;
    std::string applicationName = "Velmarrow";
    std::string frameName; // the window title
    std::string version;
    int32_t applicationId = 0; // given by the registry
    bool active = false;       // the window has the keyboard focus
    WindowGeometry geometry;
    AccessibleText text;
};

// The reply to a call on one of the three objects (an error for what they do
// not offer); false when the call wants no reply.
bool answerAtspiCall(AtspiTree& tree, const DbusMessage& call, DbusMessage& reply);

// The registration with the registry, and what its reply tells.
DbusMessage embedCall(const AtspiTree& tree);
void takeEmbedReply(AtspiTree& tree, const DbusMessage& reply);

// The events, sent from the object they concern.
DbusMessage textChangedSignal(const TextChange& change);
DbusMessage caretMovedSignal(int offset);
DbusMessage focusChangedSignal(bool focused);              // the terminal
DbusMessage frameActiveSignal(bool active);                // the frame's state
DbusMessage windowActivationSignal(const AtspiTree& tree); // window:activate or :deactivate
DbusMessage frameNameSignal(const AtspiTree& tree);
