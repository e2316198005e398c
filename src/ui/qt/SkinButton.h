// The two skinned controls of the error dialog and the manual duplex prompt:
// - CStaticTrans, a static text drawn without a background, so the dialog's picture shows
//   through;
// - CxSkinButton, a button whose face is a picture chosen by its state (normal, pressed,
//   hover, disabled) stretched over the button, with the caption on top. It takes no keyboard input
//   (Space and Enter do nothing, Tab and Escape reach the dialog) and ignores the second press of a
//   double click.
#pragma once

#include <QColor>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>

namespace ostrada::ui::qt {

class CStaticTrans : public QLabel {
    Q_OBJECT
public:
    explicit CStaticTrans(QWidget* parent = nullptr);
};

class CxSkinButton : public QPushButton {
    Q_OBJECT
public:
    enum Kind { PushButton = 0, CheckBox = 2, RadioButton = 4 };

    explicit CxSkinButton(QWidget* parent = nullptr);

    // The pictures normal 10431, pressed 10429, hover 10432, disabled 10430 from the resource
    // module; stretched, no border, no focus rectangle.
    void LoadDefaultSkin();

    // The kind comes from the button's properties when it is made or changed: checkable and
    // auto-exclusive is a radio button, checkable a check box, else a push button.
    Kind ButtonKind() const;
    // BM_SETCHECK / BM_GETCHECK: stays false for a push button; setting a radio button clears
    // the other radio buttons of its parent.
    void SetCheck(bool on);
    bool GetCheck() const { return m_bCheckOn; }
    bool IsHover() const { return m_bHover; }
    bool IsMouseDown() const { return m_bMouseDown; }

    // Which picture a paint would use now: 10431 normal, 10429 pressed, 10432 hover, 10430
    // disabled, -1 none (filled with the button face colour).
    int PictureInUse() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    bool m_bCheckOn = false;
    bool m_bHover = false;
    bool m_bMouseDown = false;
    QPixmap m_bmpNormal, m_bmpPressed, m_bmpDisabled, m_bmpHover;
    QColor m_crText;
};

} // namespace ostrada::ui::qt
