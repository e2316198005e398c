// Shared fixture: an output folder and a private temporary folder of the test's own.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "PageFixtures.h"
#include "TestSupport.h"
#include "platform/fs.h"
#include "platform/paths.h"

namespace ostrada::test {

class PagesTest : public ::testing::Test {
protected:
    PagesTest() : tmpGuard_("TMP", tmp_.path()), tempGuard_("TEMP", std::nullopt) {}

    // Full path of a file in the output folder.
    std::string Out(const std::string& name) const { return out_ / name; }
    std::vector<std::string> OutEntries() const { return ListFolder(out_.path()); }
    // What the private temporary folder holds (the encoders leave nothing there).
    std::vector<std::string> PrivateTempEntries() const {
        const auto folder = platform::PrivateTempFolder();
        return folder ? ListFolder(*folder) : std::vector<std::string>{"<no private folder>"};
    }

    TempDir out_;
    TempDir tmp_;
    EnvGuard tmpGuard_;
    EnvGuard tempGuard_;
};

} // namespace ostrada::test
