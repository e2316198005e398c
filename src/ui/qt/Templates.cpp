#include "Templates.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDomDocument>
#include <QFontMetrics>
#include <QLabel>
#include <QUiLoader>

#include "QtHost.h"
#include "SkinButton.h"

namespace ostrada::ui::qt {

namespace {

// The windows' own classes for QUiLoader.
class Loader final : public QUiLoader {
public:
    using QUiLoader::QUiLoader;
    QWidget* createWidget(const QString& className, QWidget* parent, const QString& name) override {
        QWidget* w = nullptr;
        if (className == QLatin1String("CxSkinButton"))
            w = new CxSkinButton(parent);
        else if (className == QLatin1String("CStaticTrans"))
            w = new CStaticTrans(parent);
        else
            return QUiLoader::createWidget(className, parent, name);
        w->setObjectName(name);
        return w;
    }
};

int MulDiv(int a, int b, int c) {
    const long long p = static_cast<long long>(a) * b;
    return static_cast<int>((p >= 0 ? p + c / 2 : p - c / 2) / c);
}

QFont ParseFont(const QString& spec) {
    const QStringList parts = spec.split(QLatin1Char(','));
    QFont font(parts.value(0).trimmed());
    bool ok = false;
    const double points = parts.value(1).trimmed().toDouble(&ok);
    font.setPointSizeF(ok && points > 0 ? points : 9);
    return font;
}

// Removes the top-level widget's string property "font" from the document and gives it.
QString TakeFontProperty(QDomDocument& doc) {
    QDomElement top = doc.documentElement().firstChildElement(QStringLiteral("widget"));
    for (QDomElement p = top.firstChildElement(QStringLiteral("property")); !p.isNull();
         p = p.nextSiblingElement(QStringLiteral("property"))) {
        if (p.attribute(QStringLiteral("name")) != QLatin1String("font"))
            continue;
        const QDomElement str = p.firstChildElement(QStringLiteral("string"));
        if (str.isNull())
            continue; // a Designer <font> element: left for the loader
        const QString value = str.text();
        top.removeChild(p);
        return value;
    }
    return {};
}

QRect ToPixels(const QRect& du, const DialogUnits& units) {
    return QRect(units.X(du.x()), units.Y(du.y()), units.X(du.width()), units.Y(du.height()));
}

bool Build(QDialog* dialog, const QString& xml) {
    QDomDocument doc;
    if (xml.isEmpty() || !doc.setContent(xml))
        return false;
    QString fontSpec = TakeFontProperty(doc);
    if (fontSpec.isEmpty())
        fontSpec = QString::fromLatin1(kDefaultDialogFont);
    QByteArray bytes = doc.toByteArray();
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    // Only the standard and our own classes: no Designer plugin is loaded (one of them would
    // pull in Qt Quick, a large part of the time to the first window). The loader looks for
    // plugins as it is made, under the application's library paths.
    const QStringList libraryPaths = QCoreApplication::libraryPaths();
    QCoreApplication::setLibraryPaths({});
    Loader loader;
    QCoreApplication::setLibraryPaths(libraryPaths);
    loader.clearPluginPaths();
    std::unique_ptr<QWidget> form(loader.load(&buffer, nullptr));
    if (!form)
        return false;

    const QFont font = ParseFont(fontSpec);
    const DialogUnits units = DialogUnitsFor(font);
    dialog->setFont(font);
    dialog->setWindowTitle(form->windowTitle());
    dialog->setObjectName(form->objectName());
    const QRect size = form->geometry();
    // The controls move over to the dialog; the loader's top-level widget goes away.
    const QList<QWidget*> children = form->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    for (QWidget* child : children) {
        const QRect du = child->geometry();
        child->setParent(dialog);
        child->setGeometry(ToPixels(du, units));
        for (QWidget* inner : child->findChildren<QWidget*>())
            inner->setGeometry(ToPixels(inner->geometry(), units));
    }
    for (QWidget* w : dialog->findChildren<QWidget*>()) {
        const QVariant bitmap = w->property("bitmap");
        auto* label = qobject_cast<QLabel*>(w);
        if (label && bitmap.isValid()) {
            label->setPixmap(ResBitmap(bitmap.toInt()));
            label->setScaledContents(true);
        }
    }
    dialog->setFixedSize(units.X(size.width()), units.Y(size.height()));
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
        return Build(dialog, xml);
    if (IUiHost* host = Host()) {
        const QString fromModule = QString::fromStdString(host->DialogTemplate(id));
        if (!fromModule.isEmpty()) {
            if (Build(dialog, fromModule))
                return true;
            Trace("dialog template " + std::to_string(id) + " cannot be read; built-in used");
        }
    }
    return Build(dialog, BuiltInTemplate(id));
}

} // namespace ostrada::ui::qt
