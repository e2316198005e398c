/*
 * Shows the agent's windows and runs its event loop on the thread that constructed QtDrawing,
 * where context_ lives; other threads hand work over through Post. Progress and prompt windows
 * come back as views that own them, so destroying the view removes the window. Errors, settings
 * and buttons are stack dialogs that hold the caller until closed. Quit and RunLoop cooperate
 * through loop_ and quitPending_.
 */
#include "QtDrawing.h"

#include <QApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include "QtDialogs.h"

namespace ostrada::ui::qt {

namespace {

class ProgressView final : public IProgressView {
public:
    explicit ProgressView(IProgressViewEvents& events) : window_(new ProgressWindow(events)) {}
    ~ProgressView() override { delete window_; }
    void Update(const ProgressViewState& state) override { window_->Apply(state); }

private:
    ProgressWindow* window_;
};

class PromptView final : public IPromptView {
public:
    PromptView(const QString& caption, const QString& text)
        : dialog_(new PromptDialog(caption, text)) {
        // Non-modal, so the progress window still takes input while the prompt is up.
        dialog_->setModal(false);
        dialog_->ShowInFront();
    }
    ~PromptView() override { delete dialog_; }

private:
    PromptDialog* dialog_;
};

} // namespace

QtDrawing::QtDrawing() : context_(new QObject) {}

QtDrawing::~QtDrawing() {
    delete context_;
}

bool QtDrawing::IsUiThread() const {
    return QThread::currentThread() == context_->thread();
}

void QtDrawing::Post(std::function<void()> task) {
    // Queued even from the UI thread, so the task never runs inside Post itself.
    QMetaObject::invokeMethod(context_, std::move(task), Qt::QueuedConnection);
}

void QtDrawing::Quit() {
    // Posted, so the flag and loop pointer change on the UI thread. A quit handled while loop_ is
    // null, say during a settings dialog, is remembered and makes the next RunLoop return at once.
    Post([this] {
        quitPending_ = true;
        if (loop_)
            loop_->quit();
    });
}

void QtDrawing::RunLoop() {
    if (!quitPending_) {
        QEventLoop loop;
        loop_ = &loop;
        loop.exec();
        loop_ = nullptr;
    }
    // One quit ends one run; a later RunLoop waits again.
    quitPending_ = false;
}

void QtDrawing::SetEndRequested(std::function<bool()> check) {
    endRequested_ = std::move(check);
}

void QtDrawing::ShowError(const std::string& text) {
    ErrorDialog dialog(QString::fromStdString(text));
    // Asked to end (a logout, say): the message has been traced; nobody is left to press OK.
    QTimer endCheck;
    if (endRequested_) {
        QObject::connect(&endCheck, &QTimer::timeout, &dialog, [this, &dialog] {
            if (endRequested_())
                dialog.accept();
        });
        // Polls every 100 ms while the dialog is open.
        endCheck.start(100);
    }
    dialog.Run();
}

std::unique_ptr<IProgressView> QtDrawing::ShowProgress(IProgressViewEvents& events) {
    return std::make_unique<ProgressView>(events);
}

std::unique_ptr<IPromptView> QtDrawing::ShowPrompt(const std::string& caption,
                                                   const std::string& text) {
    return std::make_unique<PromptView>(QString::fromStdString(caption),
                                        QString::fromStdString(text));
}

int QtDrawing::RunSettings(ISettingsLogic& logic) {
    SettingsWindow window(logic);
    return window.exec() == QDialog::Accepted ? 1 : 2;
}

int QtDrawing::RunButtons(IButtonsLogic& logic) {
    ButtonsWindow window(logic);
    window.setWindowFlags(window.windowFlags() | Qt::WindowMinimizeButtonHint);
    return window.exec() == QDialog::Accepted ? 1 : 2;
}

} // namespace ostrada::ui::qt
