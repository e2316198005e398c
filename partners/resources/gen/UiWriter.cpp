/*
 * Builds the .ui XML of one dialog as text, by joining a language-neutral layout with one
 * language's strings. WriteUi emits the dialog's own properties first, then the controls in layout
 * order, and last a declaration for each custom widget class it met on the way. A text that is
 * lacking does not stop the writing: it stays empty and the first such number goes to *missing,
 * which the caller has to check before using the result.
 */
#include "UiWriter.h"

#include <set>
#include <sstream>

namespace kvrcgen {
namespace {

const char* ClassName(Kind kind) {
    switch (kind) {
    case Kind::Label:
        return "QLabel";
    case Kind::PushButton:
        return "QPushButton";
    case Kind::Edit:
        return "QLineEdit";
    case Kind::CheckBox:
        return "QCheckBox";
    case Kind::ProgressBar:
        return "QProgressBar";
    case Kind::SkinButton:
        return "CxSkinButton";
    case Kind::StaticTrans:
        return "CStaticTrans";
    case Kind::ComboBox:
        return "QComboBox";
    }
    return "QWidget";
}

void Geometry(std::ostringstream& o, const std::string& indent, const Rect& r) {
    o << indent << "<property name=\"geometry\">\n"
      << indent << " <rect>\n"
      << indent << "  <x>" << r.x << "</x>\n"
      << indent << "  <y>" << r.y << "</y>\n"
      << indent << "  <width>" << r.w << "</width>\n"
      << indent << "  <height>" << r.h << "</height>\n"
      << indent << " </rect>\n"
      << indent << "</property>\n";
}

// The value goes into the XML as it is, so callers pass language texts through XmlEscape first.
void Property(std::ostringstream& o, const std::string& indent, const char* name, const char* type,
              const std::string& value, bool dynamic = false) {
    o << indent << "<property name=\"" << name << "\"" << (dynamic ? " stdset=\"0\"" : "") << ">\n"
      << indent << " <" << type << ">" << value << "</" << type << ">\n"
      << indent << "</property>\n";
}

} // namespace

std::string WriteUi(const DialogLayout& layout, const Language& lang, int* missing) {
    *missing = 0;
    auto text = [&](int id) -> std::string {
        const auto it = lang.strings.find(id);
        if (it != lang.strings.end())
            return it->second;
        // Only the first gap is kept. The caption is looked up before the controls, so a missing
        // caption is reported ahead of a missing control text.
        if (*missing == 0)
            *missing = id;
        return {};
    };
    std::string caption;
    // Dialog 8004 names string 8014 as its caption, while 8002 has captionId 0 and takes the
    // table's caption.8002. When that entry is lacking, *missing gets the template number 8002,
    // not a string number.
    if (layout.captionId != 0) {
        caption = text(layout.captionId);
    } else {
        const auto it = lang.captions.find(layout.id);
        if (it != lang.captions.end())
            caption = it->second;
        else if (*missing == 0)
            *missing = layout.id;
    }

    const std::string name = "dlg" + std::to_string(layout.id);
    std::ostringstream o;
    o << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      << "<ui version=\"4.0\">\n"
      << " <class>" << name << "</class>\n"
      << " <widget class=\"QDialog\" name=\"" << name << "\">\n";
    Geometry(o, "  ", {0, 0, layout.width, layout.height});
    Property(o, "  ", "windowTitle", "string", XmlEscape(caption));
    // Written as a plain string such as "family,points" rather than Qt's own font element, so
    // whoever loads the template has to split and apply it.
    Property(o, "  ", "font", "string", XmlEscape(lang.font));
    if (lang.rightToLeft)
        Property(o, "  ", "layoutDirection", "enum", "Qt::RightToLeft");

    // A set, so a class used by several controls is declared once, and the declarations come out
    // in the same order on each run.
    std::set<std::string> custom;
    for (const Control& c : layout.controls) {
        const char* cls = ClassName(c.kind);
        if (c.kind == Kind::SkinButton || c.kind == Kind::StaticTrans)
            custom.insert(cls);
        // The minus sign stays out of the name: 8001 gives "c8001", and -5 would give "s5".
        const std::string objectName =
            c.id >= 0 ? "c" + std::to_string(c.id) : "s" + std::to_string(-c.id);
        o << "  <widget class=\"" << cls << "\" name=\"" << objectName << "\">\n";
        Geometry(o, "   ", c.rect);
        // A language string wins over the fixed text. In dialog 8002, label 8009 has textId 0 and
        // gets its fixed "0"; in 8004, control 8007 has neither and gets an explicit empty text.
        // Edits, combo boxes and the progress bar without a text get no such property.
        if (c.textId != 0)
            Property(o, "   ", "text", "string", XmlEscape(text(c.textId)));
        else if (c.text != nullptr)
            Property(o, "   ", "text", "string", XmlEscape(c.text));
        else if (c.kind == Kind::Label || c.kind == Kind::StaticTrans)
            Property(o, "   ", "text", "string", "");
        if (c.flags & kWordWrap) {
            Property(o, "   ", "alignment", "set", "Qt::AlignLeading|Qt::AlignLeft|Qt::AlignTop");
            Property(o, "   ", "wordWrap", "bool", "true");
        }
        if (c.flags & kDefault)
            Property(o, "   ", "default", "bool", "true");
        if (c.flags & kHidden)
            Property(o, "   ", "visible", "bool", "false");
        if (c.flags & kMax200)
            Property(o, "   ", "maxLength", "number", "200");
        if (c.kind == Kind::ProgressBar) {
            Property(o, "   ", "maximum", "number", "100");
            Property(o, "   ", "value", "number", "0");
            Property(o, "   ", "textVisible", "bool", "false");
        }
        o << "  </widget>\n";
    }
    o << " </widget>\n";
    // Qt's form loading needs the base class of a widget it does not know. Dialog 10449 lists both
    // classes here; dialog 8000 uses neither and gets no section.
    if (!custom.empty()) {
        o << " <customwidgets>\n";
        for (const std::string& cls : custom) {
            o << "  <customwidget>\n"
              << "   <class>" << cls << "</class>\n"
              << "   <extends>" << (cls == "CxSkinButton" ? "QPushButton" : "QLabel")
              << "</extends>\n"
              << "   <header>" << cls << ".h</header>\n"
              << "  </customwidget>\n";
        }
        o << " </customwidgets>\n";
    }
    o << " <resources/>\n <connections/>\n</ui>\n";
    return o.str();
}

} // namespace kvrcgen
