// Helpers of the WSD library's tests: fixtures, parsing, the real XML checker.
#pragma once

#include "TestSupport.h"
#include "wsd/Soap.h"

#include <gtest/gtest.h>

#include <string>

namespace ostrada::wsd::test {

inline std::string Fixture(const std::string& name) {
    return ostrada::test::ReadTextFile(std::string(OSTRADA_SOURCE_DIR) +
                                       "/partners/wsd/tests/fixtures/" + name);
}

// Parses an envelope; a failure fails the test with the parser's error.
inline SoapMessage Parse(const std::string& xml) {
    SoapMessage msg;
    std::string error;
    EXPECT_TRUE(ParseSoap(xml, msg, error)) << error << "\n" << xml;
    return msg;
}

// xmllint's verdict on a document we wrote: empty when well-formed, its complaint otherwise.
// xmllint is installed by the scripts: its absence fails the check.
inline std::string Xmllint(const std::string& xml) {
    ostrada::test::TempDir dir;
    std::string path = dir / "doc.xml";
    ostrada::test::WriteTextFile(path, xml);
    std::string out;
    int rc = ostrada::test::RunCommand("xmllint --noout --nonet '" + path + "' 2>&1", &out);
    return rc == 0 ? std::string() : "xmllint exit " + std::to_string(rc) + ": " + out;
}

} // namespace ostrada::wsd::test
