// One layout per dialog template: controls, numbers, positions and sizes in dialog units, and
// which string of the language fills each text. Every language's template is written from these.
#pragma once

#include <vector>

namespace kvrcgen {

enum class Kind {
    Label,       // static text (QLabel)
    PushButton,  // QPushButton
    Edit,        // QLineEdit
    CheckBox,    // QCheckBox
    ProgressBar, // QProgressBar, range 0..100
    SkinButton,  // CxSkinButton (a QPushButton with bitmap faces)
    StaticTrans, // CStaticTrans (a QLabel drawn without background)
    ComboBox,    // QComboBox, its items filled by the program
};

enum Flag : unsigned {
    kDefault = 1u << 0,  // the dialog's default push button
    kHidden = 1u << 1,   // not shown at start
    kWordWrap = 1u << 2, // text on several lines, from the top left
    kMax200 = 1u << 3,   // at most 200 characters
};

struct Rect {
    int x, y, w, h;
};

struct Control {
    Kind kind;
    int id;           // control number; the object name is "c<id>"
    Rect rect;        // dialog units
    int textId;       // string that fills the text; 0: none
    const char* text; // fixed text when textId is 0 (may be null)
    unsigned flags;
};

struct DialogLayout {
    int id;    // template number; the top-level object name is "dlg<id>"
    int width; // client size in dialog units
    int height;
    int captionId; // string used as the caption; 0: the language's caption.<id> entry
    std::vector<Control> controls;
};

// Settings 8000, progress 8002, hidden parent 8003, error 8004, scanner buttons 8100, manual
// duplex prompt 10449.
const std::vector<DialogLayout>& Layouts();

} // namespace kvrcgen
