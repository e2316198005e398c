// The agent's windows in Qt Widgets, each built from its dialog template (Templates.h):
// the progress window (8002), the error dialog CDlg_error (8004), the manual duplex prompt
// (10449), the settings dialog COstradaDlg (8000) and the scanner buttons window (8100). UI
// thread only.
#pragma once

#include <QDialog>
#include <QPixmap>

#include <functional>

#include "ui/Drawing.h"

class QLineEdit;
class QCheckBox;
class QComboBox;

namespace ostrada::ui::qt {

class CxSkinButton;
class CStaticTrans;

// Dialog 8002. Cancel and the close box (and Escape) only report; the window closes when the
// agent takes it away.
class ProgressWindow final : public QDialog {
    Q_OBJECT
public:
    explicit ProgressWindow(IProgressViewEvents& events);
    // Shows the state; the first call centres the window on the screen and raises it.
    void Apply(const ProgressViewState& state);

protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override;
    void paintEvent(QPaintEvent* event) override;

private:
    IProgressViewEvents& events_;
    bool shown_ = false;
    bool painted_ = false;
};

// Dialog 8004: the message over bitmap 10439 stretched to the whole window, a skinned OK.
class ErrorDialog final : public QDialog {
    Q_OBJECT
public:
    ErrorDialog(const QString& message, QWidget* parent = nullptr);
    // Runs until closed (OK, Escape, the close box). With an owner the owner is blocked
    // (application modal); without one no other window is, only the calling code waits.
    int Run();
    CStaticTrans* Text() const { return text_; }
    CxSkinButton* OkButton() const { return ok_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    CStaticTrans* text_ = nullptr;
    CxSkinButton* ok_ = nullptr;
    QPixmap background_;
};

// Dialog 10449: neither a button, Enter, Escape nor the close box ends it; only the agent's
// close message (destroying it) does.
class PromptDialog final : public QDialog {
    Q_OBJECT
public:
    PromptDialog(const QString& caption, const QString& text);
    CxSkinButton* Button() const { return button_; }
    // Shows the prompt in front of the progress window (its transient, which a window manager
    // keeps above it) and raises it. A progress window that shows later does the same.
    void ShowInFront();

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void reject() override;
    void accept() override;
    void paintEvent(QPaintEvent* event) override;

private:
    CxSkinButton* button_ = nullptr;
    QPixmap background_;
};

// Dialog 8000.
class SettingsWindow final : public QDialog {
    Q_OBJECT
public:
    explicit SettingsWindow(ISettingsLogic& logic);

    // The folder chooser (the desktop's, through QFileDialog); tests replace it. Given the
    // owner and the folder to start at, gives the chosen folder or "" when none was chosen.
    using FolderChooser = std::function<QString(QWidget* owner, const QString& start)>;
    static void SetFolderChooserForTesting(FolderChooser chooser);
    // How an error is shown (the error dialog, owned by this window); tests replace it.
    using ErrorShower = std::function<void(QWidget* owner, const QString& text)>;
    static void SetErrorShowerForTesting(ErrorShower shower);

    void Browse();
    void Ok();
    QLineEdit* PathEdit() const { return path_; }

private:
    SettingsValues Values() const;

    ISettingsLogic& logic_;
    QLineEdit* path_ = nullptr;
    QCheckBox* openFile_ = nullptr;
    QCheckBox* openFolder_ = nullptr;
};

// Dialog 8100: the list of buttons and destinations, the job of the one chosen in six lists of
// words, its text recognition (off or on, and the languages), OK (saves what changed) and
// Cancel.
class ButtonsWindow final : public QDialog {
    Q_OBJECT
public:
    explicit ButtonsWindow(IButtonsLogic& logic, QWidget* parent = nullptr);

    // How an error is shown (the error dialog, owned by this window); tests replace it.
    using ErrorShower = std::function<void(QWidget* owner, const QString& text)>;
    static void SetErrorShowerForTesting(ErrorShower shower);

    void Ok();
    QComboBox* List() const { return list_; }
    QComboBox* Field(int field) const { return fields_[field]; }
    QComboBox* Ocr() const { return ocr_; }
    QLineEdit* OcrLanguages() const { return languages_; }

private:
    void ShowRow(int row);
    void FieldChosen(int field);
    void OcrChosen();         // the text recognition's state or languages changed
    int CurrentEntry() const; // -1 when no row is shown

    IButtonsLogic& logic_;
    ButtonsView view_;
    QComboBox* list_ = nullptr;
    QComboBox* fields_[kButtonFieldCount] = {};
    QComboBox* ocr_ = nullptr;       // off, on
    QLineEdit* languages_ = nullptr; // its languages, while on
    bool showing_ = false;           // ShowRow fills the lists: their changes are not the user's
};

} // namespace ostrada::ui::qt
