#pragma once

#include <string>

// Whether an X server lets this user open a window on the display DISPLAY names, found as an X
// client finds it: the connection, then the connection set-up the X protocol begins with (with
// the authorization cookie Xlib would send, from XAUTHORITY or ~/.Xauthority), waiting at most
// seconds in all for the server's reply.
struct x_display_verdict {
    bool judged = false;  // DISPLAY has a form this reads; any other only SDL can judge
    bool opens = false;   // the server took the connection, and has the screen named
    bool waits = false;   // something took the connection and gave no reply in time
    std::string reason;   // when judged and not opens: one sentence naming the display
};
x_display_verdict judge_x_display(const std::string& display, int seconds);
