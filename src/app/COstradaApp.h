// The agent's application object: start-up, the launch modes and the exit step. It is also
// the transfer-callback object of the push job (through CPushJob), so the scan job's
// messages reach it. One static instance per process (main.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "transfer/CPushJob.h"

namespace ostrada::platform {
class Module;
class NamedMutex;
} // namespace ostrada::platform

namespace ostrada::app {

// The launch modes, chosen by the first argument after upper-casing a copy of it (ASCII):
// "-INS", "-UNI", anything starting with "/STIDEVICE", "-PUSH_PARAM" with exactly two values
// (argc == 4), else the settings dialog. The first match in this order wins.
enum class LaunchMode { Install, Uninstall, StillImage, PushParam, SettingsDialog };
LaunchMode SelectLaunchMode(int argc, const char* const* argv);

// Name of the single-instance mutex of the settings-dialog mode.
inline constexpr const char* kSingleInstanceMutexName = "Local\\KRV4100_OSTRADA";
// Stem of crash dump files in the private temporary folder.
inline constexpr const char* kCrashDumpStem = "KorvidXXXXPushScan";

class COstradaApp : public transfer::CPushJob {
public:
    COstradaApp();
    ~COstradaApp() override;
    COstradaApp(const COstradaApp&) = delete;
    COstradaApp& operator=(const COstradaApp&) = delete;

    // The start-up routine: configuration and flags, the resource module, the crash handler,
    // the companion monitor, then the launch mode, run to its end. Like the dialog
    // framework's start-up it always reports 0, so nothing runs after it but ExitInstance.
    int InitInstance(int argc, char** argv);
    // The exit step: closes the single-instance mutex, frees the resource module. Returns
    // the process's exit code: 0, except 1 when start-up ended without a resource module, and
    // the settings dialog's own result in that mode.
    int ExitInstance();

    // The push decoder and the settings loader of this job (see intake/).
    int ParsePushCommand(std::uint8_t* cmd, std::size_t cmdLen, std::string_view devicePathUtf8);
    int UpdatePushScanSettings();

    std::unique_ptr<platform::Module> m_hResourceHandle;          // per-language resources
    std::unique_ptr<platform::NamedMutex> m_hSingleInstanceMutex; // settings-dialog mode only

private:
    void StartPushMonitor();
    void Dispatch(int argc, char** argv);
    void RunSettingsDialogMode();

    int m_nExitCode = 0;
};

} // namespace ostrada::app
