// ostrada-wsd-helper: scans from a WS-Scan network device for lld.so, in a process of its own.
//
// lld.so starts this program instead of ostrada-sane-helper when the device's name is
// "wsd:<scan service address>". A device on the network is input nobody vouches for: a slow,
// silent or hostile one can only hold or crash this process, which lld.so kills past its time
// limits. The helper speaks the bridge's frame protocol (partners/driver-sane/Protocol.h) on
// descriptor 3 and does WS-Scan over the WSD library (Session.h).
#include "../../driver-sane/Protocol.h"
#include "Channel.h"
#include "Session.h"

int main(int argc, char** argv) {
    using namespace ostrada;
    if (!sanebridge::Channel::EnterHelperProcess(argc, argv))
        return 2;
    sanebridge::Channel channel(sanebridge::kHelperChannelFd);
    wsdscan::Session session(channel);
    session.Run();
}
