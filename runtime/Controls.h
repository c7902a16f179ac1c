// SPDX-FileCopyrightText: 2026 Budilnik developers <maintainers@budilnik.org>
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QAction>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QMenuBar>
#include <QPixmap>
#include <QPushButton>
#include <QStatusBar>

class TComboBox;

namespace rt
{

// A font as the window layouts give it: family, character height in pixels, weight.
QFont designFont(const QString &family, int pixelHeight, bool bold = false);
// The serif family the windows' own fonts were designed in.
inline const QString designSerif = QStringLiteral("Times New Roman");
// The default font of every window.
QFont windowFont();
// Gives the widget's text a designed colour: as designed where the window is light; where it
// is dark, lightened until it stands out from the background at least 4.5 to 1.
void setTextColor(QWidget *widget, const QColor &color);
// How far two colours stand apart, from 1 (the same) to 21 (black on white).
double contrast(const QColor &a, const QColor &b);
// Moves a window that would reach beyond the screen's available area the least distance that
// brings it inside; a window that fits stays where it is.
void keepOnScreen(QWidget *window);
// Lets F10 put the window's menu bar into its keyboard mode, as a lone Alt does, and both do
// so while a screen reader listens.
void addMenuKey(QMenuBar *bar);
// The name screen readers give a menu item in place of its caption.
void setAccessibleName(QAction *item, const QString &name);
// The name screen readers give a combo box and its text field, which stays when the text
// changes.
void setAccessibleName(TComboBox *box, const QString &name);
// Puts the widgets into the focus chain in this order; the first takes the focus.
void setTabOrder(std::initializer_list<QWidget *> widgets);
// Keeps the keyboard focus of a window on its controls: whenever the window is active again
// with the focus on none of them, as when a dialog or message box opened from its menu bar
// has closed, the control that had it last gets it back, or else the first in the tab order.
void keepFocusOnControls(QWidget *window);
// The client width at which the title bar the platform draws around a window shows the whole
// caption, judged by a window it has already framed; 0 where it draws none, or none that is
// known.
int captionWidth(const QString &caption, const QWidget *framed);

} // namespace rt

// A window of the program other than the main window: shown modally, closed by Close. It
// opens with the focus on its first control in tab order. Where the platform's title bar needs
// more room for the caption than the designed width gives, it opens wide enough, its controls
// centred as designed.
class TForm : public QDialog
{
public:
    TForm(QWidget *owner, const QString &caption, int left, int top, QSize client);
    int ShowModal();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void focusFirstControl();
    void fitCaption();

    // Where the window was designed to open.
    QPoint m_designed;
};

// A push button: Space or Enter on the focused button presses it. It is never the default
// button of its window, so Enter elsewhere presses nothing.
class TButton : public QPushButton
{
public:
    TButton(const QString &caption, QWidget *parent);

protected:
    void keyPressEvent(QKeyEvent *event) override;
};

// A label that sizes itself to its caption: it keeps its designed place while the caption
// fits there, grows within its parent where the caption is wider, and takes a smaller font
// where even the parent is too narrow, so that no caption is ever cut. Screen readers find the
// caption in the label's name, after its title where it is given one («Осталось 0:01:29»),
// and are told of the name's change, which they say only for what has the focus.
// A new caption repaints the label alone: it paints what its parent shows beneath it from a
// copy taken when the parent last painted, so the parent is not painted again under it.
class TLabel : public QLabel
{
public:
    TLabel(const QString &caption, QWidget *parent, const QRect &designed, const QFont &font);
    void setCaption(const QString &caption);
    void setAccessibleTitle(const QString &title);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void fit();

    void nameForScreenReaders();

    QRect m_designed;
    QFont m_font;
    QString m_title;
    QPixmap m_background;
    QRect m_backgroundOf;
};

// A status bar without panels that shows its simple text where the status bar shows its
// message, and nothing else in its place: no status tips. Screen readers find the text as its
// description, beside its name, which stays.
class TStatusBar : public QStatusBar
{
public:
    explicit TStatusBar(QWidget *parent);
    QString simpleText() const;
    void setSimpleText(const QString &text);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QRect textRect() const;

    QString m_text;
};

// A drop-down combo box whose text can also be typed. The item index is that of the item
// whose text the box shows, or -1. changed() reports every change of the text or selection;
// keyPressed() reports a key before the box itself handles it.
class TComboBox : public QComboBox
{
    Q_OBJECT
public:
    explicit TComboBox(QWidget *parent);
    int itemIndex() const;

signals:
    void changed();
    void keyPressed(int key);

protected:
    void keyPressEvent(QKeyEvent *event) override;
};
