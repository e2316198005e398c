// The windows on Qt's offscreen platform: templates in dialog units, the settings dialog's OK
// refusals and texts, the progress window's Cancel and close box, the error dialog, the manual
// duplex prompt that only its close message ends, and the skinned button's states.
#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <atomic>
#include <functional>
#include <map>
#include <thread>

#include "QtDialogs.h"
#include "QtDrawing.h"
#include "QtHost.h"
#include "SkinButton.h"
#include "Templates.h"
#include "platform/fs.h"
#include "platform/module.h"
#include "platform/shell.h"
#include "ui/CManualDuplexDlg.h"
#include "ui/CProgressDlg.h"
#include "ui/Dialogs.h"
#include "ui/SettingsDialog.h"
#include "ui/ThreadedBackend.h"

using namespace ostrada;
using namespace ostrada::ui;
using namespace ostrada::ui::qt;

namespace {

// Encodes a picture of one colour as PNG in memory. PNG loses nothing and stretching one colour
// gives the same colour, so the tests can compare a painted pixel with the exact value whatever
// size the picture is drawn at.
QByteArray Png(const QColor& color, QSize size) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

const QColor kErrorBackground(10, 120, 200);
// The four button states have four different colours, so a single pixel tells which picture the
// button painted.
const QColor kNormal(200, 200, 200), kPressed(90, 90, 90), kHover(250, 220, 120),
    kDisabled(150, 150, 150);

// Texts from the test resource module, bitmaps and templates of the test's own.
class TestHost final : public IUiHost {
public:
    // The text comes from whatever module SetResourceModule was last given. *text is overwritten
    // even when the result is false, and an empty text counts as no text at all.
    bool String(int id, std::string* text) override {
        *text = LoadResString(id);
        return !text->empty();
    }
    // Returns the encoded PNG bytes, not pixels. toStdString copies by length, so zero bytes
    // inside the PNG survive. An id outside the map gives an empty string.
    std::string Bitmap(int id) override {
        auto it = bitmaps.find(id);
        return it == bitmaps.end() ? std::string() : it->second.toStdString();
    }
    // An id outside the map gives an empty string, and BuildDialog then uses its built-in template
    // of that number. The map is filled only by a test that wants to override a template.
    std::string DialogTemplate(int id) override {
        auto it = templates.find(id);
        return it == templates.end() ? std::string() : it->second.toStdString();
    }
    // Keeps the lines in the order they come, because the template tests compare the whole list.
    // The host is shared by the test functions, so a test clears the list before the build it
    // looks at.
    void Trace(const std::string& line) override { traces.push_back(line); }
    // Passes the cancel on to the shared manual duplex object, the same one on which
    // promptEndsOnlyWithItsCloseMessage runs DoModal with its counting callback.
    void CancelPrompt() override { GetManualDuplexDlg().Cancel(); }
    std::map<int, QByteArray> bitmaps;
    std::vector<std::string> traces;
    std::map<int, QString> templates;
};

// Takes the events of a progress window without acting on them, so that a ProgressWindow can be
// built directly, with no CProgressDlg behind it. It is declared before the window and so is
// destroyed after it.
class RecordingEvents final : public IProgressViewEvents {
public:
    void OnButton(int id) override { buttons.push_back(id); }
    void OnCloseBox() override { ++closes; }
    std::vector<int> buttons;
    int closes = 0;
};

// The settings store of a test: a map instead of the file.
struct Store {
    // False stands for a missing settings file: read then reports failure and leaves the caller's
    // values alone. The first write sets it, so a later read finds what was saved.
    bool exists = false;
    SettingsValues values;
    // Counts the saves, which lets a test prove that a refused OK or a Cancel stored nothing, and
    // not merely that the stored values look the same.
    int writes = 0;
    // The read and write hooks capture this Store by pointer, so it has to stay in place and
    // outlive the dialog logic that holds them. They ignore the path they are given, so the name
    // "settings.dat" in the tests touches no file through them.
    SettingsHooks Hooks() {
        SettingsHooks h;
        h.read = [this](const std::string&, SettingsValues& v) {
            if (!exists)
                return false;
            v = values;
            return true;
        };
        h.write = [this](const std::string&, const SettingsValues& v) {
            exists = true;
            values = v;
            ++writes;
            return true;
        };
        // This is the folder that settingsTextsTitleAndDefaults expects both in the store and in
        // the path box when there is no settings file.
        h.defaultFolder = [] { return std::string("/tmp"); };
        h.helpPath = [] { return std::string("/opt/agent/kvenus.html"); };
        return h;
    }
};

// A dialog template of the test's own: `controls` inside the QDialog "dlg9000" (100 x 60 units,
// DejaVu Sans 10).
QString Template(const QString& controls, const QString& dialogProperties = {}) {
    // The dialog's own properties go in before the controls, and the reader's traces follow that
    // order. CFancyLabel is declared here as extending QLabel, which is what lets the reader make
    // it as a QLabel, while QSpinBox has no such entry. Both texts are filled in by one arg call,
    // so a percent sign inside them is not taken for a place marker.
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ui version=\"4.0\">"
                          "<class>dlg9000</class><widget class=\"QDialog\" name=\"dlg9000\">"
                          "<property name=\"geometry\"><rect><x>0</x><y>0</y><width>100</width>"
                          "<height>60</height></rect></property>"
                          "<property name=\"windowTitle\"><string>Reader</string></property>"
                          "<property name=\"font\"><string>DejaVu Sans,10</string></property>"
                          "%1%2</widget><customwidgets><customwidget><class>CFancyLabel</class>"
                          "<extends>QLabel</extends><header>CFancyLabel.h</header></customwidget>"
                          "</customwidgets><resources/><connections/></ui>")
        .arg(dialogProperties, controls);
}

// One control: class, object name, rectangle in dialog units and more <property> elements.
QString Widget(const char* cls, const char* name, QRect du, const QString& properties = {},
               const QString& children = {}) {
    // Each single arg call fills the lowest marker still left, so the four numbers must come in
    // the order x, y, width, height. Properties and children are put in last, and their text is
    // therefore not searched for markers. A child's rectangle is relative to this widget, not to
    // the dialog.
    return QStringLiteral("<widget class=\"%1\" name=\"%2\"><property name=\"geometry\"><rect>"
                          "<x>%3</x><y>%4</y><width>%5</width><height>%6</height></rect>"
                          "</property>%7%8</widget>")
        .arg(QLatin1String(cls), QLatin1String(name))
        .arg(du.x())
        .arg(du.y())
        .arg(du.width())
        .arg(du.height())
        .arg(properties, children);
}

// The type serves as both opening and closing tag: text, string, OK gives <string>OK</string>
// inside the property. The value is put in unescaped, which is how one refusal test gets a bare &
// into its XML.
QString Prop(const char* name, const char* type, const char* value) {
    return QStringLiteral("<property name=\"%1\"><%2>%3</%2></property>")
        .arg(QLatin1String(name), QLatin1String(type), QLatin1String(value));
}

// Returns the first visible top-level window of the class, or null. A window that still exists but
// is hidden counts as gone, so the tests can poll this both for a window to appear and for it to
// vanish. Widgets belong to the UI thread, so call it only from there.
template <typename W> W* FindTopLevel() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* found = qobject_cast<W*>(w); found && found->isVisible())
            return found;
    return nullptr;
}

} // namespace

// Qt Test runs the private slots one after another on the UI thread, and they share this one
// object. Whatever a test changes in the host, in the drawing or through a static test hook
// therefore stays for the following tests unless it is put back.
class WindowsTest : public QObject {
    Q_OBJECT

    TestHost host;
    // Must stay loaded for as long as SetResourceModule points to it. cleanupTestCase takes that
    // pointer away before the members are destroyed.
    std::unique_ptr<platform::Module> module;
    // Owns the QtDrawing and is registered as the backend by a plain pointer, so it has to live
    // until cleanupTestCase unregisters it.
    std::unique_ptr<UiBackend> backend;
    // Not owned: it points into the object that backend owns, and lets tests call ShowPrompt,
    // ShowError and SetEndRequested directly.
    QtDrawing* drawing = nullptr;

private slots:
    // Runs once, before the other tests. If a check in it fails, Qt Test skips them all, so they
    // may rely on the module, the host and the backend being in place.
    void initTestCase() {
        module = platform::Module::Load(OSTRADA_QT_TEST_KVRC);
        QVERIFY(module);
        SetResourceModule(module.get());
        // The size is no accident of the fixture: templateReaderSetsEveryClassAndProperty checks
        // that the label's pixmap is 277 x 124.
        host.bitmaps[10439] = Png(kErrorBackground, QSize(277, 124));
        // The four ids are not in the order of the states: 10431 is normal, 10429 pressed, 10432
        // hover and 10430 disabled. At 40 x 20 the pictures are smaller than the 80 x 24 button of
        // skinnedButtonStates, so they have to be stretched to fill it.
        host.bitmaps[10431] = Png(kNormal, QSize(40, 20));
        host.bitmaps[10429] = Png(kPressed, QSize(40, 20));
        host.bitmaps[10432] = Png(kHover, QSize(40, 20));
        host.bitmaps[10430] = Png(kDisabled, QSize(40, 20));
        SetHost(&host);
        auto owned = std::make_unique<QtDrawing>();
        // The pointer has to be taken before the move on the next line, which leaves owned empty.
        drawing = owned.get();
        backend = MakeThreadedBackend(std::move(owned));
        SetBackendForTesting(backend.get());
    }
    void cleanupTestCase() {
        // Both registrations are cleared while the backend and the module still exist, so neither
        // is left pointing to a destroyed object.
        SetBackendForTesting(nullptr);
        SetResourceModule(nullptr);
    }

    void templatesAreInDialogUnitsWithTheWindowsOwnClasses() {
        const QString xml = QStringLiteral(
            "<ui version=\"4.0\"><widget class=\"QDialog\" name=\"dlg9000\">"
            "<property name=\"geometry\"><rect><x>0</x><y>0</y><width>100</width>"
            "<height>50</height></rect></property>"
            "<property name=\"windowTitle\"><string>Fixture</string></property>"
            "<property name=\"font\"><string>DejaVu Sans,10</string></property>"
            "<widget class=\"CxSkinButton\" name=\"c1\"><property name=\"geometry\"><rect>"
            "<x>10</x><y>20</y><width>50</width><height>14</height></rect></property>"
            "<property name=\"default\"><bool>true</bool></property></widget>"
            "<widget class=\"CStaticTrans\" name=\"c7\"><property name=\"geometry\"><rect>"
            "<x>4</x><y>4</y><width>40</width><height>8</height></rect></property></widget>"
            "<widget class=\"QLabel\" name=\"c9\"><property name=\"geometry\"><rect>"
            "<x>60</x><y>4</y><width>30</width><height>30</height></rect></property>"
            "<property name=\"bitmap\" stdset=\"0\"><number>10439</number></property></widget>"
            "</widget><customwidgets><customwidget><class>CxSkinButton</class>"
            "<extends>QPushButton</extends></customwidget><customwidget><class>CStaticTrans"
            "</class><extends>QLabel</extends></customwidget></customwidgets></ui>");
        QDialog dialog;
        QVERIFY(BuildDialog(&dialog, 9000, xml));
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Fixture"));
        QCOMPARE(dialog.font().family(), QStringLiteral("DejaVu Sans"));
        // The units depend on the font that was really loaded, so the expected sizes are computed
        // from it and not written as pixels.
        const DialogUnits units = DialogUnitsFor(dialog.font());
        // A 10-point sans face: a few pixels per unit pair, as on the platform.
        QVERIFY(units.baseX >= 5 && units.baseX <= 10);
        QVERIFY(units.baseY >= 11 && units.baseY <= 20);
        // Four horizontal units make one baseX and eight vertical units one baseY. Adding half the
        // divisor rounds to the nearest pixel: with baseX 7 and baseY 16 the dialog is 702 / 4 =
        // 175 by 804 / 8 = 100 pixels.
        QCOMPARE(dialog.size(), QSize((100 * units.baseX + 2) / 4, (50 * units.baseY + 4) / 8));
        auto* ok = Control<CxSkinButton>(&dialog, 1);
        QVERIFY(ok);
        QVERIFY(ok->isDefault());
        // With baseX 7, x is (70 + 2) / 4 = 18, where 17.5 rounds up. Position and size are
        // converted separately, so the right edge is the sum of two rounded values and not a
        // rounded value of its own.
        QCOMPARE(ok->geometry(), QRect((10 * units.baseX + 2) / 4, (20 * units.baseY + 4) / 8,
                                       (50 * units.baseX + 2) / 4, (14 * units.baseY + 4) / 8));
        QVERIFY(Control<CStaticTrans>(&dialog, 7));
        auto* picture = Control<QLabel>(&dialog, 9);
        QVERIFY(picture && !picture->pixmap().isNull());
        // The label is 30 x 30 units while the bitmap is 277 x 124 pixels, so it must be scaled to
        // fit.
        QVERIFY(picture->hasScaledContents());

        QDialog broken;
        QVERIFY(!BuildDialog(&broken, 9000, QStringLiteral("<ui><widget")));
        // Nothing in the module: the built-in template of that number.
        QDialog progress;
        // Without an XML argument, BuildDialog asks the host for the template, and the host has
        // none for 8002 at this point.
        QVERIFY(BuildDialog(&progress, 8002));
        QVERIFY(Control<QProgressBar>(&progress, 8006));
        QVERIFY(Control<QPushButton>(&progress, 2));
        // A template that is there but cannot be read leads to the built-in one as well. A broken
        // override must not leave a dialog without its controls.
        host.templates[8002] = QStringLiteral("not xml");
        QDialog fallback;
        QVERIFY(BuildDialog(&fallback, 8002));
        QVERIFY(Control<QProgressBar>(&fallback, 8006));
        // The host is shared, so the broken template would otherwise be offered to later tests
        // that open dialog 8002.
        host.templates.erase(8002);
    }

    // Builds one dialog with a control of every class the table names, first left to right and
    // then right to left, and checks both against the same rows. Only the expected left edges and
    // the first label's alignment differ between the two passes.
    void templateReaderSetsEveryClassAndProperty() {
        const QString controls =
            Widget("QLabel", "s1", {4, 2, 40, 16},
                   QStringLiteral("<property name=\"text\"><string notr=\"true\" "
                                  "extracomment=\"a note\">Tom &amp; &lt;Jerry&gt;</string>"
                                  "</property>") +
                       Prop("alignment", "set", "Qt::AlignLeading|Qt::AlignLeft|Qt::AlignTop") +
                       Prop("wordWrap", "bool", "true")) +
            QStringLiteral("<widget class=\"QLabel\" name=\"c10\"><property name=\"geometry\">"
                           "<rect><x>60</x><y>2</y><width>30</width><height>20</height></rect>"
                           "</property><property name=\"bitmap\" stdset=\"0\">"
                           "<number>10439</number></property></widget>") +
            Widget("QPushButton", "c1", {4, 44, 30, 14},
                   Prop("text", "string", "OK") + Prop("default", "bool", "true")) +
            Widget("QLineEdit", "c11", {4, 20, 50, 12},
                   Prop("text", "string", "/tmp") + Prop("maxLength", "number", "200")) +
            Widget("QCheckBox", "c12", {60, 24, 36, 10},
                   Prop("text", "string", "Check") + Prop("visible", "bool", "false")) +
            Widget("QProgressBar", "c13", {4, 34, 50, 8},
                   Prop("maximum", "number", "50") + Prop("value", "number", "20") +
                       Prop("textVisible", "bool", "false")) +
            Widget("CxSkinButton", "c2", {38, 44, 30, 14}, Prop("text", "string", "Cancel")) +
            Widget("CStaticTrans", "c14", {72, 44, 24, 14}, Prop("text", "string", "Note")) +
            Widget("QGroupBox", "c20", {56, 34, 40, 10}, Prop("title", "string", "Group"),
                   Widget("QRadioButton", "c21", {2, 3, 30, 6}, Prop("text", "string", "One")));
        // Left to right, then a right-to-left language's template: the same controls, each
        // rectangle mirrored within its parent.
        for (const bool rtl : {false, true}) {
            host.traces.clear();
            QDialog dialog;
            QVERIFY(BuildDialog(
                &dialog, 9000,
                Template(controls,
                         rtl ? Prop("layoutDirection", "enum", "Qt::RightToLeft") : QString())));
            // An empty list proves that each class and property used above is known to the reader,
            // since it traces whatever it leaves out.
            QCOMPARE(host.traces, std::vector<std::string>{});
            QCOMPARE(dialog.layoutDirection(), rtl ? Qt::RightToLeft : Qt::LeftToRight);
            QCOMPARE(dialog.objectName(), QStringLiteral("dlg9000"));
            QCOMPARE(dialog.windowTitle(), QStringLiteral("Reader"));
            QCOMPARE(dialog.font().family(), QStringLiteral("DejaVu Sans"));
            QCOMPARE(dialog.font().pointSize(), 10);
            const DialogUnits units = DialogUnitsFor(dialog.font());
            // Converts each of the four values on its own, rounding to the nearest pixel. With
            // baseX 7, a control at x 4 with width 40 gets x = 30 / 4 = 7 and width = 282 / 4 =
            // 70.
            auto px = [&](QRect du) {
                return QRect((du.x() * units.baseX + 2) / 4, (du.y() * units.baseY + 4) / 8,
                             (du.width() * units.baseX + 2) / 4,
                             (du.height() * units.baseY + 4) / 8);
            };
            // Equal minimum and maximum sizes mean that the user cannot resize the dialog.
            QCOMPARE(dialog.minimumSize(), px({0, 0, 100, 60}).size());
            QCOMPARE(dialog.maximumSize(), px({0, 0, 100, 60}).size());

            // One expected control. The rectangle is given in left-to-right dialog units relative
            // to the parent, and check holds what is particular to the class.
            struct Row {
                const char* name;
                const char* cls;    // the widget's own class
                const char* parent; // object name of its parent
                QRect du;
                std::function<bool(QWidget*)> check;
            };
            const Row rows[] = {
                {"s1",
                 "QLabel",
                 "dlg9000",
                 {4, 2, 40, 16},
                 // Right to left, the text starts at the mirrored end whatever its own
                 // direction.
                 [rtl](QWidget* w) {
                     auto* l = static_cast<QLabel*>(w);
                     // In a right-to-left widget Qt swaps plain left and right alignment when it
                     // paints. AlignAbsolute turns that swap off, so the text is really at the
                     // right, where the mirrored rectangle starts.
                     const Qt::Alignment across =
                         rtl ? Qt::AlignRight | Qt::AlignAbsolute : Qt::AlignLeft;
                     // The entities must have been decoded, and the notr and extracomment
                     // attributes must not have disturbed the text. The dialog is never shown
                     // here, so isVisible would be false for every control; isVisibleTo asks
                     // whether the control would appear along with its dialog.
                     return l->text() == QStringLiteral("Tom & <Jerry>") && l->wordWrap() &&
                            l->alignment() == (across | Qt::AlignTop) &&
                            l->isVisibleTo(w->window());
                 }},
                {"c10",
                 "QLabel",
                 "dlg9000",
                 {60, 2, 30, 20},
                 [](QWidget* w) {
                     auto* l = static_cast<QLabel*>(w);
                     // The pixmap keeps its own size, as scaled contents stretch it only when the
                     // label is painted.
                     return l->pixmap().size() == QSize(277, 124) && l->hasScaledContents() &&
                            l->text().isEmpty();
                 }},
                {"c1",
                 "QPushButton",
                 "dlg9000",
                 {4, 44, 30, 14},
                 [](QWidget* w) {
                     auto* b = static_cast<QPushButton*>(w);
                     return b->text() == QStringLiteral("OK") && b->isDefault();
                 }},
                {"c11",
                 "QLineEdit",
                 "dlg9000",
                 {4, 20, 50, 12},
                 [](QWidget* w) {
                     auto* e = static_cast<QLineEdit*>(w);
                     return e->text() == QStringLiteral("/tmp") && e->maxLength() == 200;
                 }},
                {"c12",
                 "QCheckBox",
                 "dlg9000",
                 {60, 24, 36, 10},
                 [](QWidget* w) {
                     return static_cast<QCheckBox*>(w)->text() == QStringLiteral("Check") &&
                            w->isHidden() && !w->isVisibleTo(w->window());
                 }},
                {"c13",
                 "QProgressBar",
                 "dlg9000",
                 {4, 34, 50, 8},
                 [](QWidget* w) {
                     auto* p = static_cast<QProgressBar*>(w);
                     return p->maximum() == 50 && p->value() == 20 && !p->isTextVisible();
                 }},
                {"c2",
                 "ostrada::ui::qt::CxSkinButton",
                 "dlg9000",
                 {38, 44, 30, 14},
                 [](QWidget* w) {
                     auto* b = static_cast<QPushButton*>(w);
                     return b->text() == QStringLiteral("Cancel") && !b->isDefault();
                 }},
                {"c14",
                 "ostrada::ui::qt::CStaticTrans",
                 "dlg9000",
                 {72, 44, 24, 14},
                 [](QWidget* w) {
                     return static_cast<QLabel*>(w)->text() == QStringLiteral("Note");
                 }},
                {"c20",
                 "QGroupBox",
                 "dlg9000",
                 {56, 34, 40, 10},
                 [](QWidget* w) {
                     return static_cast<QGroupBox*>(w)->title() == QStringLiteral("Group");
                 }},
                // Inside the group: its rectangle is relative to the group.
                {"c21",
                 "QRadioButton",
                 "c20",
                 {2, 3, 30, 6},
                 [](QWidget* w) {
                     return static_cast<QRadioButton*>(w)->text() == QStringLiteral("One") &&
                            w->isVisibleTo(w->window());
                 }},
            };
            for (const Row& row : rows) {
                QWidget* w = dialog.findChild<QWidget*>(QLatin1String(row.name));
                QVERIFY2(w, row.name);
                // This has to come before the row's check, which casts without testing: the class
                // name shows that the cast fits. It is the exact class, so a plain QLabel in place
                // of CStaticTrans fails. Classes in a namespace carry their full name.
                QCOMPARE(w->metaObject()->className(), row.cls);
                QCOMPARE(w->parentWidget()->objectName(), QLatin1String(row.parent));
                QRect expected = px(row.du);
                // Mirroring is done within the direct parent, so the radio button is mirrored in
                // its group and not in the dialog. In a parent 175 pixels wide, a control at x 7
                // with width 70 moves to 175 - 7 - 70 = 98. Width, height and top stay as they
                // are.
                if (rtl)
                    expected.moveLeft(w->parentWidget()->width() - expected.x() - expected.width());
                QCOMPARE(w->geometry(), expected);
                QCOMPARE(w->layoutDirection(), dialog.layoutDirection());
                QVERIFY2(row.check(w), row.name);
            }
            // Nothing else was made.
            QCOMPARE(dialog.findChildren<QWidget*>().size(), qsizetype(std::size(rows)));
        }
    }

    // A refused template has to leave the dialog without any child, even if the error comes after
    // valid controls, because the caller may go on to fill the same dialog from another template.
    // Each refusal gives exactly one trace line.
    void templateReaderRefusesWhatIsNoDialogTemplate() {
        const struct {
            // Names the row in the failure message, since all rows run through the same checks.
            const char* what;
            QString xml;
        } rows[] = {
            {"cut short", QStringLiteral("<ui><widget")},
            {"no XML", QStringLiteral("not xml")},
            {"tags not closed in order",
             QStringLiteral("<ui><widget class=\"QDialog\" name=\"dlg9000\"></ui></widget>")},
            {"content after the document", Template({}) + QStringLiteral("<ui/>")},
            {"no widget", QStringLiteral("<ui version=\"4.0\"><class>dlg9000</class></ui>")},
            {"top level no QDialog",
             QStringLiteral("<ui><widget class=\"QWidget\" name=\"dlg9000\">") +
                 Widget("QLabel", "c1", {0, 0, 10, 10}) + QStringLiteral("</widget></ui>")},
            {"root no <ui>", QStringLiteral("<widget class=\"QDialog\" name=\"dlg9000\"/>")},
            {"widgets nested 40 deep",
             Template(QStringLiteral("<widget class=\"QGroupBox\" name=\"g\">").repeated(40) +
                      QStringLiteral("</widget>").repeated(40))},
            {"bad character in a control",
             Template(Widget("QLabel", "c1", {0, 0, 10, 10}, Prop("text", "string", "a & b")))},
        };
        for (const auto& row : rows) {
            host.traces.clear();
            QDialog dialog;
            QVERIFY2(!BuildDialog(&dialog, 9000, row.xml), row.what);
            QVERIFY2(dialog.findChildren<QWidget*>().isEmpty(), row.what);
            // The reason is traced.
            QCOMPARE(host.traces.size(), size_t(1));
            // rfind with position 0 can match only at the start, so this tests for a prefix. The
            // wording after the prefix is left open, as it differs from one reason to the next.
            QVERIFY2(host.traces[0].rfind("dialog template 9000: ", 0) == 0, row.what);
        }
    }

    void templateReaderTracesAndSkipsWhatItDoesNotKnow() {
        // The label inside the spin box is of a known class, but it has no parent to go into once
        // the spin box is left out, so it must disappear with it.
        const QString spin =
            Widget("QSpinBox", "c30", {4, 4, 20, 10}, {}, Widget("QLabel", "c31", {0, 0, 10, 10}));
        const QString controls =
            spin + Widget("QSpinBox", "c32", {4, 16, 20, 10}) +
            Widget("CFancyLabel", "c33", {30, 4, 40, 10}, Prop("text", "string", "Fancy")) +
            Widget("QLabel", "c34", {30, 16, 40, 10},
                   Prop("toolTip", "string", "tip") + Prop("text", "string", "Known") +
                       Prop("toolTip", "string", "again") + Prop("wordWrap", "number", "1") +
                       QStringLiteral("<property name=\"font\"><font><pointsize>12</pointsize>"
                                      "</font></property>")) +
            Widget("QPushButton", "c35", {30, 28, 40, 10},
                   Prop("checked", "bool", "true") + Prop("bitmap", "number", "10439") +
                       QStringLiteral("<property name=\"geometry\"><rect><x>a</x></rect>"
                                      "</property><layout class=\"QVBoxLayout\"/>")) +
            Widget("QProgressBar", "c36", {4, 40, 40, 8}, Prop("maximum", "string", "50"));
        host.traces.clear();
        QDialog dialog;
        QVERIFY(BuildDialog(&dialog, 9000, Template(controls, Prop("modal", "bool", "true"))));
        // The lines follow the document: first the dialog's own property, then the controls. The
        // same message comes once per dialog, so the two spin boxes share one line and so do the
        // two toolTip properties of the label. A property of a known name is still left out when
        // its type is not the expected one, such as wordWrap given as a number.
        const std::vector<std::string> expected = {
            "dialog template 9000: property modal <bool> of the dialog left out",
            "dialog template 9000: class QSpinBox unknown, left out",
            "dialog template 9000: class CFancyLabel made as QLabel",
            "dialog template 9000: property toolTip <string> of QLabel left out",
            "dialog template 9000: property wordWrap <number> of QLabel left out",
            "dialog template 9000: property font <font> of QLabel left out",
            "dialog template 9000: property checked <bool> of QPushButton left out",
            "dialog template 9000: property bitmap <number> of QPushButton left out",
            "dialog template 9000: property geometry <rect> of QPushButton left out",
            "dialog template 9000: <layout> in a widget left out",
            "dialog template 9000: property maximum <string> of QProgressBar left out",
        };
        QCOMPARE(host.traces, expected);
        // The unknown class and what it holds are left out; the rest is built.
        QVERIFY(!dialog.findChild<QWidget*>(QStringLiteral("c30")));
        QVERIFY(!dialog.findChild<QWidget*>(QStringLiteral("c31")));
        QVERIFY(!dialog.findChild<QWidget*>(QStringLiteral("c32")));
        // Made as a QLabel because the template's customwidgets section says that CFancyLabel
        // extends it.
        auto* fancy = Control<QLabel>(&dialog, 33);
        QVERIFY(fancy);
        QCOMPARE(fancy->text(), QStringLiteral("Fancy"));
        auto* known = Control<QLabel>(&dialog, 34);
        QVERIFY(known);
        // The text stands between two properties that are left out, so this shows that reading
        // goes on correctly after each of them.
        QCOMPARE(known->text(), QStringLiteral("Known"));
        QVERIFY(known->toolTip().isEmpty());
        QVERIFY(!known->wordWrap());
        // With its own font property left out, the label takes the font of the dialog.
        QCOMPARE(known->font(), dialog.font());
        auto* button = Control<QPushButton>(&dialog, 35);
        QVERIFY(button);
        QVERIFY(!button->isChecked());
        // The first rectangle is used; the unreadable one after it changes nothing.
        const DialogUnits units = DialogUnitsFor(dialog.font());
        QCOMPARE(button->geometry(), QRect(units.X(30), units.Y(28), units.X(40), units.Y(10)));
        // 100 is the value QProgressBar starts with, so the 50 given as a string was not converted
        // and applied.
        QCOMPARE(Control<QProgressBar>(&dialog, 36)->maximum(), 100);
        // The four are c33 to c36; the two spin boxes and the label in the first one leave nothing
        // behind.
        QCOMPARE(dialog.findChildren<QWidget*>().size(), qsizetype(4));
    }

    // Tests CheckSaveFolder alone first and then the same refusals through the settings window,
    // where the number becomes a message.
    void okRefusesUnusableFolders() {
        QTemporaryDir tmp;
        QVERIFY(tmp.isValid());
        const std::string base = tmp.path().toStdString();
        const std::string file = base + "/plain-file";
        QVERIFY(platform::WriteWholeFile(file, "x", 1));
        // 199 characters without the trailing '/', 200 with it: accepted; one more: refused.
        const std::string fits = base + "/" + std::string(199 - base.size() - 1, 'a');
        // With a base of 20 characters, fits gets 178 letters and is 20 + 1 + 178 = 199 long,
        // while this one gets 179 and is 200 long. The sums are unsigned, so the temporary path
        // must stay short enough for them not to go below zero.
        const std::string tooLong = base + "/" + std::string(200 - base.size() - 1, 'b');
        // Both folders really exist, so the refusal of tooLong can only come from its length.
        QVERIFY(platform::CreateFolder(fits) && platform::CreateFolder(tooLong));
        struct Row {
            std::string folder;
            // The id of the message that gives the reason, or 0 if the folder is accepted.
            int error;
        };
        // Relative paths are refused even when they exist, as "." does, and a plain file gets the
        // same answer as a missing folder. /proc is a folder that exists, so it passes those
        // checks and is refused only because no file can be created in it.
        const Row rows[] = {{"", 8015},
                            {"relative/folder", 8016},
                            {".", 8016},
                            {base + "/missing", 8016},
                            {file, 8016},
                            {"//" + base, 8016},
                            {tooLong, 8022},
                            {fits, 0},
                            {base, 0},
                            // Nothing can be created there, not even by the super-user.
                            {"/proc", 8021}};
        for (const Row& row : rows) {
            QCOMPARE(CheckSaveFolder(row.folder), row.error);
        }
        // No probe file stays behind.
        QCOMPARE(QDir(QString::fromStdString(base)).entryList(QDir::Files),
                 QStringList{QStringLiteral("plain-file")});

        // Through the window: each refusal shows its text and keeps the dialog open, nothing
        // is saved; an accepted folder is saved and closes it.
        Store store;
        // The window opens with a stored folder that no longer exists; the folder is judged when
        // OK is pressed.
        store.exists = true;
        store.values.folder = base + "/missing";
        SettingsDialogLogic logic("settings.dat", store.Hooks());
        SettingsWindow window(logic);
        QStringList shown;
        // Collects the texts in place of a message box, which would wait for a user. The hook is
        // static and the lambda refers to a local list, so it has to be removed before this
        // function ends.
        SettingsWindow::SetErrorShowerForTesting(
            [&](QWidget*, const QString& text) { shown << text; });
        window.show();
        window.Ok();
        QCOMPARE(shown, QStringList{QStringLiteral("The folder does not exist.")});
        QVERIFY(window.isVisible());
        QCOMPARE(store.writes, 0);
        window.PathEdit()->setText(QString());
        window.Ok();
        QCOMPARE(shown.last(), QStringLiteral("Choose a folder."));
        window.PathEdit()->setText(QString::fromStdString(tooLong));
        window.Ok();
        QCOMPARE(shown.last(), QStringLiteral("The folder name is too long."));
        window.PathEdit()->setText(QStringLiteral("/proc"));
        window.Ok();
        QCOMPARE(shown.last(), QStringLiteral("No file can be written there."));
        QCOMPARE(store.writes, 0);
        window.PathEdit()->setText(QString::fromStdString(fits));
        window.Ok();
        // Four refusals gave four messages: missing, empty, too long and not writable. The
        // accepted folder must add none.
        QCOMPARE(shown.size(), 4);
        QCOMPARE(window.result(), int(QDialog::Accepted));
        QCOMPARE(store.writes, 1);
        QCOMPARE(store.values.folder, fits);
        SettingsWindow::SetErrorShowerForTesting(nullptr);
    }

    void settingsTextsTitleAndDefaults() {
        // The settings window takes its title from this source. It is global, so it is reset below
        // once the title has been compared.
        SetProgressTitleSource([] { return std::string("Push Scan Settings"); });
        Store store; // no file yet
        SettingsDialogLogic logic("settings.dat", store.Hooks());
        SettingsWindow window(logic);
        // Missing file: defaults, written at once.
        QCOMPARE(store.writes, 1);
        QCOMPARE(store.values.folder, std::string("/tmp"));
        QVERIFY(store.values.openFolder);
        QVERIFY(!store.values.autoOpenFile);
        QCOMPARE(window.PathEdit()->text(), QStringLiteral("/tmp"));
        // The box is disabled, so the user changes the folder through Browse; setText in the tests
        // still works on it.
        QVERIFY(!window.PathEdit()->isEnabled());
        QCOMPARE(window.PathEdit()->maxLength(), 200);
        QVERIFY(Control<QCheckBox>(&window, 8008)->isChecked());
        QVERIFY(!Control<QCheckBox>(&window, 8004)->isChecked());
        QCOMPARE(window.windowTitle(), QStringLiteral("Push Scan Settings"));
        // 8007 is missing: Browse shows the text set before it (8006).
        QCOMPARE(Control<QLabel>(&window, 8000)->text(), QStringLiteral("Save folder:"));
        QCOMPARE(Control<QPushButton>(&window, 8002)->text(), QStringLiteral("Save folder:"));
        QCOMPARE(Control<QCheckBox>(&window, 8004)->text(), QStringLiteral("Open the saved file"));
        QCOMPARE(Control<QPushButton>(&window, 1)->text(), QStringLiteral("OK"));
        QCOMPARE(Control<QPushButton>(&window, 2)->text(), QStringLiteral("Cancel"));
        QCOMPARE(Control<QPushButton>(&window, 57670)->text(), QStringLiteral("Help"));
        QCOMPARE(Control<QCheckBox>(&window, 8008)->text(), QStringLiteral("Open the folder"));
        SetProgressTitleSource(nullptr);

        // Cancel saves nothing.
        window.show();
        QTest::mouseClick(Control<QPushButton>(&window, 2), Qt::LeftButton);
        QCOMPARE(window.result(), int(QDialog::Rejected));
        // The one write is the saving of the defaults when the window was made, so Cancel added
        // none.
        QCOMPARE(store.writes, 1);
    }

    // Goes through the Browse button with choosers that return fixed answers, then through Help
    // with a launcher that only records its arguments. The steps build on each other: each one
    // starts from the path the step before left in the box.
    void browseStartsAtTheCurrentFolderAndHelpOpensThePage() {
        QTemporaryDir tmp;
        Store store;
        store.exists = true;
        store.values.folder = tmp.path().toStdString();
        SettingsDialogLogic logic("settings.dat", store.Hooks());
        SettingsWindow window(logic);
        QString startedAt = QStringLiteral("<none>");
        // Notes the start folder and returns at once, so no real file dialog opens. The returned
        // path goes into the box.
        SettingsWindow::SetFolderChooserForTesting([&](QWidget*, const QString& start) {
            startedAt = start;
            return QStringLiteral("/srv/scans");
        });
        QTest::mouseClick(Control<QPushButton>(&window, 8002), Qt::LeftButton);
        QCOMPARE(startedAt, tmp.path());
        QCOMPARE(window.PathEdit()->text(), QStringLiteral("/srv/scans"));
        // A folder that does not exist is no place to start: the chooser's own default.
        QTest::mouseClick(Control<QPushButton>(&window, 8002), Qt::LeftButton);
        // The box now holds /srv/scans from the first click. This step needs that folder to be
        // absent on the machine that runs the test.
        QCOMPARE(startedAt, QString());
        SettingsWindow::SetFolderChooserForTesting(
            [](QWidget*, const QString&) { return QString(); });
        // An empty result stands for a chooser that was cancelled, and the path in the box must
        // stay.
        QTest::mouseClick(Control<QPushButton>(&window, 8002), Qt::LeftButton);
        QCOMPARE(window.PathEdit()->text(), QStringLiteral("/srv/scans"));
        // A folder longer than the box holds is refused with its reason, not cut short.
        QStringList errors;
        SettingsWindow::SetErrorShowerForTesting(
            [&](QWidget*, const QString& text) { errors.push_back(text); });
        // The slash and 200 letters make 201 characters, one more than the box takes. setText
        // alone would cut that to 200 and leave the path of another folder.
        const QString longFolder = "/" + QString(200, QChar('a'));
        SettingsWindow::SetFolderChooserForTesting(
            [&](QWidget*, const QString&) { return longFolder; });
        QTest::mouseClick(Control<QPushButton>(&window, 8002), Qt::LeftButton);
        // The same reason that OK gives for a folder that is too long, so the user reads one text
        // for both.
        QCOMPARE(errors, QStringList{LoadResString(8022).c_str()});
        QCOMPARE(window.PathEdit()->text(), QStringLiteral("/srv/scans"));
        // One shorter (199 characters and the trailing '/') is taken whole.
        SettingsWindow::SetFolderChooserForTesting(
            [&](QWidget*, const QString&) { return longFolder.left(199); });
        QTest::mouseClick(Control<QPushButton>(&window, 8002), Qt::LeftButton);
        QCOMPARE(window.PathEdit()->text(), longFolder.left(199));
        QCOMPARE(errors.size(), 1);
        SettingsWindow::SetErrorShowerForTesting(nullptr);
        SettingsWindow::SetFolderChooserForTesting(nullptr);

        // Pages are opened only in a graphical session: this one says it has a display.
        const QByteArray display = qgetenv("DISPLAY");
        qputenv("DISPLAY", ":99");
        std::vector<std::string> launched;
        // Records the command instead of starting a program, and returning true reports a
        // successful start. The first argument is the program and the second the page, hence the
        // two entries expected below.
        platform::SetLauncherForTesting([&](const std::vector<std::string>& argv, bool) {
            launched = argv;
            return true;
        });
        QTest::mouseClick(Control<QPushButton>(&window, 57670), Qt::LeftButton);
        platform::SetLauncherForTesting(nullptr);
        // A null value means that the variable was not set at all, which differs from being set to
        // an empty text. It is restored before the checks, so a failing one cannot leave the false
        // display behind.
        if (display.isNull())
            qunsetenv("DISPLAY");
        else
            qputenv("DISPLAY", display);
        QCOMPARE(launched.size(), size_t(2));
        QCOMPARE(launched[1], std::string("/opt/agent/kvenus.html"));
    }

    void progressWindowCancelCountsAndHides() {
        // The dialog object on a worker thread, the window on this (the UI) thread.
        std::atomic<CProgressDlg*> dlg{nullptr};
        // The dialog object is made on a worker while this thread keeps its event loop running,
        // because the window itself belongs here. The pointer is therefore awaited with
        // QTRY_VERIFY, which handles events, and the join comes only after it is set.
        std::thread worker([&] {
            auto* d = new CProgressDlg;
            // This reference keeps the object alive after the worker has ended; the matching
            // Release further down is the last one.
            d->AddRef();
            dlg = d;
        });
        QTRY_VERIFY(dlg.load() != nullptr);
        worker.join();
        CProgressDlg* d = dlg.load();
        ProgressWindow* window = nullptr;
        QTRY_VERIFY((window = FindTopLevel<ProgressWindow>()) != nullptr);
        auto* cancel = Control<QPushButton>(window, 2);
        // Texts arrive from another thread, so they are awaited and not compared at once.
        QTRY_COMPARE(cancel->text(), QStringLiteral("Cancel"));
        QTRY_COMPARE(Control<QLabel>(window, 8005)->text(), QStringLiteral("Scanning 0%"));
        QTRY_COMPARE(Control<QLabel>(window, 8010)->text(), QStringLiteral("Page"));
        // Centred on the screen.
        const QPoint centre = QGuiApplication::primaryScreen()->geometry().center();
        // A whole-number centre can be off by one when a width or height is even, so one pixel is
        // allowed.
        QVERIFY(std::abs(window->frameGeometry().center().x() - centre.x()) <= 1);
        QVERIFY(std::abs(window->frameGeometry().center().y() - centre.y()) <= 1);

        // At 100 % Cancel is hidden and the close box does nothing.
        d->SetProgress(100);
        QTRY_VERIFY(!cancel->isVisible());
        window->close();
        // That nothing happens cannot be awaited, so queued events get a fixed time to arrive
        // before the count is checked.
        QTest::qWait(50);
        QCOMPARE(d->CancelCount(), 0L);
        QVERIFY(window->isVisible());
        // Below, the close box is Cancel; the window stays.
        d->SetProgress(40);
        QTRY_VERIFY(cancel->isVisible());
        QTRY_COMPARE(window->findChild<QProgressBar*>(QStringLiteral("c8006"))->value(), 40);
        // The close box is counted as a cancel and changes the button's text, but it must not hide
        // the window: the job still has to come to its end.
        window->close();
        QTRY_COMPARE(d->CancelCount(), 1L);
        QTRY_COMPARE(cancel->text(), QStringLiteral("Cancelling"));
        QTest::mouseClick(cancel, Qt::LeftButton);
        // Each press counts, even after the text has changed to "Cancelling", so the number is a
        // count and not a flag.
        QTRY_COMPARE(d->CancelCount(), 2L);
        QVERIFY(window->isVisible());
        QCOMPARE(cancel->text(), QStringLiteral("Cancelling"));
        // The last release takes the window away.
        std::thread releaser([d] { d->Release(); });
        // Release runs on another thread while this one handles events, since hiding the window is
        // work for the UI thread. The join therefore waits until the window is gone.
        QTRY_VERIFY(FindTopLevel<ProgressWindow>() == nullptr);
        releaser.join();

        // A device family that never shows Cancel.
        std::thread worker2([&] {
            ProgressRules rules;
            rules.hideCancel = true;
            auto* d2 = new CProgressDlg(std::move(rules));
            d2->AddRef();
            // At 30 Cancel would normally be showing, as it was at 40 above, so the hidden button
            // below can only come from the rule.
            d2->SetProgress(30);
            dlg = d2;
        });
        QTRY_VERIFY(dlg.load() != d);
        worker2.join();
        QTRY_VERIFY((window = FindTopLevel<ProgressWindow>()) != nullptr);
        QTRY_COMPARE(window->findChild<QProgressBar*>(QStringLiteral("c8006"))->value(), 30);
        QVERIFY(!Control<QPushButton>(window, 2)->isVisible());
        std::thread releaser2([&] { dlg.load()->Release(); });
        QTRY_VERIFY(FindTopLevel<ProgressWindow>() == nullptr);
        releaser2.join();
    }

    // The folder chooser is Qt's: its own texts come in the user's language.
    void folderChooserSpeaksTheUsersLanguage() {
        // A default-constructed QLocale takes the current default, so this remembers what has to
        // be restored.
        const QLocale before;
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        Store store;
        SettingsDialogLogic logic("settings.dat", store.Hooks());
        SettingsWindow window(logic);
        QString lookIn;
        SettingsWindow::SetFolderChooserForTesting([&](QWidget*, const QString&) {
            // The text is looked up while the chooser runs, as the real file dialog would look up
            // its own. Qt gives back the source text when there is no translation, so an unchanged
            // "Look in:" means failure.
            lookIn = QCoreApplication::translate("QFileDialog", "Look in:");
            return QString();
        });
        QTest::mouseClick(Control<QPushButton>(&window, 8002), Qt::LeftButton);
        SettingsWindow::SetFolderChooserForTesting(nullptr);
        // Restored before the check, so a failure does not leave later tests in German.
        QLocale::setDefault(before);
        QVERIFY2(!lookIn.isEmpty() && lookIn != QStringLiteral("Look in:"), qPrintable(lookIn));
    }

    // The windows start while the job runs, so a prompt or an error may be up before the
    // progress window first shows: it must not cover them.
    void aWindowShownBeforeTheProgressWindowStaysInFront() {
        // The returned handle owns the prompt: it stays up until the handle is reset.
        auto prompt = drawing->ShowPrompt("Manual duplex", "Turn the stack over.");
        PromptDialog* dialog = nullptr;
        QTRY_VERIFY((dialog = FindTopLevel<PromptDialog>()) != nullptr);
        QTRY_COMPARE(QApplication::activeWindow(), static_cast<QWidget*>(dialog));
        RecordingEvents events;
        ProgressWindow progress(events);
        ProgressViewState state;
        state.bar = 50;
        progress.Apply(state);
        QVERIFY(progress.isVisible());
        // Lets any late change of the active window happen first, so that the comparison after it
        // does not succeed too early.
        QTest::qWait(50);
        QTRY_COMPARE(QApplication::activeWindow(), static_cast<QWidget*>(dialog));
        // A window manager keeps it above: it is the progress window's transient.
        QCOMPARE(dialog->windowHandle()->transientParent(), progress.windowHandle());
        QVERIFY(dialog->isVisible());
        prompt.reset();
        QTRY_VERIFY(FindTopLevel<PromptDialog>() == nullptr);
        // The other way round: a prompt shown over a progress window that is already up.
        prompt = drawing->ShowPrompt("Manual duplex", "Turn the stack over.");
        QTRY_VERIFY((dialog = FindTopLevel<PromptDialog>()) != nullptr);
        QCOMPARE(dialog->windowHandle()->transientParent(), progress.windowHandle());
        prompt.reset();
    }

    // The error dialog's OK takes Enter and Space (the skinned button itself ignores them),
    // and Escape still closes the dialog without OK.
    void errorDialogOkTakesEnterAndSpace() {
        const struct {
            Qt::Key key;
            int result;
        } cases[] = {{Qt::Key_Return, QDialog::Accepted},
                     {Qt::Key_Enter, QDialog::Accepted},
                     {Qt::Key_Space, QDialog::Accepted},
                     {Qt::Key_Escape, QDialog::Rejected}};
        for (const auto& c : cases) {
            ErrorDialog dialog(QStringLiteral("Paper jam."));
            // Run blocks in its own event loop, so the key has to come from a timer that fires
            // inside it. With a delay of 0 it fires as soon as the loop handles events.
            QTimer::singleShot(0, &dialog, [&] {
                // OK has the dialog's focus, so the keys go to it.
                QCOMPARE(dialog.focusWidget(), static_cast<QWidget*>(dialog.OkButton()));
                QTest::keyClick(dialog.OkButton(), c.key);
            });
            QCOMPARE(dialog.Run(), c.result);
        }
    }

    // Checks the texts first and then, while the dialog runs, the pixels of a picture of the whole
    // dialog, with its controls painted over the background.
    void errorDialogPaintsItsBitmapUnderTransparentText() {
        ErrorDialog dialog(QStringLiteral("The scan failed."));
        // 8014 is missing: the template's caption stays; OK gets 8011.
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Error"));
        QCOMPARE(dialog.OkButton()->text(), QStringLiteral("OK"));
        QVERIFY(dialog.OkButton()->isDefault());
        QCOMPARE(dialog.Text()->text(), QStringLiteral("The scan failed."));
        QCOMPARE(dialog.OkButton()->PictureInUse(), 10431);
        dialog.resize(dialog.width() + 37, dialog.height() + 11); // any size: stretched
        QTimer::singleShot(0, &dialog, [&] {
            const QImage image = dialog.grab().toImage();
            const auto bg = kErrorBackground.rgb();
            // Two opposite corners show that the bitmap covers the enlarged dialog and is not just
            // drawn at its own size.
            QCOMPARE(image.pixel(1, 1), bg);
            QCOMPARE(image.pixel(image.width() - 2, image.height() - 2), bg);
            // Inside the text's rectangle but off its glyphs: the bitmap, no label background.
            const QRect text = dialog.Text()->geometry();
            QCOMPARE(image.pixel(text.right() - 1, text.bottom() - 1), bg);
            // Closes the dialog, so that Run below returns with Accepted.
            QTest::mouseClick(dialog.OkButton(), Qt::LeftButton);
        });
        QCOMPARE(dialog.Run(), int(QDialog::Accepted));
    }

    // A job asked to end (SIGTERM, a logout) while its error dialog is up: nobody is left to
    // press OK, so the dialog closes by itself and the job can end.
    void errorDialogClosesWhenTheProcessIsAskedToEnd() {
        bool asked = false;
        // The drawing asks this function while the dialog is up. It refers to a local variable, so
        // it is replaced at the end of the test by one that answers no.
        drawing->SetEndRequested([&] { return asked; });
        // ShowError blocks, so the request is made from a timer inside its event loop, late enough
        // for the dialog to be on the screen already.
        QTimer::singleShot(50, [&] {
            QVERIFY(FindTopLevel<ErrorDialog>() != nullptr);
            asked = true;
        });
        drawing->ShowError("The scan failed.");
        // True only if ShowError stayed until the timer had fired, which shows that the dialog did
        // not return on its own before the request.
        QVERIFY(asked);
        QTRY_VERIFY(FindTopLevel<ErrorDialog>() == nullptr);
        drawing->SetEndRequested([] { return false; });
    }

    void promptEndsOnlyWithItsCloseMessage() {
        std::atomic<bool> returned{false};
        std::atomic<int> cancels{0};
        // DoModal blocks its caller until the prompt is closed, so it runs on a worker, and
        // returned tells this thread when it has come back.
        std::thread worker([&] {
            GetManualDuplexDlg().DoModal([&] { ++cancels; });
            returned = true;
        });
        PromptDialog* prompt = nullptr;
        QTRY_VERIFY((prompt = FindTopLevel<PromptDialog>()) != nullptr);
        QCOMPARE(prompt->windowTitle(), QStringLiteral("Manual duplex"));
        QCOMPARE(prompt->Button()->text(), QStringLiteral("Cancel"));
        // Cancel is there and a click at its centre through the window reaches it: it cancels
        // the job (which then closes the prompt), the prompt itself stays.
        QTRY_VERIFY(prompt->Button()->isVisible());
        QVERIFY(QTest::qWaitForWindowExposed(prompt));
        const QPoint centre = prompt->Button()->mapTo(prompt, prompt->Button()->rect().center());
        // The click goes to the window and not to the button, so Qt itself finds the widget at
        // that point. A control lying over the button would take the click and the count would
        // stay 0.
        QTest::mouseClick(prompt->windowHandle(), Qt::LeftButton, Qt::NoModifier, centre);
        QTRY_COMPARE(cancels.load(), 1);
        QTest::keyClick(prompt, Qt::Key_Return);
        QTest::keyClick(prompt, Qt::Key_Escape);
        QTest::keyClick(prompt, Qt::Key_F4, Qt::AltModifier);
        prompt->close();
        // Calls the slot by its name, as a queued or connected close of the dialog would, past the
        // keys and the close box.
        QMetaObject::invokeMethod(prompt, "reject");
        QTest::qWait(100);
        QVERIFY(prompt->isVisible());
        // The worker must still be waiting: neither the cancel nor an attempt to close may end
        // DoModal.
        QVERIFY(!returned.load());
        PostCloseManualDuplex();
        QTRY_VERIFY(returned.load());
        QTRY_VERIFY(FindTopLevel<PromptDialog>() == nullptr);
        // Joined only after returned is set, because this thread has to keep handling events until
        // the prompt is down.
        worker.join();
    }

    void skinnedButtonStates() {
        QWidget parent;
        parent.resize(300, 100);
        auto* button = new CxSkinButton(&parent);
        button->setGeometry(10, 10, 80, 24);
        button->setText(QStringLiteral("OK"));
        // The button takes its four pictures from the test host's bitmaps, so the host must be set
        // before this call.
        button->LoadDefaultSkin();
        parent.show();
        QVERIFY(QTest::qWaitForWindowExposed(&parent));
        int clicks = 0;
        connect(button, &QPushButton::clicked, [&] { ++clicks; });

        QCOMPARE(button->PictureInUse(), 10431);
        QTest::mouseMove(button, QPoint(20, 10));
        QTRY_VERIFY(button->IsHover());
        QCOMPARE(button->PictureInUse(), 10432);
        // Stretched whatever the bitmap's size: the hover picture's colour fills the face.
        QCOMPARE(button->grab().toImage().pixel(2, 2), kHover.rgb());
        // The press drops the hover picture; it comes back with a movement after the release.
        QTest::mousePress(button, Qt::LeftButton, {}, QPoint(20, 10));
        QVERIFY(!button->IsHover());
        QVERIFY(button->IsMouseDown());
        QCOMPARE(button->PictureInUse(), 10429);
        QTest::mouseRelease(button, Qt::LeftButton, {}, QPoint(20, 10));
        QCOMPARE(clicks, 1);
        QVERIFY(!button->IsMouseDown());
        QTest::mouseMove(button, QPoint(22, 11));
        QTRY_VERIFY(button->IsHover());
        // The point is in the parent but outside the button, which covers x 10 to 89 and y 10 to
        // 33.
        QTest::mouseMove(&parent, QPoint(250, 80));
        QTRY_VERIFY(!button->IsHover());
        QCOMPARE(button->PictureInUse(), 10431);

        // No keyboard: Space and Enter do nothing.
        button->setFocus();
        // The button has been given the focus first, so an unchanged count means that it ignores
        // the keys, not that they went elsewhere.
        QTest::keyClick(button, Qt::Key_Space);
        QTest::keyClick(button, Qt::Key_Return);
        QTest::keyClick(button, Qt::Key_Enter);
        QCOMPARE(clicks, 1);
        // The second press of a double click is ignored.
        QTest::mouseDClick(button, Qt::LeftButton, {}, QPoint(20, 10));
        // The count was 1, so the double click may add at most one.
        QVERIFY(clicks <= 2);
        const int afterDouble = clicks;
        // An ordinary click afterwards must count again, so the ignored press leaves no state
        // behind that would swallow the next one.
        QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(20, 10));
        QCOMPARE(clicks, afterDouble + 1);

        button->setEnabled(false);
        QCOMPARE(button->PictureInUse(), 10430);
        QCOMPARE(button->grab().toImage().pixel(2, 2), kDisabled.rgb());
        button->setEnabled(true);

        // Kinds: a push button keeps no check; a check box toggles; radio buttons clear each
        // other.
        QCOMPARE(button->ButtonKind(), CxSkinButton::PushButton);
        // The button is not checkable, so the call must have no effect.
        button->SetCheck(true);
        QVERIFY(!button->GetCheck());
        auto* check = new CxSkinButton(&parent);
        // The kind follows from two Qt properties: checkable alone makes a check box, checkable
        // with auto-exclusive makes a radio button, and neither makes a push button.
        check->setCheckable(true);
        check->setGeometry(100, 10, 60, 24);
        check->show();
        QCOMPARE(check->ButtonKind(), CxSkinButton::CheckBox);
        QTest::mouseClick(check, Qt::LeftButton);
        QVERIFY(check->GetCheck());
        QTest::mouseClick(check, Qt::LeftButton);
        QVERIFY(!check->GetCheck());
        // Qt groups auto-exclusive buttons by their parent, so these two clear each other. The
        // check box has the same parent but is not auto-exclusive and stays outside the group.
        auto* radioA = new CxSkinButton(&parent);
        auto* radioB = new CxSkinButton(&parent);
        for (CxSkinButton* r : {radioA, radioB}) {
            r->setCheckable(true);
            r->setAutoExclusive(true);
        }
        radioA->setGeometry(170, 10, 50, 24);
        radioB->setGeometry(230, 10, 50, 24);
        radioA->show();
        radioB->show();
        QCOMPARE(radioA->ButtonKind(), CxSkinButton::RadioButton);
        QTest::mouseClick(radioA, Qt::LeftButton);
        QVERIFY(radioA->GetCheck());
        QTest::mouseClick(radioB, Qt::LeftButton);
        QVERIFY(radioB->GetCheck());
        QVERIFY(!radioA->GetCheck());
        // A click on the radio button that is already set must not clear it, unlike a click on a
        // check box.
        QTest::mouseClick(radioB, Qt::LeftButton);
        QVERIFY(radioB->GetCheck());
    }
};

// Creates the QApplication and runs the slots. The class is declared in a .cpp file, so the output
// of moc has to be included after it.
QTEST_MAIN(WindowsTest)
#include "WindowsTest.moc"
