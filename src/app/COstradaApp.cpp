#include "app/COstradaApp.h"

#include <cstring>
#include <optional>
#include <string>

#include "app/Companions.h"
#include "app/InstallConfig.h"
#include "app/Language.h"
#include "app/PushLauncher.h"
#include "common/InstallIni.h"
#include "intake/EventSources.h"
#include "intake/PushCommand.h"
#include "intake/Settings.h"
#include "output/ocr/Ocr.h"
#include "platform/console.h"
#include "platform/crash.h"
#include "platform/lock.h"
#include "platform/module.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/profile.h"
#include "platform/shell.h"
#include "platform/signals.h"
#include "platform/text.h"
#include "platform/trace.h"
#include "ui/CProgressDlg.h"
#include "ui/Dialogs.h"
#include "ui/ThreadedBackend.h"

namespace ostrada::app {

namespace {

// "<user's cache folder>/crash/" (made by the handler at a crash, so a launch leaves nothing
// behind); else the private temporary folder.
std::optional<std::string> CrashDumpFolder() {
    if (const auto cache = platform::UserCacheFolder())
        return *cache + "/crash/";
    return platform::PrivateTempRoot();
}

constexpr std::size_t kStiPrefixLength = 10; // "/STIDEVICE"

std::string JoinArguments(int argc, const char* const* argv, int first) {
    std::string line;
    for (int i = first; i < argc; ++i) {
        if (i > first)
            line += ' ';
        line += argv[i];
    }
    return line;
}

} // namespace

LaunchMode SelectLaunchMode(int argc, const char* const* argv) {
    if (argc < 2 || argv[1] == nullptr)
        return LaunchMode::SettingsDialog;
    // The two questions every Linux program answers.
    if (std::strcmp(argv[1], "--help") == 0)
        return LaunchMode::Help;
    if (std::strcmp(argv[1], "--version") == 0)
        return LaunchMode::Version;
    if (std::strcmp(argv[1], "--buttons") == 0)
        return argc == 2 ? LaunchMode::Buttons : LaunchMode::Usage;
    // A copy is upper-cased; the argument itself stays as received for the modes.
    const std::string first = platform::AsciiUpper(argv[1]);
    if (first == "-INS")
        return argc == 2 ? LaunchMode::Install : LaunchMode::Usage;
    if (first == "-UNI")
        return argc == 2 ? LaunchMode::Uninstall : LaunchMode::Usage;
    if (first.compare(0, kStiPrefixLength, "/STIDEVICE") == 0)
        return LaunchMode::StillImage;
    if (first == "-PUSH_PARAM")
        return argc == 4 ? LaunchMode::PushParam : LaunchMode::Usage;
    return LaunchMode::Usage;
}

std::string UsageProblem(int argc, const char* const* argv) {
    if (argc < 2)
        return {};
    const std::string first = platform::AsciiUpper(argv[1]);
    if (first == "-PUSH_PARAM")
        return std::string(argv[1]) + " takes a device and digits (" + std::to_string(argc - 2) +
               " argument" + (argc == 3 ? "" : "s") + " given)";
    if (first == "-INS" || first == "-UNI" || std::strcmp(argv[1], "--buttons") == 0)
        return std::string(argv[1]) + " takes no argument";
    return "unknown option '" + std::string(argv[1]) + "'";
}

int ExitStatusFor(transfer::JobOutcome outcome) {
    switch (outcome) {
    case transfer::JobOutcome::Saved:
        return kExitOk;
    case transfer::JobOutcome::Refused:
        return kExitRefused;
    case transfer::JobOutcome::Cancelled:
        return kExitCancelled;
    case transfer::JobOutcome::NotRun:
    case transfer::JobOutcome::Failed:
        break;
    }
    return kExitFailed;
}

std::string UsageText() {
    return "Usage: ostrada-pushscanner [--ocr=LANGS [--ocr-turn=no]] [-PUSH_PARAM DEVICE DIGITS | "
           "/StiDevice:NAME ... | -INS | -UNI | --buttons]\n"
           "A push-scan agent: scans the pages a push command asks for and saves them into the\n"
           "folder of the push scan settings.\n"
           "\n"
           "  -PUSH_PARAM DEVICE DIGITS  run one push job on DEVICE (a SANE device name such as\n"
           "                             test:0, see scanimage -L); DIGITS: resolution, colour,\n"
           "                             paper, format, source, multi-page\n"
           "  /StiDevice:NAME ...        run the push job stored for a still-image event\n"
           "  --ocr=LANGS                a PDF document gets a text layer, recognised in LANGS\n"
           "                             (Tesseract's codes joined by '+': eng, eng+deu)\n"
           "  --ocr-turn=no              keep pages found upside down or sideways as scanned\n"
           "  -INS, -UNI                 register or unregister for the scanner's button events\n"
           "  --buttons                  set up what each scanner button does (buttons.ini)\n"
           "  (no argument)              show the push scan settings\n"
           "  --help                     show this help and exit\n"
           "  --version                  show the version and exit\n"
           "\n"
           "Exit status: 0 the job saved what was asked; 1 it failed; 2 it was refused before\n"
           "scanning, or the command line was wrong; 3 it was cancelled (the pages scanned\n"
           "before are kept).\n";
}

std::string VersionText() {
    return std::string("ostrada-pushscanner ") + OSTRADA_VERSION + "\n";
}

COstradaApp::COstradaApp() = default;

COstradaApp::~COstradaApp() {
    // The job (its dialog, its scanner) goes before the profile it reads.
    m_pJob.reset();
    // Texts must not be looked up in a module that is about to be unloaded.
    if (m_hResourceHandle)
        ui::SetResourceModule(nullptr);
}

int COstradaApp::InitInstance(int argc, char** argv) {
    // SIGPIPE is ignored, so a closed standard error (or output) fails a write instead of ending
    // the job and losing its pages. SIGTERM and SIGHUP end a push job as Cancel does (Dispatch);
    // they end the other modes as they end any program.
    platform::IgnoreBrokenPipe();

    // The options before the launch's arguments; the launch modes see what follows them.
    m_options = TakeAgentOptions(&argc, argv);
    if (!m_options.ocrLanguages.empty())
        output::PrepareOcrProcess(); // while the process has one thread
    for (const std::string& problem : m_options.problems)
        platform::WriteStandardError("ostrada: " + problem + "\n");

    // Questions about the program are answered before anything is read, loaded or started.
    switch (SelectLaunchMode(argc, argv)) {
    case LaunchMode::Help:
        platform::WriteStandardOutput(UsageText());
        return 0;
    case LaunchMode::Version:
        platform::WriteStandardOutput(VersionText());
        return 0;
    case LaunchMode::Usage:
        platform::WriteStandardError("ostrada-pushscanner: " + UsageProblem(argc, argv) + "\n" +
                                     UsageText());
        m_nExitCode = kExitRefused;
        return 0;
    default:
        break;
    }

    platform::Trace(JoinArguments(argc, argv, 0));
    if (!m_options.ocrLanguages.empty())
        platform::Trace("text recognition: " + m_options.ocrLanguages +
                        (m_options.ocrTurnPages ? "" : ", pages kept as scanned"));
    for (const std::string& problem : m_options.problems)
        platform::Trace(problem);

    // The installation profile: the device family, the scanner defaults and the language.
    m_profile = ReadInstallProfile();
    const std::string& resourcePath = m_profile.resourceModulePath;
    platform::Trace(resourcePath);

    int error = 0;
    std::string errorText;
    // Only a module beside the executable is loaded, never one the loader finds by name.
    if (!resourcePath.empty() && resourcePath.front() == '/')
        m_hResourceHandle = platform::Module::Load(resourcePath, &error, &errorText);
    else
        error = 2;
    if (!m_hResourceHandle) {
        platform::TraceF("m_hResourceHandle =0 ;GetLastError:%d", error);
        // Without the module there is no text to show a dialog with: the console says which
        // module is missing, in English.
        platform::WriteStandardError(
            "ostrada: cannot load the language module " +
            (resourcePath.empty() ? std::string("(no path)") : resourcePath) +
            (errorText.empty() ? std::string() : ": " + errorText) + "\n");
        m_nExitCode = kExitFailed;
        return 0;
    }
    ui::SetResourceModule(m_hResourceHandle.get());
    // The progress window's title: "Push UI Title" in the UI language's section of the
    // installation INI, read when a window is made.
    const int languageIndex = m_profile.languageIndex;
    ui::SetProgressTitleSource([languageIndex] {
        return platform::GetProfileString(GetInstallIniPath(), GetLanguageName(languageIndex),
                                          "Push UI Title", "", 260);
    });

    // The settings dialog reads and writes the settings file through intake, and opens the
    // language's help page "<executable folder><prefix>kvXXXX.html".
    ui::SettingsHooks hooks;
    hooks.read = [](const std::string& path, ui::SettingsValues& values) {
        intake::PushScanSettings settings;
        if (!intake::ReadSettingsFile(path, settings))
            return false;
        values.autoOpenFile = settings.bAutoOpenFile != 0;
        values.openFolder = settings.bOpenFolder != 0;
        values.folder = settings.szSaveFolder;
        return true;
    };
    hooks.write = [](const std::string& path, const ui::SettingsValues& values) {
        return intake::SaveSettingsFile(path, values.autoOpenFile ? 1 : 0,
                                        values.openFolder ? 1 : 0, values.folder);
    };
    hooks.defaultFolder = [] {
        std::string folder;
        intake::GetDefaultSaveFolder(&folder);
        return folder;
    };
    hooks.helpPath = [languageIndex] {
        const std::string page = GetPartnerPath("kvXXXX.chm");
        return platform::ReplaceAll(page, "XXXX", LanguageAt(languageIndex).code);
    };
    ui::SetSettingsHooks(std::move(hooks));

    // COM, the common controls and GDI+ have no counterpart here; restart registration finds
    // no service and is skipped.
    // Crash dumps go to the user's cache folder ($XDG_CACHE_HOME/ostrada/crash), on disk, not
    // to a temporary folder that may live in memory; the private temporary folder only when
    // there is no cache folder.
    if (const auto crashFolder = CrashDumpFolder()) {
        platform::InstallCrashHandler(crashFolder->c_str(), kCrashDumpStem);
    }

    m_pJob = std::make_unique<transfer::CPushJob>(m_profile);

    // Pages of a job that died (killed, power lost) go into the save folder now.
    m_pJob->SaveDeadJobsPages([] {
        intake::PushScanSettings settings;
        const auto path = intake::GetSettingsFilePath();
        if (path && intake::ReadSettingsFile(*path, settings))
            return settings.szSaveFolder;
        std::string folder;
        intake::GetDefaultSaveFolder(&folder);
        return folder;
    });

    // The arguments arrive split; there is no splitting step that could fail.
    StartPushMonitor();
    Dispatch(argc, argv);
    return 0;
}

void COstradaApp::StartPushMonitor() {
    // The monitor starts the agent named in the buttons file of whatever environment it runs
    // in: never as root (an -INS run as scanbd's documentation asks, sudo -E), only in a user's
    // own session.
    if (platform::RunningAsRoot()) {
        platform::Trace("running as root: the push monitor is not started");
        return;
    }
    std::string monitor;
    if (GetTidewatchPath(GetInstallIniPath(), &monitor)) {
        platform::Trace(" find push monitor Path!");
        platform::StartHidden(monitor);
    }
}

void COstradaApp::Dispatch(int argc, char** argv) {
    const LaunchMode mode = SelectLaunchMode(argc, argv);
    // The modes that may show windows choose how to draw them on the main thread. The settings
    // dialog chooses now; a push job once its worker runs, so that the window toolkit starts
    // while the worker opens the device.
    if (mode == LaunchMode::SettingsDialog || mode == LaunchMode::Buttons)
        ui::PrepareBackend();
    else if (mode == LaunchMode::PushParam || mode == LaunchMode::StillImage)
        ui::DeferBackend();
    switch (mode) {
    case LaunchMode::Help:
    case LaunchMode::Version:
    case LaunchMode::Usage:
        return; // answered at the start
    case LaunchMode::Buttons:
        platform::Trace("Ostrada:show buttons window\n");
        ui::RunButtonsDialog();
        m_nExitCode = kExitOk;
        return;
    case LaunchMode::Install:
        ApRegInstall();
        platform::Trace("Ostrada:ins out\n");
        return;
    case LaunchMode::Uninstall:
        ApRegUninstall();
        platform::Trace("Ostrada:uni out\n");
        return;
    case LaunchMode::StillImage: {
        platform::InstallJobSignalHandlers();
        PushLauncher launcher(*m_pJob, m_options);
        intake::HandleStiEvent(launcher, JoinArguments(argc, argv, 1));
        m_nExitCode = ExitStatusFor(m_pJob->Outcome());
        return;
    }
    case LaunchMode::PushParam: {
        platform::InstallJobSignalHandlers();
        PushLauncher launcher(*m_pJob, m_options);
        intake::HandlePushParam(launcher, argv[2], argv[3]);
        m_nExitCode = ExitStatusFor(m_pJob->Outcome());
        return;
    }
    case LaunchMode::SettingsDialog:
        RunSettingsDialogMode();
        return;
    }
}

void COstradaApp::RunSettingsDialogMode() {
    platform::Trace("Ostrada:show window\n");
    bool alreadyExists = false;
    m_hSingleInstanceMutex = platform::NamedMutex::Create(kSingleInstanceMutexName, &alreadyExists);
    // Another instance shows the dialog: end without a window. Without any lock file the
    // dialog still opens.
    if (m_hSingleInstanceMutex && alreadyExists)
        return;
    // OK saves, Cancel leaves the settings as they were: either way the mode did its job.
    ui::RunSettingsDialog(intake::GetSettingsFilePath().value_or(std::string()));
    m_nExitCode = kExitOk;
}

int COstradaApp::ExitInstance() {
    // The driver library is loaded after this static object is built, so at exit the
    // library's own static objects are destroyed before this object's destructor would close a
    // device still open (a job that ended early, e.g. on refused scan settings): close it and
    // unload the driver here, while the library is whole. The push modes have already waited
    // for the scan worker; waiting again returns at once. A worker still waiting for the
    // windows to be chosen gets them first.
    ui::SettleBackend();
    if (m_pJob)
        m_pJob->Shutdown();
    m_hSingleInstanceMutex.reset();
    if (m_hResourceHandle) {
        ui::SetProgressTitleSource(nullptr);
        ui::SetResourceModule(nullptr);
        m_hResourceHandle.reset();
    }
    return m_nExitCode;
}

} // namespace ostrada::app
