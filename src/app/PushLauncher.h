// The application around the push command decoder: a launch's command and device path come in
// (intake/EventSources.h); the user's settings are loaded, the command decoded, and the job
// either refused (its error dialog, or its text on the console) or started, its worker waited
// for on the main thread.
#pragma once

#include "app/AgentOptions.h"
#include "intake/EventSources.h"
#include "transfer/CPushJob.h"

namespace ostrada::app {

class PushLauncher : public intake::LaunchHandler {
public:
    // `job` outlives the launcher; `options` (the agent's options) go into the job.
    explicit PushLauncher(transfer::CPushJob& job, AgentOptions options = {})
        : m_job(job), m_options(std::move(options)) {}

    const InstallProfile& Profile() const override { return m_job.Profile(); }
    void PrepareDriver() override { m_job.LoadScannerDriver(); }
    void Refuse(const intake::Refusal& refusal) override;
    void RunJob(std::span<const std::uint8_t> cmd, std::string_view devicePath) override;

private:
    transfer::CPushJob& m_job;
    const AgentOptions m_options;
};

} // namespace ostrada::app
