// A private world for the intake fuzzers: application data, Windows directory and an existing
// save folder below the private temporary folder, traces dropped. Set up once per process.
#pragma once

#include <cstdlib>
#include <string>

#include "intake/Settings.h"
#include "platform/fs.h"
#include "platform/paths.h"
#include "platform/trace.h"

namespace ostrada::fuzz {

inline const std::string& FuzzRoot() {
    static const std::string root = [] {
        platform::SetTraceSink([](std::string_view) {});
        const std::string base = platform::PrivateTempFolder().value_or("/tmp/") + "fuzz-intake";
        for (const char* sub : {"/appdata", "/windows", "/scans"})
            platform::CreateFolderTree(base + sub);
        setenv("APPDATA", (base + "/appdata").c_str(), 1);
        setenv("WINDIR", (base + "/windows").c_str(), 1);
        setenv("HOME", base.c_str(), 1);
        // No installation INI: the settings file lies right behind the application data.
        if (const auto path = intake::GetSettingsFilePath())
            intake::SaveSettingsFile(*path, 0, 0, base + "/scans");
        return base;
    }();
    return root;
}

} // namespace ostrada::fuzz
