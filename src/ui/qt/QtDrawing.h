// IDrawing over Qt Widgets: the UI thread is the thread that made the QApplication.
#pragma once

#include <QObject>
#include <QPointer>

#include <memory>

#include "ui/Drawing.h"

class QEventLoop;

namespace ostrada::ui::qt {

class QtDrawing final : public IDrawing {
public:
    QtDrawing();
    ~QtDrawing() override;

    bool IsUiThread() const override;
    void Post(std::function<void()> task) override;
    void Quit() override;
    void SetEndRequested(std::function<bool()> check) override;
    void RunLoop() override;
    void ShowError(const std::string& text) override;
    std::unique_ptr<IProgressView> ShowProgress(IProgressViewEvents& events) override;
    std::unique_ptr<IPromptView> ShowPrompt(const std::string& caption,
                                            const std::string& text) override;
    int RunSettings(ISettingsLogic& logic) override;
    int RunButtons(IButtonsLogic& logic) override;

private:
    QObject* context_; // lives on the UI thread; posted tasks run in its thread
    QEventLoop* loop_ = nullptr;
    bool quitPending_ = false;
    std::function<bool()> endRequested_;
};

} // namespace ostrada::ui::qt
