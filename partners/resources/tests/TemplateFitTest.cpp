// Every module's dialog templates as the agent's windows build them: the reader accepts each
// one, the font it names is installed and becomes the dialog's font, and every text of the language
// fits its control once dialog units are turned into pixels through that font.
//
// With OSTRADA_TEMPLATE_SHOTS=<folder> each laid-out dialog is also saved as
// <folder>/<code>-<template>.png, to look at.
#include <gtest/gtest.h>

#include <kvrc.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFontInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QWidget>
#include <QWindow>

#include <memory>
#include <string>
#include <vector>

#include "Templates.h"
#include "platform/module.h"
#include "platform/text.h"

// fontconfig keeps its caches until the process ends; they are not ours to free.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}

namespace ostrada {
namespace {

using ui::qt::DialogUnits;

const std::vector<std::string> kCodes = {"zhcn", "enus", "ja",   "ru", "pt", "esmx", "fr", "pl",
                                         "de",   "it",   "ar",   "tr", "da", "cs",   "no", "sv",
                                         "sk",   "hu",   "zhtw", "he", "ko", "ro",   "bg", "th",
                                         "el",   "vi",   "uk",   "kz", "az"};

QApplication& App() {
    static int argc = 1;
    static char name[] = "template-fit";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return new QApplication(argc, argv);
    }();
    return *app;
}

struct Module {
    std::unique_ptr<platform::Module> module;
    PFN_KvrcString string = nullptr;
    PFN_KvrcDialog dialog = nullptr;
    QString Text(int id) const { return QString::fromUtf8(string(id)); }
};

Module Load(const std::string& code) {
    Module m;
    m.module = platform::Module::Load(std::string(OSTRADA_BIN_DIR) + "/kvrc" + code + ".so");
    if (m.module) {
        m.string = m.module->Function<PFN_KvrcString>("KvrcString");
        m.dialog = m.module->Function<PFN_KvrcDialog>("KvrcDialog");
    }
    return m;
}

// A template as the agent's windows build it (the Qt module's reader: dialog units to pixels
// through the template's font, mirrored for right-to-left dialogs); null with a message when
// the reader refuses it.
std::unique_ptr<QDialog> Build(const char* ui, DialogUnits* units, std::string* error) {
    auto dialog = std::make_unique<QDialog>();
    if (!ui || !ui::qt::BuildDialog(dialog.get(), 0, QString::fromUtf8(ui))) {
        *error = "the template cannot be read";
        return nullptr;
    }
    *units = ui::qt::DialogUnitsFor(dialog->font());
    return dialog;
}

template <typename T> T* Control(QWidget* dialog, int id) {
    return dialog->findChild<T*>("c" + QString::number(id));
}

// Room a control leaves for its text on one line.
int TextRoom(QWidget* w) {
    if (qobject_cast<QCheckBox*>(w))
        return w->width() - 20; // the box and its gap
    if (qobject_cast<QPushButton*>(w))
        return w->width() - 8; // the frame and a little air
    return w->width();
}

class EveryModuleInQt : public ::testing::TestWithParam<std::string> {};

TEST_P(EveryModuleInQt, TemplatesLoadWithTheirFont) {
    App();
    const std::string code = GetParam();
    const Module m = Load(code);
    ASSERT_TRUE(m.module && m.string && m.dialog) << code;
    for (int id : {8000, 8002, 8003, 8004, 8100, 10449}) {
        DialogUnits units;
        std::string error;
        const auto dialog = Build(m.dialog(id), &units, &error);
        ASSERT_TRUE(dialog) << code << " " << id << ": " << error;
        EXPECT_EQ(dialog->objectName(), "dlg" + QString::number(id));
        EXPECT_FALSE(dialog->windowTitle().isEmpty()) << code << " " << id;
        // The font the template names is installed: it is the one Qt draws with.
        EXPECT_EQ(QFontInfo(dialog->font()).family(), dialog->font().family())
            << code << " " << id << ": " << dialog->font().family().toStdString();
        EXPECT_EQ(dialog->font().pointSize(), 9);
        EXPECT_GT(units.baseX, 3);
        EXPECT_GT(units.baseY, 8);
    }
}

TEST_P(EveryModuleInQt, EveryTextFitsItsControl) {
    App();
    const std::string code = GetParam();
    const Module m = Load(code);
    ASSERT_TRUE(m.module && m.string && m.dialog) << code;
    const QString shots = qEnvironmentVariable("OSTRADA_TEMPLATE_SHOTS");

    auto check = [&](int dialogId, auto fill) {
        DialogUnits units;
        std::string error;
        const auto dialog = Build(m.dialog(dialogId), &units, &error);
        ASSERT_TRUE(dialog) << error;
        fill(dialog.get(), units);
        if (!shots.isEmpty()) {
            QDir().mkpath(shots);
            dialog->grab().save(shots + "/" + QString::fromStdString(code) + "-" +
                                QString::number(dialogId) + ".png");
        }
    };
    // One line: the text's width within the control's room.
    auto oneLine = [&](QWidget* w, const QString& text, int dialogId) {
        ASSERT_NE(w, nullptr) << code << " " << dialogId;
        const int width = QFontMetrics(w->font()).horizontalAdvance(text);
        EXPECT_LE(width, TextRoom(w))
            << code << " " << dialogId << " " << w->objectName().toStdString() << ": \""
            << text.toStdString() << "\" " << width << " > " << TextRoom(w);
    };
    // Word-wrapped: the lines' height within `heightDlu` dialog units of the control's width.
    auto wrapped = [&](QWidget* w, const QString& text, int heightDlu, const DialogUnits& units,
                       int dialogId) {
        ASSERT_NE(w, nullptr) << code << " " << dialogId;
        const QRect needed = QFontMetrics(w->font()).boundingRect(
            QRect(0, 0, w->width(), 100000), Qt::TextWordWrap | Qt::AlignLeft, text);
        EXPECT_LE(needed.height(), heightDlu * units.baseY / 8)
            << code << " " << dialogId << " " << w->objectName().toStdString() << ": \""
            << text.toStdString() << "\"";
        EXPECT_LE(needed.width(), w->width()) << code << " " << text.toStdString();
    };

    check(8000, [&](QWidget* d, const DialogUnits&) {
        oneLine(Control<QLabel>(d, 8000), m.Text(8006), 8000);
        oneLine(Control<QPushButton>(d, 8002), m.Text(8007), 8000);
        oneLine(Control<QCheckBox>(d, 8004), m.Text(8008), 8000);
        oneLine(Control<QCheckBox>(d, 8008), m.Text(8027), 8000);
        oneLine(Control<QPushButton>(d, 1), m.Text(8011), 8000);
        oneLine(Control<QPushButton>(d, 2), m.Text(8010), 8000);
        oneLine(Control<QPushButton>(d, 57670), m.Text(8009), 8000);
        oneLine(Control<QPushButton>(d, 8005), m.Text(8100), 8000);
        ASSERT_NE(Control<QLineEdit>(d, 8001), nullptr);
        EXPECT_EQ(Control<QLineEdit>(d, 8001)->maxLength(), 200);
        Control<QLineEdit>(d, 8001)->setText(QDir::homePath() + "/Pictures");
        Control<QCheckBox>(d, 8008)->setChecked(true);
    });
    check(8002, [&](QWidget* d, const DialogUnits&) {
        // The widest status: every "0" becomes "100".
        oneLine(Control<QLabel>(d, 8005), m.Text(8012).replace("0", "100"), 8002);
        oneLine(Control<QLabel>(d, 8005), m.Text(8031), 8002);
        oneLine(Control<QLabel>(d, 8010), m.Text(8030), 8002);
        oneLine(Control<QLabel>(d, 8009), "1000", 8002);
        oneLine(Control<QPushButton>(d, 2), m.Text(8010), 8002);
        oneLine(Control<QPushButton>(d, 2), m.Text(8013), 8002);
        ASSERT_NE(Control<QProgressBar>(d, 8006), nullptr);
        EXPECT_EQ(Control<QProgressBar>(d, 8006)->maximum(), 100);
        Control<QLabel>(d, 8005)->setText(m.Text(8012).replace("0", "42"));
        Control<QProgressBar>(d, 8006)->setValue(42);
        Control<QLabel>(d, 8009)->setText("3");
    });
    check(8004, [&](QWidget* d, const DialogUnits& units) {
        oneLine(Control<QPushButton>(d, 1), m.Text(8011), 8004);
        EXPECT_TRUE(Control<QPushButton>(d, 1)->isDefault());
        // The message stays within its own box (30 units), which ends above the OK button.
        // 8060 and 8061 are left out: they carry a folder path (%2) of any length, which no
        // fixed number of lines holds.
        for (int id :
             {8015, 8016, 8017, 8018, 8019, 8021, 8022, 8023, 8024, 8026, 8032, 8046, 8047, 8048})
            wrapped(Control<QLabel>(d, 8007), m.Text(id), 30, units, 8004);
        Control<QLabel>(d, 8007)->setText(m.Text(8019));
    });
    check(8100, [&](QWidget* d, const DialogUnits&) {
        for (int id = 8101; id <= 8109; ++id)
            oneLine(Control<QLabel>(d, id), m.Text(id), 8100);
        oneLine(Control<QPushButton>(d, 1), m.Text(8011), 8100);
        oneLine(Control<QPushButton>(d, 2), m.Text(8010), 8100);
        // Every choice's words in a list, less the list's arrow.
        QComboBox* list = Control<QComboBox>(d, 8131);
        ASSERT_NE(list, nullptr);
        for (int id = 8110; id <= 8125; ++id) {
            if (id == 8124)
                continue; // the error message, shown in the error dialog
            const QString text = m.Text(id).replace("%1", "42");
            EXPECT_LE(QFontMetrics(list->font()).horizontalAdvance(text), list->width() - 30)
                << code << " 8100 " << id << ": " << text.toStdString();
        }
        // Text recognition's two states in its own list.
        QComboBox* ocr = Control<QComboBox>(d, 8137);
        ASSERT_NE(ocr, nullptr);
        for (int id : {8140, 8141})
            EXPECT_LE(QFontMetrics(ocr->font()).horizontalAdvance(m.Text(id)), ocr->width() - 30)
                << code << " 8100 " << id << ": " << m.Text(id).toStdString();
    });
    check(10449, [&](QWidget* d, const DialogUnits& units) {
        wrapped(Control<QLabel>(d, 10448), m.Text(8029), 34, units, 10449);
        oneLine(Control<QPushButton>(d, 2), m.Text(8010), 10449);
        ASSERT_NE(Control<QPushButton>(d, 1), nullptr);
        EXPECT_TRUE(Control<QPushButton>(d, 1)->isHidden());
    });
}

// A user's click at the centre of each dialog's button goes to the window, and the window
// gives it to whatever control lies there: the button must be the one on top, not a text laid
// over it. The error dialog carries its longest message.
TEST_P(EveryModuleInQt, AClickAtTheButtonsCentreReachesIt) {
    App();
    const std::string code = GetParam();
    const Module m = Load(code);
    ASSERT_TRUE(m.module && m.string && m.dialog) << code;
    QString longest;
    for (int id :
         {8015, 8016, 8017, 8018, 8019, 8021, 8022, 8023, 8024, 8026, 8032, 8046, 8047, 8048})
        if (m.Text(id).size() > longest.size())
            longest = m.Text(id);
    const struct {
        int dialog;
        int button;
    } cases[] = {{8000, 1}, {8000, 2}, {8002, 2}, {8004, 1}, {10449, 2}};
    for (const auto& c : cases) {
        DialogUnits units;
        std::string error;
        const auto dialog = Build(m.dialog(c.dialog), &units, &error);
        ASSERT_TRUE(dialog) << error;
        if (auto* text = Control<QLabel>(dialog.get(), 8007))
            text->setText(longest);
        if (auto* text = Control<QLabel>(dialog.get(), 10448))
            text->setText(m.Text(8029));
        auto* button = Control<QPushButton>(dialog.get(), c.button);
        ASSERT_NE(button, nullptr) << code << " " << c.dialog;
        dialog->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
        QSignalSpy clicked(button, &QPushButton::clicked);
        const QPoint centre = button->mapTo(dialog.get(), button->rect().center());
        QTest::mouseClick(dialog->windowHandle(), Qt::LeftButton, Qt::NoModifier, centre);
        EXPECT_EQ(clicked.count(), 1)
            << code << " " << c.dialog << ": the click at the centre of button " << c.button
            << " went to "
            << (dialog->childAt(centre) ? dialog->childAt(centre)->objectName().toStdString()
                                        : std::string("the dialog"));
    }
}

// The page number is drawn beside its label, at the end of its field that faces the label (the
// left end left to right, the right end in a mirrored dialog), whatever the direction of the
// digits: the ink of both, found in the dialog as drawn.
TEST_P(EveryModuleInQt, ThePageNumberStandsBesideItsLabel) {
    App();
    const std::string code = GetParam();
    const Module m = Load(code);
    ASSERT_TRUE(m.module && m.string && m.dialog) << code;
    DialogUnits units;
    std::string error;
    const auto dialog = Build(m.dialog(8002), &units, &error);
    ASSERT_TRUE(dialog) << error;
    auto* label = Control<QLabel>(dialog.get(), 8010);
    auto* number = Control<QLabel>(dialog.get(), 8009);
    ASSERT_TRUE(label && number) << code;
    label->setText(m.Text(8030));
    number->setText(QStringLiteral("3"));
    const QImage image = dialog->grab().toImage();
    // The columns of `w` that hold dark pixels: the first and the last, in dialog pixels.
    auto ink = [&](QWidget* w) {
        const QRect r = QRect(w->mapTo(dialog.get(), QPoint(0, 0)), w->size()) &
                        image.rect().adjusted(0, 0, -1, -1);
        int first = -1, last = -1;
        for (int x = r.left(); x <= r.right(); ++x)
            for (int y = r.top(); y <= r.bottom(); ++y)
                if (qGray(image.pixel(x, y)) < 100) {
                    if (first < 0)
                        first = x;
                    last = x;
                    break;
                }
        return std::pair{first, last};
    };
    const auto [labelFirst, labelLast] = ink(label);
    const auto [numberFirst, numberLast] = ink(number);
    ASSERT_GE(labelFirst, 0) << code << ": no label drawn";
    ASSERT_GE(numberFirst, 0) << code << ": no number drawn";
    const bool rtl = dialog->layoutDirection() == Qt::RightToLeft;
    EXPECT_EQ(rtl, code == "ar" || code == "he") << code;
    // Between the label's text and the number: at most the gap between their fields, the
    // label's own room left over, and a digit's side bearing.
    const int fieldGap = rtl ? label->x() - (number->x() + number->width())
                             : number->x() - (label->x() + label->width());
    const int labelRoom = label->width() - (labelLast - labelFirst + 1);
    const int gap = rtl ? labelFirst - numberLast : numberFirst - labelLast;
    EXPECT_GT(gap, 0) << code << ": the number and its label overlap or swapped sides";
    EXPECT_LE(gap, fieldGap + labelRoom + units.baseX)
        << code << ": the number stands " << gap << " pixels away from its label";
    // The number at the end of its field that faces the label.
    const int fromEnd =
        rtl ? number->x() + number->width() - 1 - numberLast : numberFirst - number->x();
    EXPECT_LE(fromEnd, units.baseX)
        << code << ": the number is " << fromEnd << " pixels from its field's end beside the label";
}

INSTANTIATE_TEST_SUITE_P(ResourceModules, EveryModuleInQt, ::testing::ValuesIn(kCodes),
                         [](const ::testing::TestParamInfo<std::string>& param) {
                             return param.param;
                         });

} // namespace
} // namespace ostrada
