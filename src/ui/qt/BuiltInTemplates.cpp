// The templates the agent holds itself, used when the resource module has none: dialog units,
// the format of Templates.h. The texts are placeholders that the dialogs replace at run time.
#include <QString>

#include "Templates.h"

namespace ostrada::ui::qt {

namespace {

struct Ctl {
    const char* cls;
    const char* name;
    int x, y, w, h;
    const char* text;
    const char* extra; // more <property> elements
};

QString Escape(const char* text) {
    return QString::fromUtf8(text).toHtmlEscaped();
}

QString Ui(int id, const char* caption, int w, int h, std::initializer_list<Ctl> controls) {
    QString xml = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ui version=\"4.0\">"
                                 "<class>dlg%1</class><widget class=\"QDialog\" name=\"dlg%1\">"
                                 "<property name=\"geometry\"><rect><x>0</x><y>0</y><width>%2"
                                 "</width><height>%3</height></rect></property>"
                                 "<property name=\"windowTitle\"><string>%4</string></property>"
                                 "<property name=\"font\"><string>%5</string></property>")
                      .arg(id)
                      .arg(w)
                      .arg(h)
                      .arg(Escape(caption), QString::fromLatin1(kDefaultDialogFont));
    for (const Ctl& c : controls) {
        xml += QStringLiteral("<widget class=\"%1\" name=\"%2\"><property name=\"geometry\"><rect>"
                              "<x>%3</x><y>%4</y><width>%5</width><height>%6</height></rect>"
                              "</property>")
                   .arg(QString::fromLatin1(c.cls), QString::fromLatin1(c.name))
                   .arg(c.x)
                   .arg(c.y)
                   .arg(c.w)
                   .arg(c.h);
        if (c.text)
            xml += QStringLiteral("<property name=\"text\"><string>%1</string></property>")
                       .arg(Escape(c.text));
        if (c.extra)
            xml += QString::fromLatin1(c.extra);
        xml += QStringLiteral("</widget>");
    }
    xml += QStringLiteral("</widget><customwidgets>"
                          "<customwidget><class>CxSkinButton</class><extends>QPushButton</extends>"
                          "</customwidget><customwidget><class>CStaticTrans</class>"
                          "<extends>QLabel</extends></customwidget></customwidgets></ui>");
    return xml;
}

constexpr const char* kDefault = "<property name=\"default\"><bool>true</bool></property>";
constexpr const char* kWrap = "<property name=\"wordWrap\"><bool>true</bool></property>";
constexpr const char* kBarRange = "<property name=\"maximum\"><number>100</number></property>"
                                  "<property name=\"value\"><number>0</number></property>"
                                  "<property name=\"textVisible\"><bool>false</bool></property>";
constexpr const char* kHidden = "<property name=\"visible\"><bool>false</bool></property>";

} // namespace

QString BuiltInTemplate(int id) {
    switch (id) {
    case 8000: // settings
        return Ui(8000, "", 262, 92,
                  {{"QLabel", "c8000", 7, 7, 248, 9, "Save scanned files in:", nullptr},
                   {"QLineEdit", "c8001", 7, 18, 190, 14, nullptr, nullptr},
                   {"QPushButton", "c8002", 201, 18, 54, 14, "Browse...", nullptr},
                   {"QCheckBox", "c8004", 7, 38, 248, 10, "Open the saved file", nullptr},
                   {"QCheckBox", "c8008", 7, 52, 248, 10, "Open the folder", nullptr},
                   {"QPushButton", "c1", 89, 71, 52, 14, "OK", kDefault},
                   {"QPushButton", "c2", 145, 71, 52, 14, "Cancel", nullptr},
                   {"QPushButton", "c57670", 201, 71, 54, 14, "Help", nullptr}});
    case 8002: // progress
        return Ui(8002, "", 184, 63,
                  {{"QLabel", "c8005", 7, 7, 170, 9, "Scanning", nullptr},
                   {"QProgressBar", "c8006", 7, 22, 170, 14, nullptr, kBarRange},
                   {"QLabel", "c8010", 7, 45, 36, 9, "Page", nullptr},
                   {"QLabel", "c8009", 45, 45, 40, 9, "0", nullptr},
                   {"QPushButton", "c2", 97, 43, 80, 14, "Cancel", nullptr}});
    case 8004: // error
        return Ui(8004, "Error", 185, 75,
                  {{"CxSkinButton", "c1", 65, 46, 50, 14, "OK", kDefault},
                   {"CStaticTrans", "c8007", 53, 14, 126, 30, "", kWrap}});
    case 10449: // manual duplex prompt
        return Ui(10449, "Manual duplex scan", 208, 95,
                  {{"CxSkinButton", "c1", 0, 79, 50, 14, "OK", kHidden},
                   {"CxSkinButton", "c2", 74, 75, 54, 14, "Cancel", nullptr},
                   {"CStaticTrans", "c10448", 24, 20, 160, 34, "", kWrap}});
    default:
        return {};
    }
}

} // namespace ostrada::ui::qt
