// Dialog templates: Qt Designer .ui XML from the resource module (KvrcDialog), or the built-in
// template of the same number when the module has none or it cannot be read.
//
// The format: the top-level widget is a QDialog named "dlg<ID>" whose windowTitle is the
// caption and whose string property "font" names the dialog font as "<family>,<points>"
// (default kDefaultDialogFont). Controls are named "c<ID>" (decimal; IDOK is c1, IDCANCEL c2),
// controls without an id "s<n>". Every geometry rectangle, the dialog's included, is in dialog
// units and converted the way the platform converts them: x pixels = x * average character
// width / 4, y pixels = y * font height / 8, the average width taken over "A".."Z" and
// "a".."z" (divided by 52, rounded). Classes: QLabel, QPushButton, QLineEdit, QCheckBox,
// QRadioButton, QProgressBar, QComboBox (its items filled by the program), QGroupBox and the custom
// CxSkinButton and CStaticTrans; a QLabel with the int property "bitmap" shows that bitmap
// stretched over itself. Controls inside a QGroupBox are its children, their rectangles relative to
// it. Control properties: geometry, text, title, wordWrap, default, visible, maximum, value,
// textVisible, alignment, maxLength. The top level's enum property layoutDirection Qt::RightToLeft
// (Arabic, Hebrew) makes the dialog right-to-left: its texts start at the right and every control's
// rectangle is mirrored within its parent (x' = parent width - x - width), as the platform mirrors
// such a window. Any other class, property or element is left out and traced once per template; a
// document that is not well-formed or has no top-level QDialog is refused as a whole.
#pragma once

#include <QDialog>
#include <QFont>
#include <QString>

#include <memory>

namespace ostrada::ui::qt {

inline constexpr const char* kDefaultDialogFont = "Sans Serif,9";

// Pixel size of one dialog unit pair for `font`.
struct DialogUnits {
    int baseX = 0; // average character width
    int baseY = 0; // font height
    int X(int du) const;
    int Y(int du) const;
};
DialogUnits DialogUnitsFor(const QFont& font);

// Builds dialog `id` inside `dialog` (its caption, font, size and controls). `xml` is the
// template to use; empty means the resource module's, then the built-in one. False when no
// template could be built (the dialog is then left empty).
bool BuildDialog(QDialog* dialog, int id, const QString& xml = {});

// The built-in template of dialog `id` ("" when there is none).
QString BuiltInTemplate(int id);

// The control `c<id>` of a built dialog, or nullptr.
template <typename W> W* Control(QWidget* dialog, int id) {
    return dialog->findChild<W*>(QStringLiteral("c%1").arg(id));
}

} // namespace ostrada::ui::qt
