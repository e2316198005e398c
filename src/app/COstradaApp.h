// The agent's application object: start-up, the launch modes and the exit step. It reads the
// installation profile once and has the push job, which it makes after the profile (the job
// and everything below it read the profile by const reference). One static instance per
// process (main.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "app/AgentOptions.h"
#include "common/InstallProfile.h"
#include "transfer/CPushJob.h"

namespace ostrada::platform {
class Module;
class NamedMutex;
} // namespace ostrada::platform

namespace ostrada::app {

// The launch modes, chosen by the first argument: "--help" and "--version" exactly as written;
// then, after upper-casing a copy of it (ASCII): "-INS", "-UNI", anything starting with
// "/STIDEVICE", "-PUSH_PARAM" with exactly two values (argc == 4), else the settings dialog.
// The first match in this order wins.
enum class LaunchMode {
    Help,
    Version,
    Install,
    Uninstall,
    StillImage,
    PushParam,
    SettingsDialog,
    Buttons, // --buttons: the scanner buttons window
    Usage,   // an unknown option or a wrong argument count: the usage, exit status 2
};
LaunchMode SelectLaunchMode(int argc, const char* const* argv);
// What was wrong with a command line SelectLaunchMode gives Usage for, in one line.
std::string UsageProblem(int argc, const char* const* argv);

// The process's exit status. A push job: 0 when it saved what was asked, else why not.
enum ExitStatus : int {
    kExitOk = 0,
    kExitFailed = 1,    // the job failed (or start-up did: no resource module)
    kExitRefused = 2,   // the job or the command line was refused before scanning
    kExitCancelled = 3, // Cancel, Ctrl+C or a stop request ended the job
};
int ExitStatusFor(transfer::JobOutcome outcome);

// The texts of --help and --version (standard output).
std::string UsageText();
std::string VersionText();

// Name of the single-instance mutex of the settings-dialog mode.
inline constexpr const char* kSingleInstanceMutexName = "Local\\KRV4100_OSTRADA";
// Stem of crash dump files in the private temporary folder.
inline constexpr const char* kCrashDumpStem = "KorvidXXXXPushScan";

class COstradaApp {
public:
    COstradaApp();
    ~COstradaApp();
    COstradaApp(const COstradaApp&) = delete;
    COstradaApp& operator=(const COstradaApp&) = delete;

    // The start-up routine: configuration and flags, the resource module, the crash handler,
    // the companion monitor, then the launch mode, run to its end. Like the dialog
    // framework's start-up it always reports 0, so nothing runs after it but ExitInstance.
    int InitInstance(int argc, char** argv);
    // The exit step: closes the single-instance mutex, frees the resource module. Returns
    // the process's exit status (ExitStatus): a push job's outcome, kExitFailed when start-up
    // ended without a resource module, the settings dialog's own result in that mode, else 0.
    int ExitInstance();

private:
    std::unique_ptr<platform::Module> m_hResourceHandle;          // per-language resources
    std::unique_ptr<platform::NamedMutex> m_hSingleInstanceMutex; // settings-dialog mode only

    void StartPushMonitor();
    void Dispatch(int argc, char** argv);
    void RunSettingsDialogMode();

    int m_nExitCode = 0;
    // The options before the launch's arguments (AgentOptions.h).
    AgentOptions m_options;
    // Read once at start-up; the job below holds a reference to it.
    InstallProfile m_profile;
    // The push job (made once the profile is read): the scan engine, the page saving and the
    // job's outcome.
    std::unique_ptr<transfer::CPushJob> m_pJob;
};

} // namespace ostrada::app
