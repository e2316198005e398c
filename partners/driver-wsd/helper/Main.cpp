// ostrada-wsd-helper: scans from a WS-Scan network device for lld.so, in a process of its own.
//
// lld.so starts this program instead of ostrada-sane-helper when the device's name is
// "wsd:<scan service address>". A device on the network is input nobody vouches for: a slow,
// silent or hostile one can only hold or crash this process, which lld.so kills past its time
// limits. The helper speaks the bridge's frame protocol (partners/driver-sane/Protocol.h) on
// descriptor 3 and does WS-Scan over the WSD library (Session.h).
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <sys/prctl.h>
#include <unistd.h>

#include "../../driver-sane/Protocol.h"
#include "Channel.h"
#include "Session.h"

int main(int argc, char** argv) {
    using namespace ostrada;
    // Expected: ostrada-wsd-helper --parent <pid>. The channel is always descriptor 3.
    pid_t parent = 0;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--parent") == 0)
            parent = static_cast<pid_t>(std::atol(argv[i + 1]));
    std::signal(SIGPIPE, SIG_IGN);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (parent <= 0 || ::getppid() != parent)
        return 2;
    ::close_range(sanebridge::kHelperChannelFd + 1, ~0u, 0);
    sanebridge::Channel channel(sanebridge::kHelperChannelFd);
    wsdscan::Session session(channel);
    session.Run();
}
