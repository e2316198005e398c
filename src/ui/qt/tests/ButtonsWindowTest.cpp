// The scanner buttons window driven as a user drives it: every click goes to the point of the
// top-level window where the user would click (the centre of a list, of an item in the list's
// popup, of OK) and reaches whatever widget the window finds there (hit-testing), in English,
// German and Arabic with the installation's own resource modules. What OK writes is read back
// as the push monitor reads buttons.ini.
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "QtDialogs.h"
#include "QtHost.h"
#include "Templates.h"
#include "common/ButtonsIni.h"
#include "platform/fs.h"
#include "platform/module.h"
#include "ui/ButtonsDialog.h"
#include "ui/Dialogs.h"

namespace ostrada::ui::qt {
namespace {

// The installation's texts and templates (the agent's own host does the same).
class ModuleHost final : public IUiHost {
public:
    bool String(int id, std::string* text) override {
        *text = LoadResString(id);
        return !text->empty();
    }
    std::string Bitmap(int id) override { return LoadResBitmap(id); }
    std::string DialogTemplate(int id) override { return LoadResDialog(id); }
    void Trace(const std::string&) override {}
};

class SettingsLogic final : public ISettingsLogic {
public:
    SettingsValues Load() override { return {"/tmp", false, true}; }
    std::string Title() override { return "Settings"; }
    std::vector<std::pair<int, std::string>> ControlTexts() override {
        return {{8005, LoadResString(8100)}};
    }
    int Ok(const SettingsValues&) override { return 0; }
    bool FolderExists(const std::string&) override { return true; }
    void Help() override {}
    IButtonsLogic* Buttons() override { return buttons; }
    IButtonsLogic* buttons = nullptr;
};

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// A click as the window system delivers it: at `point` of the top-level window `top`, to the
// widget the window finds there.
void ClickAt(QWidget* top, QPoint point) {
    QWidget* target = top->childAt(point);
    if (!target)
        target = top;
    QTest::mouseClick(target, Qt::LeftButton, {}, target->mapFrom(top, point));
}

QPoint CentreIn(QWidget* top, QWidget* w) {
    return w->mapTo(top, w->rect().center());
}

// Opens `box` with a click on its centre and clicks the item that reads `text` in its popup.
bool Choose(QWidget* top, QComboBox* box, const QString& text) {
    ClickAt(top, CentreIn(top, box));
    QWidget* popup = QApplication::activePopupWidget();
    if (!popup)
        return false;
    // The list ignores a release that comes sooner than a double click after it opened (the
    // end of the click that opened it); a user's second click comes later.
    QTest::qWait(QApplication::doubleClickInterval() + 50);
    QAbstractItemView* view = box->view();
    const int row = box->findText(text);
    if (row < 0) {
        box->hidePopup();
        return false;
    }
    const QRect item = view->visualRect(view->model()->index(row, 0));
    ClickAt(popup, view->viewport()->mapTo(popup, item.center()));
    return box->currentIndex() == row && !QApplication::activePopupWidget();
}

class ButtonsWindowTest : public QObject {
    Q_OBJECT

    ModuleHost host_;
    std::unique_ptr<platform::Module> module_;
    QString dir_;

    void UseLanguage(const QString& code) {
        SetResourceModule(nullptr);
        module_ = platform::Module::Load(std::string(OSTRADA_BIN_DIR) + "/kvrc" +
                                         code.toStdString() + ".so");
        QVERIFY(module_);
        SetResourceModule(module_.get());
    }

private slots:
    void initTestCase() {
        SetHost(&host_);
        dir_ = QDir::tempPath() + "/ostrada-buttons-window-" +
               QString::number(QCoreApplication::applicationPid());
        QDir().mkpath(dir_ + "/config/ostrada");
        QDir().mkpath(dir_ + "/runtime/ostrada");
    }
    void cleanupTestCase() {
        SetResourceModule(nullptr);
        module_.reset();
        QDir(dir_).removeRecursively();
    }

    void choosingAFormatAndOkWriteThatButtonOnly_data() {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("jpeg");
        QTest::addColumn<bool>("mirrored");
        QTest::newRow("enus") << "enus"
                              << "JPEG" << false;
        QTest::newRow("de") << "de"
                            << "JPEG" << false;
        QTest::newRow("ar") << "ar"
                            << "JPEG" << true;
    }
    void choosingAFormatAndOkWriteThatButtonOnly() {
        QFETCH(QString, code);
        QFETCH(QString, jpeg);
        QFETCH(bool, mirrored);
        UseLanguage(code);
        const std::string buttons = (dir_ + "/config/ostrada/buttons.ini").toStdString();
        const std::string state = (dir_ + "/runtime/ostrada/scanners.ini").toStdString();
        const std::string before = "# Ann's scanners\n"
                                   "[monitor]\n"
                                   "interval_ms = 250 ; quicker\n"
                                   "colour_profile = sRGB\n"
                                   "\n"
                                   "[ostradabtn:0]\n"
                                   "email = 110100 ; 150 dpi grey\n";
        WriteFile(buttons, before);
        WriteFile(state, "[ostradabtn:0]\nkind = sane\nbuttons = email, scan\n\n"
                         "[wsd:http://127.0.0.1:5358/wsd/scan]\nkind = network\n"
                         "name = Front desk\nmodel = Sim\n");
        ButtonsDialogLogic logic(buttons, state);
        ButtonsWindow window(logic);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        // Every button and destination the monitor knows is there, in words.
        QComboBox* list = window.List();
        QVERIFY(list);
        const QString dash = QString::fromUtf8(" \u2014 ");
        QVERIFY2(list->findText("ostradabtn:0" + dash + "scan") >= 0,
                 qPrintable(list->itemText(0)));
        QVERIFY(list->findText("ostradabtn:0" + dash + "email") >= 0);
        QVERIFY(list->findText("Front desk" + dash, Qt::MatchStartsWith) >= 0);
        QCOMPARE(list->itemText(0), QString::fromStdString(LoadResString(8121)) + dash +
                                        QString::fromStdString(LoadResString(8125)));
        // The labels carry the language's words.
        QCOMPARE(window.findChild<QLabel*>("c8105")->text(),
                 QString::fromStdString(LoadResString(8105)));
        if (mirrored) // right to left: the lists stand at the window's left, labels right
            QVERIFY(list->geometry().right() <
                    window.findChild<QLabel*>("c8101")->geometry().left());
        else
            QVERIFY(list->geometry().left() >
                    window.findChild<QLabel*>("c8101")->geometry().right());

        // The email button shows its job in words: 150 dpi, grey, A4, JPEG, flatbed.
        QVERIFY(Choose(&window, list, "ostradabtn:0" + dash + "email"));
        QCOMPARE(window.Field(0)->currentText(), QString("150 dpi"));
        QCOMPARE(window.Field(1)->currentText(), QString::fromStdString(LoadResString(8111)));
        QCOMPARE(window.Field(3)->currentText(), QString("JPEG"));

        // The scan button: JPEG instead of the default PDF, one document.
        QVERIFY(Choose(&window, list, "ostradabtn:0" + dash + "scan"));
        QCOMPARE(window.Field(3)->currentText(), QString("PDF"));
        QVERIFY(Choose(&window, window.Field(3), jpeg));
        QVERIFY(Choose(&window, window.Field(5), QString::fromStdString(LoadResString(8120))));

        const QString shots = qEnvironmentVariable("OSTRADA_BUTTONS_SHOTS");
        if (!shots.isEmpty()) {
            QDir().mkpath(shots);
            QVERIFY(window.grab().save(shots + "/buttons-" + code + ".png"));
        }

        QPushButton* ok = window.findChild<QPushButton*>("c1");
        QVERIFY(ok);
        ClickAt(&window, CentreIn(&window, ok));
        QVERIFY(!window.isVisible());

        // Only the scan button's line is new; every other line is as it was.
        const std::string after = ReadFile(buttons);
        QCOMPARE(QString::fromStdString(after),
                 QString::fromStdString(before + "scan = 120101  ; 150 dpi, colour, A4, JPEG, "
                                                 "flatbed, one document\n"));
        const ButtonsIni read = ButtonsIni::Parse(after);
        QCOMPARE(QString::fromStdString(read.Get("ostradabtn:0", "scan").value_or("")),
                 QString("120101"));
    }

    // Text recognition of a button: off shows the languages it would start with, greyed; On
    // and typed languages are kept while other rows are shown, and OK writes them beside the
    // button's entry. Languages that are no list of codes are named and nothing is written.
    void textRecognitionIsChosenPerButtonAndSavedBesideIt() {
        UseLanguage("de");
        const QString tessdata = dir_ + "/tessdata";
        QDir().mkpath(tessdata);
        WriteFile((tessdata + "/deu.traineddata").toStdString(), "");
        qputenv("TESSDATA_PREFIX", tessdata.toUtf8());
        qputenv("LC_ALL", "de_DE.UTF-8");
        const std::string buttons = (dir_ + "/config/ostrada/buttons.ini").toStdString();
        const std::string state = (dir_ + "/runtime/ostrada/scanners.ini").toStdString();
        const std::string before = "[ostradabtn:0]\nemail = 110100\nemail.ocr = rus\n"
                                   "scan = 120211\n";
        WriteFile(buttons, before);
        WriteFile(state, "[ostradabtn:0]\nkind = sane\nbuttons = email, scan\n");
        ButtonsDialogLogic logic(buttons, state);
        QString shown;
        ButtonsWindow::SetErrorShowerForTesting(
            [&](QWidget*, const QString& text) { shown = text; });
        ButtonsWindow window(logic);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const QString dash = QString::fromUtf8(" \u2014 ");
        QCOMPARE(window.findChild<QLabel*>("c8108")->text(),
                 QString::fromStdString(LoadResString(8108)));

        QVERIFY(Choose(&window, window.List(), "ostradabtn:0" + dash + "email"));
        QCOMPARE(window.Ocr()->currentText(), QString::fromStdString(LoadResString(8141)));
        QCOMPARE(window.OcrLanguages()->text(), QString("rus"));
        QVERIFY(window.OcrLanguages()->isEnabled());

        QVERIFY(Choose(&window, window.List(), "ostradabtn:0" + dash + "scan"));
        QCOMPARE(window.Ocr()->currentText(), QString::fromStdString(LoadResString(8140)));
        QCOMPARE(window.OcrLanguages()->text(), QString("deu")); // the UI language's data
        QVERIFY(!window.OcrLanguages()->isEnabled());
        QVERIFY(Choose(&window, window.Ocr(), QString::fromStdString(LoadResString(8141))));
        QVERIFY(window.OcrLanguages()->isEnabled());
        // The user clicks into the languages and types over them.
        ClickAt(&window, CentreIn(&window, window.OcrLanguages()));
        QCOMPARE(QApplication::focusWidget(), window.OcrLanguages());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(QApplication::focusWidget(), "deu+eng rus");

        // Another row and back: the choice is still there.
        QVERIFY(Choose(&window, window.List(), "ostradabtn:0" + dash + "email"));
        QCOMPARE(window.OcrLanguages()->text(), QString("rus"));
        QVERIFY(Choose(&window, window.List(), "ostradabtn:0" + dash + "scan"));
        QCOMPARE(window.OcrLanguages()->text(), QString("deu+eng rus"));

        ClickAt(&window, CentreIn(&window, window.findChild<QPushButton*>("c1")));
        QVERIFY2(shown.contains("deu+eng rus"), qPrintable(shown));
        QVERIFY(window.isVisible());
        QCOMPARE(QString::fromStdString(ReadFile(buttons)), QString::fromStdString(before));

        ClickAt(&window, CentreIn(&window, window.OcrLanguages()));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backspace);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backspace);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backspace);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backspace);
        QCOMPARE(window.OcrLanguages()->text(), QString("deu+eng"));
        ClickAt(&window, CentreIn(&window, window.findChild<QPushButton*>("c1")));
        ButtonsWindow::SetErrorShowerForTesting(nullptr);
        QVERIFY(!window.isVisible());
        QCOMPARE(QString::fromStdString(ReadFile(buttons)),
                 QString::fromStdString(before + "scan.ocr = deu+eng\n"));
        qunsetenv("TESSDATA_PREFIX");
        qunsetenv("LC_ALL");
    }

    void aFileThatCannotBeWrittenIsNamedAndKept() {
        UseLanguage("enus");
        const std::string blocker = (dir_ + "/not-a-folder").toStdString();
        WriteFile(blocker, "x");
        const std::string buttons = blocker + "/buttons.ini";
        ButtonsDialogLogic logic(buttons, "");
        QString shown;
        ButtonsWindow::SetErrorShowerForTesting(
            [&](QWidget*, const QString& text) { shown = text; });
        ButtonsWindow window(logic);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(Choose(&window, window.Field(0), "600 dpi"));
        ClickAt(&window, CentreIn(&window, window.findChild<QPushButton*>("c1")));
        ButtonsWindow::SetErrorShowerForTesting(nullptr);
        QVERIFY2(shown.contains(QString::fromStdString(buttons)), qPrintable(shown));
        QVERIFY(window.isVisible()); // the choice is still there to save elsewhere
        QCOMPARE(QString::fromStdString(ReadFile(blocker)), QString("x"));
    }

    // The settings dialog's "Buttons..." opens the window over it; without a buttons window
    // to open, the button is not shown.
    void theSettingsDialogsButtonOpensIt() {
        UseLanguage("de");
        ButtonsDialogLogic buttons((dir_ + "/config/ostrada/buttons.ini").toStdString(), "");
        SettingsLogic settings;
        settings.buttons = &buttons;
        SettingsWindow window(settings);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QPushButton* open = window.findChild<QPushButton*>("c8005");
        QVERIFY(open && open->isVisible());
        QCOMPARE(open->text(), QString("Tasten..."));
        QString seen;
        QTimer::singleShot(0, [&] {
            if (auto* shown = qobject_cast<ButtonsWindow*>(QApplication::activeModalWidget())) {
                seen = shown->windowTitle();
                shown->reject();
            }
        });
        ClickAt(&window, CentreIn(&window, open));
        QCOMPARE(seen, QString("Scannertasten"));

        SettingsLogic without;
        SettingsWindow other(without);
        other.show();
        QVERIFY(other.findChild<QPushButton*>("c8005")->isHidden());
    }
};

} // namespace
} // namespace ostrada::ui::qt

QTEST_MAIN(ostrada::ui::qt::ButtonsWindowTest)
#include "ButtonsWindowTest.moc"
