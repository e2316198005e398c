// ostrada-sane-helper: runs libsane for lld.so in a process of its own.
//
// A SANE backend is code the agent does not control; some hang in sane_cancel or sane_exit, or
// never answer a read. Here they can only hang this process, which lld.so kills. The helper
// speaks the protocol of Protocol.h on file descriptor 3 (Channel.h), answers its requests
// (Session.h; the device's options in DeviceOptions.h, their setting in Configure.h) and turns
// every page into the agent's rows before sending it (PageStream.cpp, Layout.h).

#include "../Protocol.h"
#include "Channel.h"
#include "Session.h"

// The helper exits with _exit once its work is done; a sanitizer's leak report at exit would
// only list the backends' own allocations.
extern "C" const char* __lsan_default_options() {
    return "detect_leaks=0";
}

int main(int argc, char** argv) {
    using namespace ostrada::sanebridge;
    // The backend's hangs end with the agent (Channel::EnterHelperProcess).
    if (!Channel::EnterHelperProcess(argc, argv))
        return 2;
    Channel channel(kHelperChannelFd);
    Session session(channel);
    session.Run();
}
