// SOAP envelopes: headers and faults both ways, matching by namespace URI, and the refusals of
// the hardened parser (foreign root, no body, DOCTYPE, external entities, size).
#include "WsdTestUtil.h"

#include "wsd/Namespaces.h"

#include <gtest/gtest.h>

namespace ostrada::wsd {
namespace {

using test::Parse;

// Each header field gets its own value, so a block that is lost or swapped on the way out or back
// breaks the single comparison of the whole header.
TEST(Soap, HeaderRoundTripKeepsEveryBlock) {
    SoapHeader h;
    h.to = "http://127.0.0.1:5358/wsd/scan";
    h.action = "http://example.invalid/Action";
    h.messageId = NewMessageId();
    h.relatesTo = "urn:uuid:0f1e2d3c-4b5a-4968-8776-a5b4c3d2e1f0";
    h.replyTo = std::string(ns::kAnonymous);
    h.from = "urn:uuid:16a65700-007c-1000-bb49-3c2af41c5e2d";
    h.identifier = "urn:uuid:81828384-8586-4788-898a-8b8c8d8e8f90";
    h.appSequence = AppSequence{1702, 7, "urn:uuid:11111111-2222-4333-8444-555555555555"};
    // The body text holds '<' and '&', which must be escaped when written and unescaped when read
    // for "a<b&c" to come back.
    std::string xml = BuildSoap(h, [](XmlWriter& w) { w.Element(ns::kScan, "Ping", "a<b&c"); });
    EXPECT_EQ(test::Xmllint(xml), "");
    SoapMessage msg = Parse(xml);
    EXPECT_EQ(msg.header, h);
    EXPECT_TRUE(msg.body.Is(ns::kScan, "Ping"));
    EXPECT_EQ(msg.body.Text(), "a<b&c");
    EXPECT_FALSE(msg.fault);
}

TEST(Soap, WrittenTextIsAlwaysWellFormed) {
    // Control characters, bytes that are not UTF-8, a lone surrogate, U+FFFE; then text XML can
    // carry (tab, line feed, 'é', '€', an emoji) that must pass unchanged.
    const std::string bad = std::string("a\x01\x1f\x7f", 4) + "\xff\xfe" + "\xed\xa0\x80" +
                            "\xef\xbf\xbe" + std::string(1, '\0') + "z";
    // The last three characters take two, three and four bytes in UTF-8, so each multi-byte length
    // is covered.
    const std::string good = "\tx\ny \xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\x84";
    std::string xml = BuildSoap({}, [&](XmlWriter& w) {
        // The same string goes through both the attribute and the text path of the writer.
        w.Start(ns::kScan, "N").Attribute("name", bad + good).Text(bad + good).End();
    });
    EXPECT_EQ(test::Xmllint(xml), "");
    SoapMessage msg = Parse(xml);
    std::string text = msg.body.Text();
    // Counting from the end keeps this independent of how long the replaced bytes in front became:
    // good has 16 bytes, so the last 15 are compared.
    EXPECT_EQ(text.substr(text.size() - good.size() + 1), good.substr(1)); // Text() trims the tab
    EXPECT_EQ(text.find('\x01'), std::string::npos);
    EXPECT_NE(text.find("\xef\xbf\xbd"), std::string::npos); // U+FFFD for the bytes
    // With 'a' directly followed by DEL, the two control characters between them were dropped, not
    // replaced.
    EXPECT_EQ(text.rfind("a\x7f", 0), 0u);                   // DEL is allowed in XML 1.0
    ASSERT_TRUE(msg.body.Attribute("name"));
    // The 'z' stands after the NUL byte and occurs nowhere else in the input, so finding it shows
    // that the value was not cut off at the NUL.
    EXPECT_NE(msg.body.Attribute("name")->find("z"), std::string::npos);
}

TEST(Soap, ElementsAreMatchedByNamespaceNotPrefix) {
    // The same message with unusual prefixes and a default namespace for the body.
    const std::string xml =
        "<?xml version='1.0'?><E:Envelope xmlns:E='http://www.w3.org/2003/05/soap-envelope' "
        "xmlns:A='http://schemas.xmlsoap.org/ws/2004/08/addressing'><E:Header>"
        "<A:Action> urn:x </A:Action></E:Header><E:Body>"
        "<Ping xmlns='http://schemas.microsoft.com/windows/2006/08/wdp/scan'>1</Ping>"
        "</E:Body></E:Envelope>";
    SoapMessage msg = Parse(xml);
    // The action was written with a space on either side; the header value comes back trimmed.
    EXPECT_EQ(msg.header.action, "urn:x");
    EXPECT_TRUE(msg.body.Is(ns::kScan, "Ping"));
    // The right local names in the wrong namespace are not ours.
    const std::string wrong =
        "<s:Envelope xmlns:s='http://www.w3.org/2003/05/soap-envelope'><s:Body>"
        "<wscn:Ping xmlns:wscn='http://example.invalid/scan'/></s:Body></s:Envelope>";
    // The envelope itself is valid, so parsing succeeds; only the comparison of the body element's
    // namespace URI may fail.
    SoapMessage other = Parse(wrong);
    EXPECT_FALSE(other.body.Is(ns::kScan, "Ping"));
}

// A fault must survive writing and reading as qualified names: the code lies in the SOAP namespace
// and the subcode in the scan namespace, and both are compared by URI and local name.
TEST(Soap, FaultBothWays) {
    SoapFault f;
    f.code = {std::string(ns::kSoap), "Sender"};
    f.subcode = {std::string(ns::kScan), "ClientErrorJobIdNotFound"};
    f.reason = "The specified JobId was not found.";
    f.detail = "JobId: 99";
    SoapHeader h;
    h.relatesTo = "urn:uuid:01020304-0506-4708-890a-0b0c0d0e0f10";
    std::string xml = BuildFault(h, f);
    EXPECT_EQ(test::Xmllint(xml), "");
    SoapMessage msg = Parse(xml);
    ASSERT_TRUE(msg.fault);
    EXPECT_EQ(*msg.fault, f);
    // The header passed in has no action set; the fault action is expected without the caller
    // giving it.
    EXPECT_EQ(msg.header.action, kActionFault);

    // This fault comes from a stored file instead of BuildFault, so the parser is also checked
    // against XML that the writer did not produce in this test.
    SoapMessage device = Parse(test::Fixture("fault_no_images.xml"));
    ASSERT_TRUE(device.fault);
    EXPECT_EQ(device.fault->code, (QName{std::string(ns::kSoap), "Sender"}));
    EXPECT_EQ(device.fault->subcode,
              (QName{std::string(ns::kScan), "ClientErrorNoImagesAvailable"}));
    EXPECT_EQ(device.fault->reason, "The server has no images available to acquire.");
}

// One refused input: the name labels a failed check, and errorPart is only a fragment of the
// expected message, so the wording around it can change.
struct Refusal {
    const char* name;
    std::string xml;
    const char* errorPart;
};

TEST(Soap, RefusesWhatIsNotAnEnvelope) {
    // The start tag is left open on purpose: "truncated" never closes it, the other cases that use
    // it add their own end tag.
    const std::string env = "<s:Envelope xmlns:s='http://www.w3.org/2003/05/soap-envelope'>";
    // Checking the message as well as the refusal proves that each input fails for its own reason.
    // The internal entity expands to just eight letters, so it is the DOCTYPE that is refused, not
    // the size of the expansion.
    const Refusal cases[] = {
        {"empty", "", "empty"},
        {"not xml", "HTTP/1.1 200 OK\r\n", "malformed"},
        {"truncated", env + "<s:Body><x/>", "malformed"},
        {"soap 1.1",
         "<s:Envelope xmlns:s='http://schemas.xmlsoap.org/soap/envelope/'><s:Body/>"
         "</s:Envelope>",
         "not a SOAP 1.2 envelope"},
        {"no body", env + "<s:Header/></s:Envelope>", "without a Body"},
        {"fault without code", env + "<s:Body><s:Fault/></s:Body></s:Envelope>", "Code"},
        {"bad app sequence",
         "<s:Envelope xmlns:s='http://www.w3.org/2003/05/soap-envelope' "
         "xmlns:d='http://schemas.xmlsoap.org/ws/2005/04/discovery'><s:Header>"
         "<d:AppSequence InstanceId='x' MessageNumber='1'/></s:Header><s:Body/></s:Envelope>",
         "AppSequence"},
        {"internal entity",
         "<!DOCTYPE s:Envelope [<!ENTITY a 'aaaaaaaa'>]>" + env +
             "<s:Body>&a;</s:Body></s:Envelope>",
         "DOCTYPE"},
    };
    // A fresh message and error for each case keep one case's text from satisfying the next.
    for (const auto& c : cases) {
        SoapMessage msg;
        std::string error;
        EXPECT_FALSE(ParseSoap(c.xml, msg, error)) << c.name;
        EXPECT_NE(error.find(c.errorPart), std::string::npos) << c.name << ": " << error;
    }
}

TEST(Soap, ExternalEntityIsNeverLoaded) {
    ostrada::test::TempDir dir;
    std::string secret = dir / "secret.txt";
    // The file really exists and holds a known marker; with a missing file, the marker's absence
    // from the error would prove nothing.
    ostrada::test::WriteTextFile(secret, "TOP-SECRET-CONTENT");
    // The first form declares a general entity that the body uses; the second is a parameter
    // entity, expanded inside the DTD itself. There &x; stays undeclared, so the error must name
    // the DOCTYPE and not just the unknown entity.
    for (std::string decl : {"<!ENTITY x SYSTEM 'file://" + secret + "'>",
                             "<!ENTITY % p SYSTEM 'file://" + secret + "'> %p;"}) {
        std::string xml = "<?xml version='1.0'?><!DOCTYPE s:Envelope [" + decl +
                          "]><s:Envelope xmlns:s='http://www.w3.org/2003/05/soap-envelope'>"
                          "<s:Body><b>&x;</b></s:Body></s:Envelope>";
        SoapMessage msg;
        std::string error;
        EXPECT_FALSE(ParseSoap(xml, msg, error));
        EXPECT_EQ(error.find("TOP-SECRET"), std::string::npos) << error;
        EXPECT_NE(error.find("DOCTYPE"), std::string::npos) << error;
    }
    // An external DTD is not fetched either.
    std::string xml = "<!DOCTYPE s:Envelope SYSTEM 'file://" + secret +
                      "'><s:Envelope xmlns:s='http://www.w3.org/2003/05/soap-envelope'>"
                      "<s:Body/></s:Envelope>";
    SoapMessage msg;
    std::string error;
    EXPECT_FALSE(ParseSoap(xml, msg, error));
    EXPECT_EQ(error.find("TOP-SECRET"), std::string::npos);
}

// The limit is inclusive: a document of exactly xml.size() bytes passes, and the same document is
// refused with a limit one byte lower, so only the size can be the cause.
TEST(Soap, SizeCapIsEnforcedBeforeParsing) {
    std::string body(2000, 'x');
    std::string xml = "<s:Envelope xmlns:s='http://www.w3.org/2003/05/soap-envelope'><s:Body><b>" +
                      body + "</b></s:Body></s:Envelope>";
    SoapMessage msg;
    std::string error;
    EXPECT_TRUE(ParseSoap(xml, msg, error, xml.size())) << error;
    EXPECT_FALSE(ParseSoap(xml, msg, error, xml.size() - 1));
    EXPECT_NE(error.find("larger than"), std::string::npos) << error;
}

// A reply points back at the request through relatesTo, goes to the request's replyTo address and
// carries a new message id of its own.
TEST(Soap, ReplyHeaderAnswersTheRequest) {
    SoapHeader req;
    req.messageId = NewMessageId();
    req.replyTo = std::string(ns::kAnonymous);
    SoapHeader r = ReplyHeader(req, "urn:answer");
    EXPECT_EQ(r.relatesTo, req.messageId);
    EXPECT_EQ(r.to, ns::kAnonymous);
    EXPECT_EQ(r.action, "urn:answer");
    EXPECT_NE(r.messageId, req.messageId);
    EXPECT_EQ(r.messageId.rfind("urn:uuid:", 0), 0u);
}

TEST(Soap, IdentifiersAreRandomAndWellFormed) {
    std::string a = NewUuid(), b = NewUuid();
    EXPECT_NE(a, b);
    // Stops the test on a wrong length, because the next checks index into the string.
    ASSERT_EQ(a.size(), 36u);
    // The groups have 8, 4, 4, 4 and 12 digits with hyphens between, so index 14 starts the third
    // group (the version, 4) and index 19 the fourth (the variant, one of 8, 9, a, b).
    EXPECT_EQ(a[14], '4');
    EXPECT_NE(std::string("89ab").find(a[19]), std::string::npos);
    std::string t = RandomToken(16);
    // The argument counts bytes, each written as two lower-case hex digits: 16 bytes give 32
    // characters.
    EXPECT_EQ(t.size(), 32u);
    EXPECT_EQ(t.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(t, RandomToken(16));
}

} // namespace
} // namespace ostrada::wsd
