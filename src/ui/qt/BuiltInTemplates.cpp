// The templates the agent holds itself, used when the resource module has none: dialog units,
// the format of Templates.h. The texts are placeholders that the dialogs replace at run time.
#include <QString>

#include "Templates.h"

namespace ostrada::ui::qt {

namespace {

// One control of a dialog, filled by position in the lists below, so the order of these fields
// must not change. Its position and size are in the dialog's own units, relative to the dialog's
// corner.
struct Ctl {
    const char* cls;
    // The letter c followed by the control id: SetControlText in QtDialogs.cpp builds the same
    // string to find the control, so id 8005 must be written "c8005".
    const char* name;
    int x, y, w, h;
    // Null writes no text property at all, while "" writes an empty one.
    const char* text;
    const char* extra; // more <property> elements
};

// The texts go inside XML elements, so an & or < in them would otherwise break the markup.
QString Escape(const char* text) {
    return QString::fromUtf8(text).toHtmlEscaped();
}

// Builds the whole .ui document as one string: the dialog's own properties, then its controls in
// list order as direct children, then the custom classes.
QString Ui(int id, const char* caption, int w, int h, std::initializer_list<Ctl> controls) {
    // Each arg() fills the lowest marker left, and %1 stands twice, so one id fills both the class
    // and the name. Caption and font go in together, so that a % in the caption is not taken for
    // the font's marker.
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
        // Class and name take %1 and %2 first; the four numbers must then follow in the order x,
        // y, width, height.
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
        // Inserted as it stands, without escaping, so it must already be well-formed XML.
        if (c.extra)
            xml += QString::fromLatin1(c.extra);
        xml += QStringLiteral("</widget>");
    }
    // The first closing tag ends the dialog's widget, opened in the first string. Both custom
    // classes are declared in every template, whether or not it uses them.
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

// Dialog ids and control ids are separate: 8002 is the progress dialog here, but also the Browse
// button inside dialog 8000.
QString BuiltInTemplate(int id) {
    switch (id) {
    case 8000: // settings
        // The Buttons control, c8005, is hidden by SettingsWindow when the logic offers no buttons
        // logic.
        return Ui(8000, "", 262, 92,
                  {{"QLabel", "c8000", 7, 7, 248, 9, "Save scanned files in:", nullptr},
                   {"QLineEdit", "c8001", 7, 18, 190, 14, nullptr, nullptr},
                   {"QPushButton", "c8002", 201, 18, 54, 14, "Browse...", nullptr},
                   {"QCheckBox", "c8004", 7, 38, 248, 10, "Open the saved file", nullptr},
                   {"QCheckBox", "c8008", 7, 52, 248, 10, "Open the folder", nullptr},
                   {"QPushButton", "c8005", 7, 71, 60, 14, "Buttons...", nullptr},
                   {"QPushButton", "c1", 89, 71, 52, 14, "OK", kDefault},
                   {"QPushButton", "c2", 145, 71, 52, 14, "Cancel", nullptr},
                   {"QPushButton", "c57670", 201, 71, 54, 14, "Help", nullptr}});
    case 8100: // scanner buttons: the list, a field a row, text recognition, OK and Cancel
        // The field lists must keep consecutive ids in field order, because ButtonsWindow fetches
        // field f as 8131 + f: field 2, the paper, is c8133. The button list c8130 and the text
        // recognition controls c8137 and c8138 are fetched by their own ids.
        return Ui(8100, "Scanner Buttons", 262, 202,
                  {{"QLabel", "c8101", 7, 9, 68, 8, "Button:", nullptr},
                   {"QComboBox", "c8130", 78, 7, 177, 14, nullptr, nullptr},
                   {"QLabel", "c8102", 7, 31, 68, 8, "Resolution:", nullptr},
                   {"QComboBox", "c8131", 78, 29, 177, 14, nullptr, nullptr},
                   {"QLabel", "c8103", 7, 49, 68, 8, "Colour:", nullptr},
                   {"QComboBox", "c8132", 78, 47, 177, 14, nullptr, nullptr},
                   {"QLabel", "c8104", 7, 67, 68, 8, "Paper:", nullptr},
                   {"QComboBox", "c8133", 78, 65, 177, 14, nullptr, nullptr},
                   {"QLabel", "c8105", 7, 85, 68, 8, "Format:", nullptr},
                   {"QComboBox", "c8134", 78, 83, 177, 14, nullptr, nullptr},
                   {"QLabel", "c8106", 7, 103, 68, 8, "Source:", nullptr},
                   {"QComboBox", "c8135", 78, 101, 177, 14, nullptr, nullptr},
                   {"QLabel", "c8107", 7, 121, 68, 8, "Pages:", nullptr},
                   {"QComboBox", "c8136", 78, 119, 177, 14, nullptr, nullptr},
                   {"QLabel", "c8108", 7, 139, 68, 8, "Text (OCR):", nullptr},
                   {"QComboBox", "c8137", 78, 137, 177, 14, nullptr, nullptr},
                   {"QLabel", "c8109", 7, 157, 68, 8, "Languages:", nullptr},
                   {"QLineEdit", "c8138", 78, 155, 177, 14, nullptr, nullptr},
                   {"QPushButton", "c1", 136, 181, 57, 14, "OK", kDefault},
                   {"QPushButton", "c2", 198, 181, 57, 14, "Cancel", nullptr}});
    case 8002: // progress
        // The label c8010 and the number c8009 are separate controls, so the page number can
        // change without touching the label.
        return Ui(8002, "", 184, 63,
                  {{"QLabel", "c8005", 7, 7, 170, 9, "Scanning", nullptr},
                   {"QProgressBar", "c8006", 7, 22, 170, 14, nullptr, kBarRange},
                   {"QLabel", "c8010", 7, 45, 36, 9, "Page", nullptr},
                   {"QLabel", "c8009", 45, 45, 40, 9, "0", nullptr},
                   {"QPushButton", "c2", 97, 43, 80, 14, "Cancel", nullptr}});
    case 8004: // error
        // ErrorDialog asks for these two controls by class as well as by id, so the class names
        // must match its types.
        return Ui(8004, "Error", 185, 75,
                  {{"CxSkinButton", "c1", 65, 46, 50, 14, "OK", kDefault},
                   {"CStaticTrans", "c8007", 53, 14, 126, 30, "", kWrap}});
    case 10449: // manual duplex prompt
        // Only Cancel is offered: OK starts hidden, and PromptDialog hides it once more after
        // building.
        return Ui(10449, "Manual duplex scan", 208, 95,
                  {{"CxSkinButton", "c1", 0, 79, 50, 14, "OK", kHidden},
                   {"CxSkinButton", "c2", 74, 75, 54, 14, "Cancel", nullptr},
                   {"CStaticTrans", "c10448", 24, 20, 160, 34, "", kWrap}});
    default:
        // An unknown id gives a null string, which a caller can tell from a template with
        // isEmpty().
        return {};
    }
}

} // namespace ostrada::ui::qt
