#include "SkinButton.h"

#include <QKeyEvent>
#include <QPainter>

#include "QtHost.h"

namespace ostrada::ui::qt {

CStaticTrans::CStaticTrans(QWidget* parent) : QLabel(parent) {
    // No background of its own: the parent's picture shows behind the text.
    setAutoFillBackground(false);
    setAttribute(Qt::WA_TranslucentBackground);
    setWordWrap(true);
}

CxSkinButton::CxSkinButton(QWidget* parent) : QPushButton(parent) {
    m_crText = palette().color(QPalette::ButtonText);
    setAttribute(Qt::WA_Hover);
    setMouseTracking(true);
    setAutoDefault(false);
}

void CxSkinButton::LoadDefaultSkin() {
    m_bmpNormal = ResBitmap(10431);
    m_bmpPressed = ResBitmap(10429);
    m_bmpHover = ResBitmap(10432);
    m_bmpDisabled = ResBitmap(10430);
    update();
}

CxSkinButton::Kind CxSkinButton::ButtonKind() const {
    if (isCheckable() && autoExclusive())
        return RadioButton;
    if (isCheckable())
        return CheckBox;
    return PushButton;
}

void CxSkinButton::SetCheck(bool on) {
    const Kind kind = ButtonKind();
    m_bCheckOn = kind != PushButton && on;
    if (kind == RadioButton && m_bCheckOn && parentWidget()) {
        for (CxSkinButton* other :
             parentWidget()->findChildren<CxSkinButton*>(Qt::FindDirectChildrenOnly)) {
            if (other != this && other->ButtonKind() == RadioButton && other->m_bCheckOn) {
                other->m_bCheckOn = false;
                other->update();
            }
        }
    }
    update();
}

int CxSkinButton::PictureInUse() const {
    // Ids of the default skin name the pictures; another skin answers the same way by role.
    if (!isEnabled())
        return m_bmpDisabled.isNull() ? -1 : 10430;
    if (isDown())
        return m_bmpPressed.isNull() ? -1 : 10429;
    if (m_bHover && !m_bmpHover.isNull())
        return 10432;
    return m_bmpNormal.isNull() ? -1 : 10431;
}

void CxSkinButton::paintEvent(QPaintEvent* event) {
    if (m_bmpNormal.isNull() && m_bmpPressed.isNull() && m_bmpHover.isNull() &&
        m_bmpDisabled.isNull()) {
        // No skin at all (the resource module has none of the pictures): the platform's own
        // push button, so that the button can still be seen and pressed.
        QPushButton::paintEvent(event);
        return;
    }
    QPainter painter(this);
    const QRect item = rect();
    QRect caption = item.adjusted(2, 0, -2, 0);
    const QPalette& pal = palette();
    const QString text = this->text();
    const int flags = Qt::AlignCenter | Qt::TextSingleLine;
    const int picture = PictureInUse();
    auto fill = [&] { painter.fillRect(item, pal.color(QPalette::Button)); };

    if (!isEnabled()) {
        if (picture == -1)
            fill();
        else
            painter.drawPixmap(item, m_bmpDisabled);
        // Embossed: the light copy below right, the grey one on top.
        painter.setPen(pal.color(QPalette::Light));
        painter.drawText(caption.translated(1, 1), flags, text);
        painter.setPen(pal.color(QPalette::Disabled, QPalette::ButtonText));
        painter.drawText(caption, flags, text);
        return;
    }
    if (isDown()) {
        if (picture == -1)
            fill();
        else
            painter.drawPixmap(item, m_bmpPressed);
        caption.translate(1, 1);
    } else {
        const QPixmap* face = nullptr;
        if (picture == 10432)
            face = &m_bmpHover;
        else if (picture == 10431)
            face = &m_bmpNormal;
        if (face)
            painter.drawPixmap(item, *face);
        else
            fill();
    }
    painter.setPen(m_crText);
    painter.drawText(caption, flags, text);
}

void CxSkinButton::enterEvent(QEnterEvent* event) {
    if (!m_bMouseDown && !m_bHover) {
        m_bHover = true;
        update();
    }
    QPushButton::enterEvent(event);
}

void CxSkinButton::leaveEvent(QEvent* event) {
    m_bHover = false;
    update();
    QPushButton::leaveEvent(event);
}

void CxSkinButton::mouseMoveEvent(QMouseEvent* event) {
    if (m_bMouseDown) {
        // The base keeps the pushed state in step with the cursor.
        QPushButton::mouseMoveEvent(event);
        return;
    }
    if (!m_bHover && rect().contains(event->position().toPoint())) {
        m_bHover = true;
        update();
    }
    QPushButton::mouseMoveEvent(event);
}

void CxSkinButton::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && m_bHover) {
        m_bHover = false;
        update();
    }
    QPushButton::mousePressEvent(event);
    if (event->button() == Qt::LeftButton)
        m_bMouseDown = true;
}

void CxSkinButton::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && m_bMouseDown) {
        const bool over = rect().contains(event->position().toPoint());
        const Kind kind = ButtonKind();
        if (over && kind == CheckBox)
            SetCheck(!m_bCheckOn);
        else if (over && kind == RadioButton)
            SetCheck(true);
        m_bMouseDown = false;
    }
    QPushButton::mouseReleaseEvent(event);
}

void CxSkinButton::mouseDoubleClickEvent(QMouseEvent* event) {
    // The second press of a double click is ignored.
    event->accept();
}

void CxSkinButton::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        // Consumed: neither this button nor the dialog's default button is pressed.
        event->accept();
        return;
    default:
        // Tab, Escape and the rest go to the dialog.
        event->ignore();
    }
}

void CxSkinButton::keyReleaseEvent(QKeyEvent* event) {
    event->accept();
}

void CxSkinButton::focusOutEvent(QFocusEvent* event) {
    if (m_bMouseDown) {
        m_bMouseDown = false;
        setDown(false);
    }
    QPushButton::focusOutEvent(event);
}

} // namespace ostrada::ui::qt
