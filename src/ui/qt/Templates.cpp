#include "Templates.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMetaProperty>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QXmlStreamReader>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "QtHost.h"
#include "SkinButton.h"

namespace ostrada::ui::qt {

namespace {

// --- the template as read ---

// One <property>: its name and its value element (<string>, <bool>, <number>, <enum>, <set>,
// <rect> or another, kept by name only).
struct Property {
    QString name;
    QString type;
    QString text; // the value element's text (not for <rect>)
    QRect rect;   // <rect>: x, y, width, height
    bool valid = true;
};

struct WidgetNode {
    QString cls;
    QString name;
    std::vector<Property> properties;
    std::vector<WidgetNode> children;
    std::vector<QString> skipped; // elements inside <widget> that are not read (<layout>, ...)
};

struct Form {
    WidgetNode top;
    std::map<QString, QString> extends; // <customwidgets>: class -> the class it extends
};

// Traces each thing the reader leaves out once per template.
class Notes {
public:
    explicit Notes(int id) : id_(id) {}
    void Note(const QString& what) {
        if (seen_.insert(what).second)
            Trace("dialog template " + std::to_string(id_) + ": " + what.toStdString());
    }

private:
    int id_;
    std::set<QString> seen_;
};

// Reads the whole document before any widget is made: malformed XML is refused as a whole.
class Reader {
public:
    explicit Reader(const QString& xml) : xml_(xml) {}

    // The form, or nothing with *error set.
    std::optional<Form> Read(QString* error) {
        Form form;
        bool haveTop = false;
        if (xml_.readNextStartElement()) {
            if (xml_.name() != QLatin1String("ui")) {
                *error = QStringLiteral("the document is no <ui>");
                return std::nullopt;
            }
            while (xml_.readNextStartElement()) {
                if (xml_.name() == QLatin1String("widget") && !haveTop) {
                    ReadWidget(form.top);
                    haveTop = true;
                } else if (xml_.name() == QLatin1String("customwidgets")) {
                    ReadCustomWidgets(form);
                } else {
                    // <class>, <resources>, <connections> and the like: nothing to build.
                    xml_.skipCurrentElement();
                }
            }
        }
        while (!xml_.atEnd() && !xml_.hasError())
            xml_.readNext();
        if (xml_.hasError()) {
            *error = QStringLiteral("%1 (line %2, column %3)")
                         .arg(xml_.errorString())
                         .arg(xml_.lineNumber())
                         .arg(xml_.columnNumber());
            return std::nullopt;
        }
        if (!haveTop || form.top.cls != QLatin1String("QDialog")) {
            *error = QStringLiteral("no top-level QDialog");
            return std::nullopt;
        }
        return form;
    }

private:
    void ReadWidget(WidgetNode& node, int depth = 0) {
        // Group boxes hold controls, not further groups many levels deep: a template nested
        // deeper than that is refused rather than followed down the stack.
        if (depth > kMaxDepth) {
            xml_.raiseError(QStringLiteral("widgets nested more than %1 deep").arg(kMaxDepth));
            return;
        }
        node.cls = xml_.attributes().value(QLatin1String("class")).toString();
        node.name = xml_.attributes().value(QLatin1String("name")).toString();
        while (xml_.readNextStartElement()) {
            if (xml_.name() == QLatin1String("property")) {
                node.properties.push_back(ReadProperty());
            } else if (xml_.name() == QLatin1String("widget")) {
                node.children.emplace_back();
                ReadWidget(node.children.back(), depth + 1);
            } else {
                node.skipped.push_back(xml_.name().toString());
                xml_.skipCurrentElement();
            }
        }
    }

    Property ReadProperty() {
        Property p;
        p.name = xml_.attributes().value(QLatin1String("name")).toString();
        bool haveValue = false;
        while (xml_.readNextStartElement()) {
            if (haveValue) {
                xml_.skipCurrentElement();
                continue;
            }
            haveValue = true;
            p.type = xml_.name().toString();
            if (p.type == QLatin1String("rect"))
                p.rect = ReadRect(&p.valid);
            else if (IsTextType(p.type))
                p.text = xml_.readElementText(); // <string notr=... extracomment=...>: the text
            else
                xml_.skipCurrentElement(); // <font>, <color>, <pixmap>, ...: kept by name
        }
        return p;
    }

    static bool IsTextType(const QString& type) {
        for (const char* t : {"string", "bool", "number", "enum", "set"})
            if (type == QLatin1String(t))
                return true;
        return false;
    }

    // A rectangle in dialog units. The platform keeps each of them in 16 bits: a value outside
    // that range (or a negative size) makes the rectangle invalid, so nothing computed from it
    // can overflow.
    QRect ReadRect(bool* valid) {
        int x = 0, y = 0, w = 0, h = 0;
        while (xml_.readNextStartElement()) {
            const QString field = xml_.name().toString();
            bool ok = false;
            const int value = xml_.readElementText().trimmed().toInt(&ok);
            const bool size = field == QLatin1String("width") || field == QLatin1String("height");
            if (!ok || value > kMaxDialogUnits || value < (size ? 0 : -kMaxDialogUnits)) {
                *valid = false;
                continue;
            }
            if (field == QLatin1String("x"))
                x = value;
            else if (field == QLatin1String("y"))
                y = value;
            else if (field == QLatin1String("width"))
                w = value;
            else if (field == QLatin1String("height"))
                h = value;
            else
                *valid = false;
        }
        return *valid ? QRect(x, y, w, h) : QRect();
    }

    void ReadCustomWidgets(Form& form) {
        while (xml_.readNextStartElement()) {
            if (xml_.name() != QLatin1String("customwidget")) {
                xml_.skipCurrentElement();
                continue;
            }
            QString cls, base;
            while (xml_.readNextStartElement()) {
                if (xml_.name() == QLatin1String("class"))
                    cls = xml_.readElementText().trimmed();
                else if (xml_.name() == QLatin1String("extends"))
                    base = xml_.readElementText().trimmed();
                else
                    xml_.skipCurrentElement(); // <header>, <container>, ...
            }
            if (!cls.isEmpty() && !base.isEmpty())
                form.extends[cls] = base;
        }
    }

    static constexpr int kMaxDepth = 16;
    static constexpr int kMaxDialogUnits = 32767;
    QXmlStreamReader xml_;
};

// --- the widgets ---

template <typename W> QWidget* Make(QWidget* parent) {
    return new W(parent);
}

struct ClassEntry {
    const char* name;
    QWidget* (*make)(QWidget* parent);
};

constexpr ClassEntry kClasses[] = {
    {"QLabel", Make<QLabel>},
    {"QPushButton", Make<QPushButton>},
    {"QLineEdit", Make<QLineEdit>},
    {"QCheckBox", Make<QCheckBox>},
    {"QRadioButton", Make<QRadioButton>},
    {"QProgressBar", Make<QProgressBar>},
    {"QComboBox", Make<QComboBox>},
    {"QGroupBox", Make<QGroupBox>},
    {"CxSkinButton", Make<CxSkinButton>},
    {"CStaticTrans", Make<CStaticTrans>},
};

const ClassEntry* FindClass(const QString& name) {
    for (const ClassEntry& entry : kClasses)
        if (name == QLatin1String(entry.name))
            return &entry;
    return nullptr;
}

// The properties a control's template may set through the class's own Qt property of that name
// (besides geometry and bitmap). `title` is a group box's text.
constexpr const char* kControlProperties[] = {"text",      "title",    "wordWrap", "default",
                                              "visible",   "maximum",  "value",    "textVisible",
                                              "alignment", "maxLength"};

bool IsControlProperty(const QString& name) {
    for (const char* known : kControlProperties)
        if (name == QLatin1String(known))
            return true;
    return false;
}

// Pixels are kept within this range: far beyond any screen, far from int's limits.
constexpr long long kMaxPixels = 1 << 24;

int ClampPixels(long long v) {
    return static_cast<int>(std::clamp(v, -kMaxPixels, kMaxPixels));
}

int MulDiv(int a, int b, int c) {
    const long long p = static_cast<long long>(a) * b;
    return ClampPixels((p >= 0 ? p + c / 2 : p - c / 2) / c);
}

QFont ParseFont(const QString& spec) {
    const QStringList parts = spec.split(QLatin1Char(','));
    QFont font(parts.value(0).trimmed());
    bool ok = false;
    const double points = parts.value(1).trimmed().toDouble(&ok);
    font.setPointSizeF(ok && points > 0 && points <= 200 ? points : 9);
    return font;
}

QRect ToPixels(const QRect& du, const DialogUnits& units) {
    return QRect(units.X(du.x()), units.Y(du.y()), units.X(du.width()), units.Y(du.height()));
}

// Writes `p` through the Qt property of that name on `w`; false when the class has no such
// writable property or the value does not fit its type.
bool WriteProperty(QWidget* w, const Property& p) {
    const QMetaObject* meta = w->metaObject();
    const int index = meta->indexOfProperty(p.name.toLatin1().constData());
    if (index < 0)
        return false;
    const QMetaProperty property = meta->property(index);
    if (!property.isWritable())
        return false;
    const int type = property.metaType().id();
    bool ok = false;
    QVariant value;
    if (p.type == QLatin1String("string")) {
        ok = type == QMetaType::QString;
        value = p.text;
    } else if (p.type == QLatin1String("bool")) {
        ok = type == QMetaType::Bool &&
             (p.text == QLatin1String("true") || p.text == QLatin1String("false"));
        value = p.text == QLatin1String("true");
    } else if (p.type == QLatin1String("number")) {
        value = p.text.trimmed().toInt(&ok);
        ok = ok && type == QMetaType::Int;
    } else if (p.type == QLatin1String("enum") || p.type == QLatin1String("set")) {
        if (property.isEnumType()) {
            const QMetaEnum enumerator = property.enumerator();
            const QByteArray keys = p.text.toLatin1();
            const int bits = enumerator.isFlag() ? enumerator.keysToValue(keys.constData(), &ok)
                                                 : enumerator.keyToValue(keys.constData(), &ok);
            if (property.metaType().sizeOf() == sizeof bits)
                value = QVariant(property.metaType(), &bits);
            else
                value = bits;
        }
    }
    return ok && property.write(w, value);
}

// A right-to-left dialog is laid out as the mirror image of its template, the way the platform
// mirrors such a window: each control's rectangle flipped within its parent (a group's controls
// within the group), and a label's text drawn from the other end. Qt would align a label by the
// direction of its own text, so a number or a Latin name in a right-to-left dialog would stay at
// the left end of its field, away from the label it belongs to: the mirrored alignment is set
// absolutely.
void Mirror(QWidget* parent) {
    for (QWidget* w : parent->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        QRect r = w->geometry();
        r.moveLeft(ClampPixels(static_cast<long long>(parent->width()) - r.x() - r.width()));
        w->setGeometry(r);
        if (auto* label = qobject_cast<QLabel*>(w)) {
            const Qt::Alignment align = label->alignment();
            const Qt::Alignment across = align & Qt::AlignHorizontal_Mask;
            if (!(across & Qt::AlignAbsolute) && (across & (Qt::AlignLeft | Qt::AlignRight))) {
                const Qt::Alignment mirrored =
                    (across & Qt::AlignRight) ? Qt::AlignLeft : Qt::AlignRight;
                label->setAlignment((align & ~Qt::AlignHorizontal_Mask) | mirrored |
                                    Qt::AlignAbsolute);
            }
        }
        if (qobject_cast<QGroupBox*>(w))
            Mirror(w);
    }
}

class Builder {
public:
    Builder(const Form& form, const DialogUnits& units, Notes& notes)
        : form_(form), units_(units), notes_(notes) {}

    void Children(QWidget* parent, const WidgetNode& node) {
        for (const QString& element : node.skipped)
            notes_.Note(QStringLiteral("<%1> in a widget left out").arg(element));
        for (const WidgetNode& child : node.children) {
            QWidget* w = Make(child.cls, parent);
            if (!w)
                continue;
            w->setObjectName(child.name);
            Apply(w, child);
            Children(w, child);
        }
    }

private:
    // The widget of class `cls`; a custom class the template declares is made as the class it
    // extends. Null when neither is known.
    QWidget* Make(const QString& cls, QWidget* parent) {
        QString name = cls;
        for (int depth = 0; depth < 8; ++depth) {
            if (const ClassEntry* entry = FindClass(name)) {
                if (name != cls)
                    notes_.Note(QStringLiteral("class %1 made as %2").arg(cls, name));
                return entry->make(parent);
            }
            const auto base = form_.extends.find(name);
            if (base == form_.extends.end())
                break;
            name = base->second;
        }
        notes_.Note(QStringLiteral("class %1 unknown, left out").arg(cls));
        return nullptr;
    }

    void Apply(QWidget* w, const WidgetNode& node) {
        for (const Property& p : node.properties) {
            bool done = false;
            if (p.name == QLatin1String("geometry")) {
                done = p.type == QLatin1String("rect") && p.valid;
                if (done)
                    w->setGeometry(ToPixels(p.rect, units_));
            } else if (p.name == QLatin1String("bitmap")) {
                // A picture control: the resource module's bitmap stretched over the label.
                auto* label = qobject_cast<QLabel*>(w);
                bool ok = false;
                const int id = p.text.trimmed().toInt(&ok);
                done = label && ok && p.type == QLatin1String("number");
                if (done) {
                    label->setPixmap(ResBitmap(id));
                    label->setScaledContents(true);
                }
            } else if (IsControlProperty(p.name)) {
                done = WriteProperty(w, p);
            }
            if (!done)
                notes_.Note(QStringLiteral("property %1 <%2> of %3 left out")
                                .arg(p.name, p.type, node.cls));
        }
    }

    const Form& form_;
    const DialogUnits& units_;
    Notes& notes_;
};

bool Build(QDialog* dialog, int id, const QString& xml) {
    Notes notes(id);
    if (xml.isEmpty())
        return false;
    QString error;
    const std::optional<Form> form = Reader(xml).Read(&error);
    if (!form) {
        notes.Note(error);
        return false;
    }
    const WidgetNode& top = form->top;

    QString fontSpec, title;
    std::optional<QRect> size;
    bool rightToLeft = false;
    for (const Property& p : top.properties) {
        if (p.name == QLatin1String("geometry") && p.type == QLatin1String("rect") && p.valid)
            size = p.rect;
        else if (p.name == QLatin1String("windowTitle") && p.type == QLatin1String("string"))
            title = p.text;
        else if (p.name == QLatin1String("font") && p.type == QLatin1String("string"))
            fontSpec = p.text;
        else if (p.name == QLatin1String("layoutDirection") && p.type == QLatin1String("enum") &&
                 (p.text == QLatin1String("Qt::RightToLeft") ||
                  p.text == QLatin1String("Qt::LeftToRight")))
            rightToLeft = p.text == QLatin1String("Qt::RightToLeft");
        else
            notes.Note(
                QStringLiteral("property %1 <%2> of the dialog left out").arg(p.name, p.type));
    }
    if (fontSpec.isEmpty())
        fontSpec = QString::fromLatin1(kDefaultDialogFont);

    const QFont font = ParseFont(fontSpec);
    const DialogUnits units = DialogUnitsFor(font);
    dialog->setFont(font);
    dialog->setWindowTitle(title);
    dialog->setObjectName(top.name);
    Builder(*form, units, notes).Children(dialog, top);
    if (size)
        dialog->setFixedSize(units.X(size->width()), units.Y(size->height()));
    else
        notes.Note(QStringLiteral("no dialog size"));
    if (rightToLeft) {
        dialog->setLayoutDirection(Qt::RightToLeft);
        if (size)
            Mirror(dialog);
    }
    return true;
}

} // namespace

int DialogUnits::X(int du) const {
    return MulDiv(du, baseX, 4);
}

int DialogUnits::Y(int du) const {
    return MulDiv(du, baseY, 8);
}

DialogUnits DialogUnitsFor(const QFont& font) {
    const QFontMetrics metrics(font);
    const QString letters = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    DialogUnits units;
    units.baseX = (metrics.horizontalAdvance(letters) / 26 + 1) / 2;
    units.baseY = metrics.height();
    return units;
}

bool BuildDialog(QDialog* dialog, int id, const QString& xml) {
    if (!xml.isEmpty())
        return Build(dialog, id, xml);
    if (IUiHost* host = Host()) {
        const QString fromModule = QString::fromStdString(host->DialogTemplate(id));
        if (!fromModule.isEmpty()) {
            if (Build(dialog, id, fromModule))
                return true;
            Trace("dialog template " + std::to_string(id) + " cannot be read; built-in used");
        }
    }
    return Build(dialog, id, BuiltInTemplate(id));
}

} // namespace ostrada::ui::qt
