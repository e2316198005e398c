// The network receiver's decisions as tables: its settings, the destinations each device is
// offered, the addresses it accepts, and the event endpoint's verdict on requests.
#include <gtest/gtest.h>

#include "Buttons.h"
#include "Events.h"
#include "NetConfig.h"
#include "wsd/Eventing.h"
#include "wsd/Namespaces.h"

namespace ostrada::monitor {
namespace {

// One text mixes good and bad values: a bad one is dropped or replaced by its default and adds a
// line to the problems, while the other settings stay as written.
TEST(MonitorNetwork, Settings) {
    std::vector<std::string> problems;
    // The discovery line has to come out as false: the text after the semicolon is a comment and
    // must not become part of the value.
    const NetworkSettings s = ReadNetworkSettings(
        Ini::Parse("[Network]\ndiscovery = no ; only by address\n"
                   "devices = http://10.0.0.5:5357/dev, ftp://x/, http://[fe80::1]:80/a\n"
                   "port = 70000\nexpiry_s = 60\nname = Front desk\nfolder = relative/path\n"),
        &problems);
    EXPECT_TRUE(s.enabled);
    EXPECT_FALSE(s.discovery);
    // Two of the three listed addresses remain, in the order written; the ftp one goes, and the
    // IPv6 host keeps its brackets.
    EXPECT_EQ(s.devices,
              (std::vector<std::string>{"http://10.0.0.5:5357/dev", "http://[fe80::1]:80/a"}));
    EXPECT_EQ(s.port, kDefaultEventPort); // out of range: the default, and said
    EXPECT_EQ(s.expirySeconds, 60);
    EXPECT_EQ(s.name, "Front desk");
    EXPECT_EQ(s.folder, "");
    // One line each for the ftp address, the port 70000 and the relative folder, in that order.
    // The indexes below need all three, so another count stops the test here.
    ASSERT_EQ(problems.size(), 3u);
    EXPECT_NE(problems[0].find("ftp://x/"), std::string::npos);
    EXPECT_NE(problems[1].find("port"), std::string::npos);
    EXPECT_NE(problems[2].find("folder"), std::string::npos);

    const NetworkSettings d = ReadNetworkSettings(Ini::Parse(""));
    EXPECT_TRUE(d.enabled);
    EXPECT_TRUE(d.discovery);
    EXPECT_EQ(d.port, kDefaultEventPort);
    EXPECT_EQ(d.expirySeconds, kDefaultExpirySeconds);
}

// Each row gives an ini text and the list expected for one device, so the precedence between the
// device's own section, [wsd:*] and the default entry can be read off the rows.
TEST(MonitorNetwork, DestinationsOfADevice) {
    const std::string dev = "wsd:http://10.0.0.5:5358/wsd/scan";
    NetworkSettings named;
    named.name = "ann@desk";
    struct Row {
        std::string ini;
        std::vector<std::pair<std::string, std::string>> want; // name, digits
        // Left empty, it means that no destination of the row has text recognition; the loop below
        // turns it into one empty string per destination.
        std::vector<std::string> ocr = {};                     // each one's languages
    };
    const Row rows[] = {
        // Nothing configured: one destination named after the user, the default job.
        {"", {{"ann@desk", "120200"}}},
        {"[*]\ndefault = 010100\n", {{"ann@desk", "010100"}}},
        // [wsd:*] for every network scanner; keys keep their spelling.
        {"[wsd:*]\nPDF = 020211\nPhoto = 220100\n",
         {{"ann@desk: PDF", "020211"}, {"ann@desk: Photo", "220100"}}},
        // The device's own section replaces [wsd:*]; an invalid entry is skipped.
        {"[wsd:*]\nPDF = 020211\n[" + dev + "]\nMail = 110100\nBad = 12\n",
         {{"ann@desk: Mail", "110100"}}},
        // Only invalid entries: the default destination.
        {"[wsd:*]\nBad = xyz\n", {{"ann@desk", "120200"}}},
        // "<key>.ocr" is the text recognition of its destination, never one of its own; an
        // invalid value asks for none.
        {"[" + dev + "]\nMail = 110100\nmail.OCR = eng+deu\nScan = 120211\nScan.ocr = x-y\n",
         {{"ann@desk: Mail", "110100"}, {"ann@desk: Scan", "120211"}},
         {"eng+deu", ""}},
        {"[wsd:*]\nPDF.ocr = rus\n", {{"ann@desk", "120200"}}},
        // The default destination takes the default entry's.
        {"[*]\ndefault = 010100\ndefault.ocr = chi_sim\n", {{"ann@desk", "010100"}}, {"chi_sim"}},
    };
    for (const Row& row : rows) {
        const auto got = DestinationsFor(Ini::Parse(row.ini), named, dev);
        std::vector<std::pair<std::string, std::string>> pairs;
        std::vector<std::string> ocr;
        for (const auto& d : got) {
            pairs.emplace_back(d.displayName, d.digits);
            ocr.push_back(d.ocr);
        }
        EXPECT_EQ(pairs, row.want) << row.ini;
        EXPECT_EQ(ocr, row.ocr.empty() ? std::vector<std::string>(got.size()) : row.ocr) << row.ini;
    }
    // Without a configured name: user@host.
    const auto plain = DestinationsFor(Ini::Parse(""), NetworkSettings{}, dev);
    ASSERT_EQ(plain.size(), 1u);
    EXPECT_EQ(plain[0].displayName, UserAtHost());
    // Checked apart from UserAtHost(), because the comparison above would also pass if both sides
    // lacked the '@'.
    EXPECT_NE(plain[0].displayName.find('@'), std::string::npos);
    // At most 16 destinations, names cut to 64 bytes.
    std::string many = "[wsd:*]\n";
    // A full name would be "ann@desk: " (10 bytes), "dest0" (5) and 80 x's, 95 bytes in all, or 96
    // from dest10 on. So every name exceeds the 64-byte limit, and the 20 entries exceed the count
    // by four.
    for (int i = 0; i < 20; ++i)
        many += "dest" + std::to_string(i) + std::string(80, 'x') + " = 120200\n";
    const auto cut = DestinationsFor(Ini::Parse(many), named, dev);
    EXPECT_EQ(cut.size(), 16u);
    EXPECT_EQ(cut[0].displayName.size(), 64u);
}

TEST(MonitorNetwork, HandOverValuesAndUrls) {
    EXPECT_TRUE(ValidHandOverValue("uuid:1234-abcd"));
    EXPECT_TRUE(ValidHandOverValue(std::string(256, 'a')));
    EXPECT_FALSE(ValidHandOverValue(std::string(257, 'a')));
    EXPECT_FALSE(ValidHandOverValue(""));
    EXPECT_FALSE(ValidHandOverValue("a b"));
    EXPECT_FALSE(ValidHandOverValue("a\nb"));
    EXPECT_FALSE(ValidHandOverValue("caf\xc3\xa9"));

    struct Url {
        std::string url;
        bool ok;
        std::string host;
        int port;
    };
    // The accepted forms show three conversions: the scheme matches in upper case too, a missing
    // port becomes 80, and the brackets of an IPv6 host are removed. The refused ones include
    // ports on both sides of the valid range, 0 and 99999, and digits followed by a letter.
    const Url urls[] = {
        {"http://127.0.0.1:5358/wsd/scan", true, "127.0.0.1", 5358},
        {"HTTP://scanner.local/x", true, "scanner.local", 80},
        {"http://[::1]:8080/", true, "::1", 8080},
        {"http://[::1]x/", false, "", 0},
        {"https://10.0.0.1/", false, "", 0},
        {"http://user@10.0.0.1/", false, "", 0},
        {"http://10.0.0.1:0/", false, "", 0},
        {"http://10.0.0.1:99999/", false, "", 0},
        {"http://10.0.0.1:80a/", false, "", 0},
        {"http://10.0.0.1/a b", false, "", 0},
        {"http://", false, "", 0},
    };
    for (const Url& u : urls) {
        std::string host;
        int port = 0;
        EXPECT_EQ(SplitHttpUrl(u.url, &host, &port), u.ok) << u.url;
        if (u.ok) {
            EXPECT_EQ(host, u.host) << u.url;
            EXPECT_EQ(port, u.port) << u.url;
        }
    }
    // The network's words in a log line: one line, cut on a character boundary.
    EXPECT_EQ(OneLine("bad\nline\r\x7f caf\xc3\xa9"), "bad?line?? caf\xc3\xa9");
    // Four bytes would end between the two bytes of the accented letter, so the whole letter is
    // dropped and "caf" plus the dots remains.
    EXPECT_EQ(OneLine("caf\xc3\xa9", 4), "caf...");
    // The default limit is 200 bytes: 300 are cut to 200 and three dots are added, which makes
    // 203.
    EXPECT_EQ(OneLine(std::string(300, 'a')).size(), 203u);
    // An IPv4 sender seen through an IPv6 socket has this form; without the conversion it would
    // not equal the IPv4 address listed for its device.
    EXPECT_EQ(NormalizeAddress("::ffff:127.0.0.1"), "127.0.0.1");
    EXPECT_EQ(NormalizeAddress("[fe80::1%eth0]"), "fe80::1");
    EXPECT_EQ(NormalizeAddress("::1"), "::1");
}

// A notification as the device sends it.
std::string Event(const std::string& context, const std::string& scanId,
                  const std::string& identifier = "urn:uuid:sub-1",
                  std::string action = std::string(wsd::ns::kActionScanAvailableEvent)) {
    wsd::SoapHeader h;
    h.to = "http://127.0.0.1:5359/ostrada/path1";
    h.identifier = identifier;
    std::string xml = wsd::BuildScanAvailableEvent(h, {context, scanId, {}});
    // The builder writes the ScanAvailable action itself, so another one is put in by replacing
    // its first occurrence in the finished text. If the action were not found,
    // std::string::replace would throw.
    if (action != wsd::ns::kActionScanAvailableEvent) {
        const std::string from(wsd::ns::kActionScanAvailableEvent);
        xml.replace(xml.find(from), from.size(), action);
    }
    return xml;
}

TEST(MonitorNetwork, EventEndpointVerdicts) {
    // One subscription with two destinations. The second has a token with spaces, which does not
    // pass as a hand-over value; a press on it is judged further down.
    const std::vector<EventTarget> targets = {
        {"wsd:http://127.0.0.1:5358/wsd/scan",
         "/ostrada/path1",
         "urn:uuid:sub-1",
         {"127.0.0.1"},
         {{"ann@desk: PDF", "020211", "ctx-pdf", "token-1", "eng+deu"},
          {"ann@desk: Bad", "120200", "ctx-bad", "token with space", ""}}},
    };
    const std::string good = Event("ctx-pdf", "scan-42");
    struct Row {
        std::string what, peer, method, path, body;
        int status;
        std::string logHas; // "" : no line
    };
    // The status is what the sender sees; the log words tell apart cases that share one, such as
    // the two 404s. The oversized body is the good notification padded with spaces, which XML
    // allows after the root element, so its size is the reason for the refusal.
    const Row rows[] = {
        {"taken", "127.0.0.1", "POST", "/ostrada/path1", good, 202, ""},
        {"IPv4-mapped sender", "::ffff:127.0.0.1", "POST", "/ostrada/path1", good, 202, ""},
        {"another address", "127.0.0.2", "POST", "/ostrada/path1", good, 404, "which is not"},
        {"unknown path", "127.0.0.1", "POST", "/ostrada/other", good, 404, "unknown path"},
        {"not a POST", "127.0.0.1", "GET", "/ostrada/path1", "", 405, "GET request"},
        {"not XML", "127.0.0.1", "POST", "/ostrada/path1", "<a><b></a>", 400, "malformed"},
        {"a DOCTYPE", "127.0.0.1", "POST", "/ostrada/path1",
         "<!DOCTYPE x [<!ENTITY e 'x'>]><x>&e;</x>", 400, "malformed"},
        {"too large", "127.0.0.1", "POST", "/ostrada/path1",
         good + std::string(kMaxNotificationBytes, ' '), 413, "bytes from"},
        {"another action", "127.0.0.1", "POST", "/ostrada/path1",
         Event("ctx-pdf", "s", "urn:uuid:sub-1", "urn:other:Action"), 400, "unexpected"},
        {"another subscription", "127.0.0.1", "POST", "/ostrada/path1",
         Event("ctx-pdf", "s", "urn:uuid:sub-2"), 400, "another subscription"},
        {"unknown destination", "127.0.0.1", "POST", "/ostrada/path1", Event("ctx-x", "s"), 400,
         "unknown destination"},
    };
    for (const Row& row : rows) {
        const Verdict v = JudgeRequest(targets, row.peer, row.method, row.path, row.body);
        EXPECT_EQ(v.status, row.status) << row.what << ": " << v.log;
        // A press comes with 202 and with no other status in this table; the SubscriptionEnd
        // further down is a 202 without one.
        EXPECT_EQ(v.press.has_value(), row.status == 202) << row.what;
        if (row.logHas.empty())
            EXPECT_EQ(v.log, "") << row.what;
        else
            EXPECT_NE(v.log.find(row.logHas), std::string::npos) << row.what << ": " << v.log;
    }
    const Verdict taken = JudgeRequest(targets, "127.0.0.1", "POST", "/ostrada/path1", good);
    ASSERT_TRUE(taken.press);
    EXPECT_EQ(taken.press->device, "wsd:http://127.0.0.1:5358/wsd/scan");
    // The event carries the context ctx-pdf and no digits; the job and the text recognition come
    // from the target's destination with that context.
    EXPECT_EQ(taken.press->digits, "020211");
    EXPECT_EQ(taken.press->ocr, "eng+deu"); // the destination's text recognition
    EXPECT_EQ(taken.press->scanIdentifier, "scan-42");
    EXPECT_EQ(taken.press->destinationToken, "token-1");
    // A value not fit to hand on is left out, with a line; the press still counts.
    const Verdict odd =
        JudgeRequest(targets, "127.0.0.1", "POST", "/ostrada/path1", Event("ctx-bad", "id x"));
    ASSERT_TRUE(odd.press);
    // "id x" and "token with space" both fail on the space; each is emptied, and the log names
    // both.
    EXPECT_EQ(odd.press->scanIdentifier, "");
    EXPECT_EQ(odd.press->destinationToken, "");
    EXPECT_NE(odd.log.find("ScanIdentifier DestinationToken"), std::string::npos) << odd.log;
    // The device's SubscriptionEnd on the same path ends the subscription; from anyone else it
    // is refused like any request.
    wsd::SoapHeader endHeader;
    endHeader.to = "http://127.0.0.1:5359/ostrada/path1";
    endHeader.identifier = "urn:uuid:sub-1";
    const std::string end = wsd::BuildSubscriptionEnd(
        endHeader,
        {"http://127.0.0.1:5358/wsd/scan", "urn:uuid:m-1",
         "http://schemas.xmlsoap.org/ws/2004/08/eventing/SourceShuttingDown", "restart"});
    // The path, the sender's address and the identifier all fit the target, so the answer is 202,
    // with subscriptionEnded set in place of a press.
    const Verdict ended = JudgeRequest(targets, "127.0.0.1", "POST", "/ostrada/path1", end);
    EXPECT_EQ(ended.status, 202) << ended.log;
    EXPECT_TRUE(ended.subscriptionEnded);
    EXPECT_FALSE(ended.press);
    EXPECT_NE(ended.log.find("ended its subscription (SourceShuttingDown)"), std::string::npos);
    // The same message from an address not listed for the target must leave the subscription
    // running, or another host could stop the device's presses.
    const Verdict forged = JudgeRequest(targets, "127.0.0.2", "POST", "/ostrada/path1", end);
    EXPECT_EQ(forged.status, 404);
    EXPECT_FALSE(forged.subscriptionEnded);
    // A stranger learns nothing from the answer: the same 404 for a known path as for any.
    EXPECT_EQ(JudgeRequest(targets, "10.9.9.9", "GET", "/ostrada/path1", "").status,
              JudgeRequest(targets, "10.9.9.9", "GET", "/x", "").status);
}

} // namespace
} // namespace ostrada::monitor
