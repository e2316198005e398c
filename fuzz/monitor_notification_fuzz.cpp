// The event endpoint's verdict on arbitrary requests. Input: byte 0 picks the sender (the
// device's address or another), byte 1 the method, then the path up to the first newline, then
// the body. Checked: only the device's own POST to its path with one of its destinations is
// taken; what is handed to the agent is fit to hand on; the log is at most one line.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "Events.h"
#include "NetConfig.h"

using namespace ostrada::monitor;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2)
        return 0;
    static const std::vector<EventTarget> targets = {
        {"wsd:http://127.0.0.1:5358/wsd/scan",
         "/ostrada/00112233445566778899aabbccddeeff",
         "urn:uuid:6f1c1a3e-2b7d-4c55-9a51-0d3c2f1e9b70",
         {"127.0.0.1", "::1"},
         {{"ann@desk: PDF", "020211", "c0ffee00c0ffee00c0ffee00c0ffee00", "token-1", "eng"},
          {"ann@desk", "120200", "deadbeefdeadbeefdeadbeefdeadbeef", "token 2", ""}}},
    };
    static const char* const peers[] = {"127.0.0.1", "127.0.0.2", "::1", "::ffff:127.0.0.1"};
    static const char* const methods[] = {"POST", "GET", "PUT", "post"};
    const std::string peer = peers[data[0] % 4];
    const std::string method = methods[data[1] % 4];
    const std::string_view rest(reinterpret_cast<const char*>(data + 2), size - 2);
    const std::size_t nl = rest.find('\n');
    const std::string_view path = rest.substr(0, nl);
    const std::string_view body =
        nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);

    const Verdict v = JudgeRequest(targets, peer, method, path, body);
    if (v.log.find('\n') != std::string::npos || v.log.find('\r') != std::string::npos) {
        std::fprintf(stderr, "a log line of several lines: %s\n", v.log.c_str());
        std::abort();
    }
    if (v.status < 200 || v.status >= 500)
        std::abort();
    if (v.press) {
        const EventTarget& t = targets[0];
        if (v.status != 202 || path != t.path || method != "POST" || peer == "127.0.0.2")
            std::abort();
        if (v.press->device != t.device || !ValidDigits(v.press->digits))
            std::abort();
        for (const std::string* value : {&v.press->scanIdentifier, &v.press->destinationToken})
            if (!value->empty() && !ValidHandOverValue(*value))
                std::abort();
    } else if (v.status == 202 && v.log.find("ended its subscription") == std::string::npos) {
        std::abort();
    }
    return 0;
}
