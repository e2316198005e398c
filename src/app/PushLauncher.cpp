#include "app/PushLauncher.h"

#include <variant>

#include "intake/PushCommand.h"
#include "intake/Settings.h"
#include "platform/trace.h"
#include "ui/Dialogs.h"

namespace ostrada::app {

void PushLauncher::Refuse(const intake::Refusal& refusal) {
    if (refusal.errorCode != 0) {
        m_job.ShowErrorMsg(refusal.errorCode);
        m_job.MarkRefused();
    } else {
        m_job.Refuse(refusal.textId, refusal.fallback);
    }
}

void PushLauncher::RunJob(std::span<const std::uint8_t> cmd, std::string_view devicePath) {
    // A command refused for its frame is refused before the settings file is read.
    if (const auto refusal = intake::CheckPushCommandFrame(cmd, devicePath, m_job.Profile())) {
        Refuse(*refusal);
        return;
    }
    const intake::PushScanSettings settings = intake::LoadPushScanSettings();
    const intake::DecodedPush decoded =
        intake::DecodePushCommand(cmd, devicePath, m_job.Profile(), settings);
    if (const auto* refusal = std::get_if<intake::Refusal>(&decoded)) {
        // A save folder that is gone is named in its message.
        m_job.SetSaveFolder(settings.szSaveFolder);
        Refuse(*refusal);
        return;
    }
    // The main thread waits for the worker without a limit (with windows on the desktop,
    // running their event loop meanwhile).
    transfer::JobDescription job = std::get<transfer::JobDescription>(decoded);
    job.ocrLanguages = m_options.ocrLanguages;
    job.ocrTurnPages = m_options.ocrTurnPages;
    if (m_job.Start(job)) {
        ui::WaitOnMainThread([this] { m_job.Wait(); });
        platform::Trace("Exit application");
    }
}

} // namespace ostrada::app
