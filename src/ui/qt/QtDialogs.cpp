#include "QtDialogs.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QEventLoop>
#include <QFileDialog>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QLocale>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTransform>
#include <QTranslator>
#include <QWindow>

#include <memory>

#include "QtHost.h"
#include "SkinButton.h"
#include "Templates.h"

namespace ostrada::ui::qt {

namespace {

constexpr int kIdOk = 1;
constexpr int kIdCancel = 2;
constexpr int kMaxFolderChars = 200;

SettingsWindow::FolderChooser g_folderChooser;
SettingsWindow::ErrorShower g_errorShower;
ButtonsWindow::ErrorShower g_buttonsErrorShower;

// A window's error: to the test's hook when one is set, else in the error dialog.
void ShowErrorText(const SettingsWindow::ErrorShower& hook, QWidget* owner, const QString& text) {
    if (hook) {
        hook(owner, text);
    } else {
        ErrorDialog dialog(text, owner);
        dialog.Run();
    }
}

void SetControlText(QWidget* dialog, int id, const QString& text) {
    QWidget* w = dialog->findChild<QWidget*>(QStringLiteral("c%1").arg(id));
    if (auto* label = qobject_cast<QLabel*>(w))
        label->setText(text);
    else if (auto* button = qobject_cast<QAbstractButton*>(w))
        button->setText(text);
    else if (auto* edit = qobject_cast<QLineEdit*>(w))
        edit->setText(text);
    else if (w)
        w->setWindowTitle(text);
}

// Qt's own texts (the folder chooser's: "Look in:", its buttons) in the user's language, from
// Qt's translations; when first needed, so that a push job never reads them, and again only if
// the language changed. Without them (the package is not installed, or no translation) they
// stay English.
void InstallQtTranslations() {
    static QTranslator* installed = nullptr;
    static QString triedFor;
    const QLocale locale;
    if (triedFor == locale.name())
        return;
    triedFor = locale.name();
    if (installed) {
        QCoreApplication::removeTranslator(installed);
        delete installed;
        installed = nullptr;
    }
    auto translator = std::make_unique<QTranslator>();
    if (translator->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        installed = translator.release();
        QCoreApplication::installTranslator(installed);
    } else {
        Trace("no Qt translation for " + locale.name().toStdString());
    }
}

// A window's background picture as a right-to-left window shows it: mirrored, like the
// window's controls, so that its art stays beside the texts it goes with.
QPixmap ForDirection(const QPixmap& picture, Qt::LayoutDirection direction) {
    if (direction != Qt::RightToLeft || picture.isNull())
        return picture;
    return picture.transformed(QTransform::fromScale(-1, 1));
}

// A window that must stay in front of the progress window (the manual duplex prompt) is made
// its transient: a window manager keeps it above its owner. Qt tells the window manager when
// the window is shown, so a window already up is shown again.
void KeepInFrontOf(QWidget* w, QWidget* owner) {
    if (!owner->windowHandle())
        return;
    w->winId(); // makes the window's handle
    QWindow* handle = w->windowHandle();
    if (!handle || handle->transientParent() == owner->windowHandle())
        return;
    const bool visible = w->isVisible();
    if (visible)
        w->hide();
    handle->setTransientParent(owner->windowHandle());
    if (visible)
        w->show();
}

void Raise(QWidget* w) {
    w->raise();
    w->activateWindow();
}

// A window with no owner: centred on the screen it opens on.
void Centre(QWidget* w) {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect desk = screen->geometry();
    const QSize size = w->frameGeometry().size();
    w->move(desk.left() + desk.width() / 2 - size.width() / 2,
            desk.top() + desk.height() / 2 - size.height() / 2);
}

} // namespace

// --- progress window ---

ProgressWindow::ProgressWindow(IProgressViewEvents& events) : events_(events) {
    BuildDialog(this, 8002);
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    if (auto* bar = Control<QProgressBar>(this, 8006)) {
        bar->setRange(0, 100);
        bar->setTextVisible(false);
    }
    if (auto* cancel = Control<QPushButton>(this, kIdCancel)) {
        cancel->setAutoDefault(false);
        connect(cancel, &QPushButton::clicked, this, [this] { events_.OnButton(kIdCancel); });
    }
}

void ProgressWindow::Apply(const ProgressViewState& state) {
    setWindowTitle(QString::fromStdString(state.title));
    for (const auto& [id, text] : state.texts)
        SetControlText(this, id, QString::fromStdString(text));
    for (const auto& [id, show] : state.shown) {
        if (QWidget* w = findChild<QWidget*>(QStringLiteral("c%1").arg(id)))
            w->setVisible(show);
    }
    if (auto* bar = Control<QProgressBar>(this, 8006))
        bar->setValue(std::clamp(state.bar, 0, 100));
    if (!shown_) {
        shown_ = true;
        Centre(this);
        show();
        Centre(this); // again, now that the frame is known
        Raise(this);
        // The windows start while the job runs: an error or the manual duplex prompt may have
        // come up before this window first shows. It stays in front.
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w == this || !w->isVisible() || !qobject_cast<QDialog*>(w))
                continue;
            if (qobject_cast<PromptDialog*>(w))
                KeepInFrontOf(w, this);
            Raise(w);
        }
    }
}

void ProgressWindow::closeEvent(QCloseEvent* event) {
    event->ignore();
    events_.OnCloseBox();
}

void ProgressWindow::paintEvent(QPaintEvent* event) {
    if (!painted_) {
        painted_ = true;
        Trace("progress window on screen");
    }
    QDialog::paintEvent(event);
}

void ProgressWindow::reject() {
    // Escape: as the close box.
    events_.OnCloseBox();
}

// --- error dialog ---

ErrorDialog::ErrorDialog(const QString& message, QWidget* parent) : QDialog(parent) {
    BuildDialog(this, 8004);
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    text_ = Control<CStaticTrans>(this, 8007);
    ok_ = Control<CxSkinButton>(this, kIdOk);
    TextChain chain;
    if (auto caption = chain.Next(8014))
        setWindowTitle(*caption);
    if (auto okText = chain.Next(8011); okText && ok_)
        ok_->setText(*okText);
    if (text_) {
        text_->setText(message);
        text_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    }
    background_ = ForDirection(ResBitmap(10439), layoutDirection());
    if (ok_) {
        ok_->LoadDefaultSkin();
        ok_->setDefault(true);
        ok_->setFocus();
        connect(ok_, &QPushButton::clicked, this, &QDialog::accept);
        // The skinned button ignores Enter and Space; on this dialog they press OK, as on any
        // message box.
        ok_->installEventFilter(this);
    }
}

bool ErrorDialog::eventFilter(QObject* watched, QEvent* event) {
    if (watched == ok_ && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (!key->isAutoRepeat() && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter ||
                                     key->key() == Qt::Key_Space)) {
            accept();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

int ErrorDialog::Run() {
    if (parentWidget())
        return exec();
    // No owner: nothing else is blocked; the caller waits here.
    QEventLoop loop;
    connect(this, &QDialog::finished, &loop, &QEventLoop::quit);
    Centre(this);
    show();
    Raise(this);
    loop.exec();
    return result();
}

void ErrorDialog::paintEvent(QPaintEvent*) {
    if (background_.isNull())
        return;
    QPainter painter(this);
    painter.drawPixmap(rect(), background_);
}

// --- manual duplex prompt ---

PromptDialog::PromptDialog(const QString& caption, const QString& text) {
    BuildDialog(this, 10449);
    // No close box to press; the title bar stays.
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::CustomizeWindowHint);
    button_ = Control<CxSkinButton>(this, kIdCancel);
    if (button_)
        button_->LoadDefaultSkin();
    background_ = ForDirection(ResBitmap(8007), layoutDirection());
    TextChain chain;
    setWindowTitle(caption);
    chain.Seed(caption);
    if (auto* label = Control<CStaticTrans>(this, 10448)) {
        label->setText(text);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    }
    chain.Seed(text);
    if (auto buttonText = chain.Next(8010); buttonText && button_)
        button_->setText(*buttonText);
    // Cancel cancels the job, as the progress window's Cancel does (which may be hidden at
    // 100 % while the device waits); the job then closes the prompt.
    if (button_) {
        button_->setVisible(true);
        connect(button_, &QPushButton::clicked, this, [] {
            Trace("manual duplex prompt: Cancel");
            if (IUiHost* host = Host())
                host->CancelPrompt();
        });
    }
    if (auto* ok = Control<QAbstractButton>(this, kIdOk))
        ok->hide();
}

void PromptDialog::ShowInFront() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (qobject_cast<ProgressWindow*>(w) && w->isVisible()) {
            KeepInFrontOf(this, w);
            break;
        }
    }
    show();
    Raise(this);
}

void PromptDialog::closeEvent(QCloseEvent* event) {
    event->ignore();
}

void PromptDialog::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
        event->accept();
        return;
    default:
        QDialog::keyPressEvent(event);
    }
}

void PromptDialog::reject() {}
void PromptDialog::accept() {}

void PromptDialog::paintEvent(QPaintEvent*) {
    if (background_.isNull())
        return;
    QPainter painter(this);
    painter.drawPixmap(rect(), background_);
}

// --- settings dialog ---

void SettingsWindow::SetFolderChooserForTesting(FolderChooser chooser) {
    g_folderChooser = std::move(chooser);
}

void SettingsWindow::SetErrorShowerForTesting(ErrorShower shower) {
    g_errorShower = std::move(shower);
}

SettingsWindow::SettingsWindow(ISettingsLogic& logic) : logic_(logic) {
    BuildDialog(this, 8000);
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                   Qt::WindowMinimizeButtonHint);
    const QPixmap icon = ResBitmap(8006);
    if (!icon.isNull())
        setWindowIcon(QIcon(icon));
    path_ = Control<QLineEdit>(this, 8001);
    openFile_ = Control<QCheckBox>(this, 8004);
    openFolder_ = Control<QCheckBox>(this, 8008);
    if (path_) {
        path_->setMaxLength(kMaxFolderChars);
        path_->setEnabled(false); // the folder changes only through Browse
    }
    const SettingsValues values = logic_.Load();
    if (path_)
        path_->setText(QString::fromStdString(values.folder));
    if (openFile_)
        openFile_->setChecked(values.autoOpenFile);
    if (openFolder_)
        openFolder_->setChecked(values.openFolder);
    setWindowTitle(QString::fromStdString(logic_.Title()));
    for (const auto& [id, text] : logic_.ControlTexts())
        SetControlText(this, id, QString::fromStdString(text));

    if (auto* browse = Control<QPushButton>(this, 8002))
        connect(browse, &QPushButton::clicked, this, &SettingsWindow::Browse);
    if (auto* ok = Control<QPushButton>(this, kIdOk)) {
        ok->setDefault(true);
        connect(ok, &QPushButton::clicked, this, &SettingsWindow::Ok);
    }
    if (auto* cancel = Control<QPushButton>(this, kIdCancel))
        connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    if (auto* help = Control<QPushButton>(this, 57670))
        connect(help, &QPushButton::clicked, this, [this] { logic_.Help(); });
    if (auto* buttons = Control<QPushButton>(this, 8005)) {
        if (IButtonsLogic* buttonsLogic = logic_.Buttons()) {
            connect(buttons, &QPushButton::clicked, this, [this, buttonsLogic] {
                ButtonsWindow window(*buttonsLogic, this);
                window.exec();
            });
        } else {
            buttons->hide();
        }
    }
}

SettingsValues SettingsWindow::Values() const {
    SettingsValues values;
    values.folder = path_ ? path_->text().toStdString() : std::string();
    values.autoOpenFile = openFile_ && openFile_->isChecked();
    values.openFolder = openFolder_ && openFolder_->isChecked();
    return values;
}

void SettingsWindow::Browse() {
    InstallQtTranslations();
    const std::string current = Values().folder;
    const QString start =
        logic_.FolderExists(current) ? QString::fromStdString(current) : QString();
    QString chosen;
    if (g_folderChooser)
        chosen = g_folderChooser(this, start);
    else
        chosen =
            QFileDialog::getExistingDirectory(this, QString(), start, QFileDialog::ShowDirsOnly);
    if (chosen.isEmpty() || !path_)
        return;
    // The box holds 200 characters (with the trailing '/', as OK counts); a longer folder is
    // refused with its reason instead of being cut to a folder the user did not pick.
    if (chosen.size() + (chosen.endsWith('/') ? 0 : 1) > kMaxFolderChars) {
        ShowErrorText(g_errorShower, this, ResString(8022).value_or(QString()));
        return;
    }
    path_->setText(chosen);
}

void SettingsWindow::Ok() {
    const int error = logic_.Ok(Values());
    if (error == 0) {
        accept();
        return;
    }
    ShowErrorText(g_errorShower, this, ResString(error).value_or(QString()));
    if (path_)
        path_->setFocus();
}

// --- scanner buttons window ---

void ButtonsWindow::SetErrorShowerForTesting(ErrorShower shower) {
    g_buttonsErrorShower = std::move(shower);
}

ButtonsWindow::ButtonsWindow(IButtonsLogic& logic, QWidget* parent)
    : QDialog(parent), logic_(logic) {
    BuildDialog(this, 8100);
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    const QPixmap icon = ResBitmap(8006);
    if (!icon.isNull())
        setWindowIcon(QIcon(icon));
    for (const auto& [id, text] : logic_.ControlTexts())
        SetControlText(this, id, QString::fromStdString(text));
    view_ = logic_.Load();
    list_ = Control<QComboBox>(this, 8130);
    for (int f = 0; f < kButtonFieldCount; ++f) {
        fields_[f] = Control<QComboBox>(this, 8131 + f);
        if (!fields_[f])
            continue;
        for (const auto& [code, words] : logic_.Choices(f))
            fields_[f]->addItem(QString::fromStdString(words), code);
        connect(fields_[f], &QComboBox::currentIndexChanged, this, [this, f] { FieldChosen(f); });
    }
    ocr_ = Control<QComboBox>(this, 8137);
    languages_ = Control<QLineEdit>(this, 8138);
    if (ocr_) {
        for (const auto& [code, words] : logic_.Choices(kButtonOcrField))
            ocr_->addItem(QString::fromStdString(words), code);
        connect(ocr_, &QComboBox::currentIndexChanged, this, &ButtonsWindow::OcrChosen);
    }
    if (languages_)
        connect(languages_, &QLineEdit::textEdited, this, &ButtonsWindow::OcrChosen);
    if (list_) {
        for (const ButtonsViewRow& row : view_.rows)
            list_->addItem(QString::fromStdString(row.label));
        connect(list_, &QComboBox::currentIndexChanged, this, &ButtonsWindow::ShowRow);
    }
    ShowRow(0);
    if (auto* ok = Control<QPushButton>(this, kIdOk)) {
        ok->setDefault(true);
        connect(ok, &QPushButton::clicked, this, &ButtonsWindow::Ok);
    }
    if (auto* cancel = Control<QPushButton>(this, kIdCancel))
        connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

// The job of row `row` into the six lists; a code no list offers gets an item of its own
// ("Other (code 7)"), so that it is shown, and kept unless the user picks another.
void ButtonsWindow::ShowRow(int row) {
    if (row < 0 || row >= static_cast<int>(view_.rows.size()))
        return;
    const std::vector<int>& codes = view_.entries[view_.rows[row].entry];
    showing_ = true;
    for (int f = 0; f < kButtonFieldCount; ++f) {
        QComboBox* box = fields_[f];
        if (!box)
            continue;
        // An "other" item of the row shown before goes.
        for (int i = box->count() - 1; i >= 0; --i)
            if (box->itemData(i, Qt::UserRole + 1).toBool())
                box->removeItem(i);
        int at = box->findData(codes[f]);
        if (at < 0) {
            box->addItem(QString::fromStdString(logic_.OtherCode(codes[f])), codes[f]);
            at = box->count() - 1;
            box->setItemData(at, true, Qt::UserRole + 1);
        }
        box->setCurrentIndex(at);
    }
    // Its text recognition; while off, the languages it would start with are shown, greyed.
    const std::string& ocr = view_.ocr[view_.rows[row].entry];
    if (ocr_)
        ocr_->setCurrentIndex(ocr_->findData(ocr.empty() ? 0 : 1));
    if (languages_) {
        languages_->setText(QString::fromStdString(ocr.empty() ? view_.ocrDefault : ocr));
        languages_->setEnabled(!ocr.empty());
    }
    showing_ = false;
}

int ButtonsWindow::CurrentEntry() const {
    const int row = list_ ? list_->currentIndex() : -1;
    if (row < 0 || row >= static_cast<int>(view_.rows.size()))
        return -1;
    return view_.rows[row].entry;
}

void ButtonsWindow::FieldChosen(int field) {
    const int entry = CurrentEntry();
    if (showing_ || entry < 0 || !fields_[field])
        return;
    view_.entries[entry][field] = fields_[field]->currentData().toInt();
}

void ButtonsWindow::OcrChosen() {
    const int entry = CurrentEntry();
    if (showing_ || entry < 0 || !ocr_)
        return;
    const bool on = ocr_->currentData().toInt() == 1;
    if (languages_) {
        languages_->setEnabled(on);
        if (on && languages_->text().trimmed().isEmpty())
            languages_->setText(QString::fromStdString(view_.ocrDefault));
    }
    const QString languages =
        languages_ ? languages_->text().trimmed() : QString::fromStdString(view_.ocrDefault);
    view_.ocr[entry] = on ? languages.toStdString() : std::string();
}

void ButtonsWindow::Ok() {
    const std::string error = logic_.Save(view_.entries, view_.ocr);
    if (error.empty()) {
        accept();
        return;
    }
    ShowErrorText(g_buttonsErrorShower, this, QString::fromStdString(error));
}

} // namespace ostrada::ui::qt
