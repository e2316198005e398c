#include "SimPress.h"

#include <chrono>

#include "wsd/Eventing.h"
#include "wsd/Http.h"

namespace wsdtest {

using namespace ostrada;

// Subscribes one destination at the simulator and presses it on the panel: the two
// identifiers a press hands to the agent.
::testing::AssertionResult Press(const wsdsim::SimProcess& sim, std::string* scanIdentifier,
                                 std::string* token) {
    wsd::SoapHeader header;
    header.to = sim.ScanUrl();
    header.replyTo = std::string(wsd::ns::kAnonymous);
    wsd::SubscribeRequest request;
    // Nobody listens there: the press is kept by the device all the same.
    request.notifyTo = "http://127.0.0.1:9/events";
    request.notifyIdentifier = wsd::NewMessageId();
    request.expires = std::chrono::seconds(600);
    request.destinations = {{"tester@host: PDF", wsd::RandomToken()}};
    wsd::HttpClient http;
    const wsd::HttpResult r = http.Post(sim.ScanUrl(), wsd::BuildSubscribe(header, request), {});
    wsd::SoapMessage msg;
    wsd::SubscribeResponse response;
    std::string error;
    if (!r.ok || !wsd::ParseSoap(r.body, msg, error) ||
        !wsd::ParseSubscribeResponse(msg, response, error) || response.destinations.empty())
        return ::testing::AssertionFailure() << "Subscribe: " << r.error << error << r.body;
    *token = response.destinations[0].destinationToken;
    const std::string answer = sim.Panel("press 1");
    if (answer.rfind("ok ", 0) != 0)
        return ::testing::AssertionFailure() << "press: " << answer;
    *scanIdentifier = answer.substr(3, answer.find_first_of("\r\n") - 3);
    return ::testing::AssertionSuccess();
}

} // namespace wsdtest
