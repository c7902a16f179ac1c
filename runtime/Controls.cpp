// SPDX-FileCopyrightText: 2026 Budilnik developers <maintainers@budilnik.org>
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "runtime/Controls.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QProxyStyle>
#include <QScreen>
#include <QSettings>
#include <QShortcut>
#include <QSizeGrip>
#include <QStandardPaths>
#include <QStyleOptionMenuItem>
#include <QWindow>

#include <cmath>

namespace rt
{

QFont designFont(const QString &family, int pixelHeight, bool bold)
{
    QFont font(family);
    font.setPixelSize(pixelHeight);
    font.setBold(bold);
    return font;
}

QFont windowFont()
{
    return designFont(QStringLiteral("MS Sans Serif"), 11);
}

namespace
{

// The relative luminance of a colour, as the contrast of texts is reckoned.
double luminance(const QColor &color)
{
    const auto linear = [](double c) {
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    const QColor rgb = color.toRgb();
    return 0.2126 * linear(rgb.redF()) + 0.7152 * linear(rgb.greenF()) +
           0.0722 * linear(rgb.blueF());
}

// Names a menu item for screen readers otherwise than by its caption; everything else is as
// Qt's own menu items have it.
class AccessibleMenuItem final : public QAccessibleInterface, public QAccessibleActionInterface
{
public:
    AccessibleMenuItem(QAction *item, QMenuBar *bar) : m_item(item), m_bar(bar) {}

    bool isValid() const override { return m_item && m_bar; }
    QObject *object() const override { return m_item; }
    QWindow *window() const override { return m_bar->window()->windowHandle(); }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }
    QAccessibleInterface *parent() const override
    {
        return QAccessible::queryAccessibleInterface(m_bar);
    }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QString text(QAccessible::Text t) const override
    {
        return t == QAccessible::Name ? m_item->property(nameProperty).toString() : QString();
    }
    void setText(QAccessible::Text, const QString &) override {}
    QRect rect() const override
    {
        const QRect place = m_bar->actionGeometry(m_item);
        return {m_bar->mapToGlobal(place.topLeft()), place.size()};
    }
    QAccessible::Role role() const override { return QAccessible::MenuItem; }
    QAccessible::State state() const override
    {
        QAccessible::State s;
        s.focusable = true;
        s.focused = m_bar->activeAction() == m_item;
        s.disabled = !m_item->isEnabled();
        s.invisible = !m_bar->isVisible() || !m_item->isVisible();
        return s;
    }
    void *interface_cast(QAccessible::InterfaceType type) override
    {
        return type == QAccessible::ActionInterface
                   ? static_cast<QAccessibleActionInterface *>(this)
                   : nullptr;
    }
    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString &name) override
    {
        if (name == pressAction())
            m_item->trigger();
    }
    QStringList keyBindingsForAction(const QString &) const override { return {}; }

    static constexpr const char *nameProperty = "accessibleName";

private:
    QPointer<QAction> m_item;
    QPointer<QMenuBar> m_bar;
};

// Draws the menu bar's current item as picked while the bar has the keyboard, which some
// styles, Fusion among them, show only while a menu is open: F10 must be seen to do something.
class MenuBarStyle final : public QProxyStyle
{
public:
    void drawControl(ControlElement element, const QStyleOption *option, QPainter *painter,
                     const QWidget *widget) const override
    {
        if (element == CE_MenuBarItem && widget && widget->hasFocus() &&
            (option->state & State_Selected)) {
            if (const auto *item = qstyleoption_cast<const QStyleOptionMenuItem *>(option)) {
                QStyleOptionMenuItem picked = *item;
                picked.state |= State_Sunken;
                QProxyStyle::drawControl(element, &picked, painter, widget);
                return;
            }
        }
        QProxyStyle::drawControl(element, option, painter, widget);
    }
};

// Names a combo box for screen readers by its accessible name, and gives its text as its value.
// Qt's own names an editable box on Linux by its text, which changes with every choice.
class AccessibleComboBox final : public QAccessibleWidget
{
public:
    explicit AccessibleComboBox(QComboBox *box) : QAccessibleWidget(box, QAccessible::ComboBox) {}

    // The list of the items, then the text field.
    int childCount() const override { return box()->lineEdit() ? 2 : 1; }
    QAccessibleInterface *child(int index) const override
    {
        QObject *child = nullptr;
        if (index == 0)
            child = box()->view();
        else if (index == 1)
            child = box()->lineEdit();
        return child ? QAccessible::queryAccessibleInterface(child) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        for (int i = 0; child && i < childCount(); ++i) {
            if (QAccessibleInterface *own = this->child(i); own && own->object() == child->object())
                return i;
        }
        return -1;
    }
    QAccessibleInterface *childAt(int x, int y) const override
    {
        const QLineEdit *field = box()->lineEdit();
        return field && QRect(field->mapToGlobal(QPoint()), field->size()).contains(x, y) ? child(1)
                                                                                          : nullptr;
    }
    // The text field takes the keys while the box has the focus.
    QAccessibleInterface *focusChild() const override
    {
        return box()->lineEdit() ? child(1) : nullptr;
    }
    QString text(QAccessible::Text t) const override
    {
        return t == QAccessible::Value ? box()->currentText() : QAccessibleWidget::text(t);
    }
    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.editable = box()->isEditable();
        s.expandable = true;
        s.expanded = box()->view()->isVisible();
        return s;
    }
    QStringList actionNames() const override
    {
        return QAccessibleWidget::actionNames() << showMenuAction();
    }
    void doAction(const QString &name) override
    {
        if (name != showMenuAction())
            QAccessibleWidget::doAction(name);
        else if (box()->view()->isVisible())
            box()->hidePopup();
        else
            box()->showPopup();
    }

private:
    QComboBox *box() const { return static_cast<QComboBox *>(widget()); }
};

// The keys of the menu bar's keyboard mode. It has no API of its own: the bar enters it on a
// lone Alt, which it knows by the shortcut override that begins the Alt's press and by its
// release. While a screen reader listens, Qt holds back each key that the window system gives
// a window until the accessibility registry has seen it, then gives the window a copy of it
// as the program's own event; given an Alt twice, the bar would leave its keyboard mode as
// soon as it entered it, so those copies of an Alt are dropped.
class MenuKeys final : public QObject
{
public:
    explicit MenuKeys(QMenuBar *bar) : QObject(bar), m_bar(bar) { qApp->installEventFilter(this); }

    // Hands the window a lone Alt, as the program's own events, which reach the bar once and
    // at once: ahead of the keys typed after F10 that already wait in the window system's
    // queue, behind which F10, Right, Down, Enter typed quickly would choose «Выход». Each
    // carries the modifiers held before it.
    void enterMenu()
    {
        QKeyEvent press(QEvent::ShortcutOverride, Qt::Key_Alt, Qt::NoModifier);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_Alt, Qt::AltModifier);
        QCoreApplication::sendEvent(m_bar->window(), &press);
        QCoreApplication::sendEvent(m_bar->window(), &release);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Only the bar's own window: an open menu, a window of its own, takes its Alt as the
        // keyboard gives it.
        return (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) &&
               !event->spontaneous() && watched == m_bar->window()->windowHandle() &&
               static_cast<QKeyEvent *>(event)->key() == Qt::Key_Alt;
    }

private:
    QMenuBar *m_bar;
};

QAccessibleInterface *accessibleControl(const QString &className, QObject *object)
{
    if (auto *box = qobject_cast<TComboBox *>(object);
        box && className == QLatin1String(TComboBox::staticMetaObject.className()))
        return new AccessibleComboBox(box);
    auto *item = qobject_cast<QAction *>(object);
    if (!item || !item->property(AccessibleMenuItem::nameProperty).isValid())
        return nullptr;
    for (QObject *owner : item->associatedObjects()) {
        if (auto *bar = qobject_cast<QMenuBar *>(owner))
            return new AccessibleMenuItem(item, bar);
    }
    return nullptr;
}

// Screen readers find the controls above through this.
void useAccessibleControls()
{
    static const bool installed = [] {
        QAccessible::installFactory(&accessibleControl);
        return true;
    }();
    Q_UNUSED(installed);
}

} // namespace

double contrast(const QColor &a, const QColor &b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

void setTextColor(QWidget *widget, const QColor &color)
{
    const QPalette &window = widget->window()->palette();
    const QColor background = window.color(QPalette::Window);
    QColor shown = color;
    if (luminance(background) < luminance(window.color(QPalette::WindowText))) {
        for (double white = 0.05; contrast(shown, background) < 4.5 && white <= 1; white += 0.05)
            shown = QColor::fromRgbF(color.redF() + (1 - color.redF()) * white,
                                     color.greenF() + (1 - color.greenF()) * white,
                                     color.blueF() + (1 - color.blueF()) * white);
    }
    // Only the text's colours are the widget's own; the rest follows the window.
    QPalette palette;
    palette.setColor(QPalette::WindowText, shown);
    palette.setColor(QPalette::ButtonText, shown);
    palette.setColor(QPalette::Text, shown);
    widget->setPalette(palette);
}

void keepOnScreen(QWidget *window)
{
    const QRect area = window->screen()->availableGeometry();
    const QRect frame = window->frameGeometry();
    const auto shift = [](int low, int high, int areaLow, int areaHigh) {
        if (high > areaHigh)
            return std::max(areaHigh - high, areaLow - low);
        return low < areaLow ? areaLow - low : 0;
    };
    const QPoint by(shift(frame.left(), frame.right(), area.left(), area.right()),
                    shift(frame.top(), frame.bottom(), area.top(), area.bottom()));
    if (!by.isNull())
        window->move(window->pos() + by);
}

void addMenuKey(QMenuBar *bar)
{
    auto *style = new MenuBarStyle;
    style->setParent(bar);
    bar->setStyle(style);
    auto *keys = new MenuKeys(bar);
    auto *key = new QShortcut(QKeySequence(Qt::Key_F10), bar->window());
    QObject::connect(key, &QShortcut::activated, keys, &MenuKeys::enterMenu);
}

void setAccessibleName(QAction *item, const QString &name)
{
    useAccessibleControls();
    item->setProperty(AccessibleMenuItem::nameProperty, name);
}

void setAccessibleName(TComboBox *box, const QString &name)
{
    box->setAccessibleName(name);
    // Screen readers name the text field on its own where the keys go into it.
    box->lineEdit()->setAccessibleName(name);
}

namespace
{

// Puts the focus of a window that is active again back on a control where it is on none. It
// goes astray through the menu bar, which takes the focus while the keys are on its items: an
// item of the bar itself, not of a menu, is chosen while the bar still has the focus, a window
// it opens takes the focus, the bar lets go of the keys with no focus to give back, and Qt
// gives the bar the focus again when its window is active once more. An item of a menu is
// chosen only once the menu has closed and the bar has given the focus back.
class ControlFocus final : public QObject
{
public:
    explicit ControlFocus(QWidget *window) : QObject(window), m_window(window)
    {
        window->installEventFilter(this);
        connect(qApp, &QApplication::focusChanged, this, [this](QWidget *, QWidget *now) {
            if (now && now->window() == m_window && isControl(now))
                m_last = now;
        });
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Qt gives the window's focus back only after it has told the window it is active.
        if (watched == m_window && event->type() == QEvent::WindowActivate)
            QMetaObject::invokeMethod(this, &ControlFocus::giveBack, Qt::QueuedConnection);
        return false;
    }

private:
    static bool isControl(const QWidget *w)
    {
        return !qobject_cast<const QMenuBar *>(w) && (w->focusPolicy() & Qt::TabFocus) &&
               w->isEnabled() && w->isVisible();
    }

    void giveBack()
    {
        QWidget *focus = QApplication::focusWidget();
        if (!m_window->isActiveWindow() || (focus && focus->window() != m_window))
            return;
        const auto *bar = qobject_cast<const QMenuBar *>(focus);
        if (focus && (!bar || bar->activeAction()))
            return;
        QWidget *to = m_last && isControl(m_last) ? m_last.data() : nullptr;
        for (QWidget *w = m_window->nextInFocusChain(); !to && w != m_window;
             w = w->nextInFocusChain()) {
            if (isControl(w))
                to = w;
        }
        if (to)
            to->setFocus(Qt::ActiveWindowFocusReason);
    }

    QWidget *m_window;
    QPointer<QWidget> m_last;
};

} // namespace

void setTabOrder(std::initializer_list<QWidget *> widgets)
{
    const QWidget *previous = nullptr;
    for (QWidget *widget : widgets) {
        if (previous)
            QWidget::setTabOrder(const_cast<QWidget *>(previous), widget);
        previous = widget;
    }
    if (widgets.size() > 0)
        (*widgets.begin())->setFocus();
}

namespace
{

bool isKWin()
{
    return qEnvironmentVariable("XDG_CURRENT_DESKTOP")
        .split(u':')
        .contains(QLatin1String("KDE"), Qt::CaseInsensitive);
}

// KDE keeps it as a font's description, its commas read as a list's.
QFont kdeTitleFont()
{
    const QString file =
        QStandardPaths::locate(QStandardPaths::GenericConfigLocation, QStringLiteral("kdeglobals"));
    const QStringList parts =
        QSettings(file, QSettings::IniFormat).value(QStringLiteral("WM/activeFont")).toStringList();
    QFont font;
    if (parts.isEmpty() || !font.fromString(parts.join(u',')))
        font = QFont(QStringLiteral("Noto Sans"), 10);
    return font;
}

} // namespace

void keepFocusOnControls(QWidget *window)
{
    new ControlFocus(window);
}

int captionWidth(const QString &caption, const QWidget *framed)
{
    const QWindow *handle = framed ? framed->windowHandle() : nullptr;
    const QMargins frame = handle ? handle->frameMargins() : QMargins();
    const QString platform = QGuiApplication::platformName();
    int titleBar = 0;
    const bool windowSystem =
        platform == QLatin1String("xcb") || platform == QLatin1String("wayland");
    if (windowSystem && isKWin()) {
        // KWin's title bar, on X11 and Wayland alike, drawn whatever Qt knows of the frame:
        // the caption in the window title font of KDE's settings, which Qt cannot read, and
        // Breeze's icon and three buttons, which with their margins take nine times the
        // font's line height.
        const QFontMetrics metrics(kdeTitleFont());
        titleBar = metrics.horizontalAdvance(caption) + 9 * metrics.height();
    } else if (frame.top() <= 0) {
        // A frame without a top has no title bar: no window manager draws one, or on Wayland
        // the compositor draws the frame itself, and Qt learns nothing of it.
        return 0;
    } else if (platform == QLatin1String("wayland")) {
        // Qt's own decoration, the only one Qt 6.4 brings, writes the caption in the
        // application's font at 14 pixels and cuts it where its three buttons begin, 77 pixels
        // from the frame's right edge. It centres the caption on the frame by the width it had
        // when last drawn, which the first time is its width in the application's font at its
        // own size: a narrower font puts it right of the middle until it is drawn again.
        QFont font = QGuiApplication::font();
        const int laidOut = QFontMetrics(font).horizontalAdvance(caption);
        font.setPixelSize(14);
        const int written = QFontMetrics(font).horizontalAdvance(caption);
        titleBar = std::max(written, 2 * written - laidOut) + 2 * 77;
    } else if (platform == QLatin1String("xcb")) {
        // The window manager writes it in the title font the platform theme reports (KDE's
        // does), or, where the theme reports none, in the desktop's font in bold, as openbox
        // and most others do by default. Beside it are the window menu and three buttons, each
        // reckoned, with its margins, at twice the font's line height.
        // Qt gives the theme's title font to the title bars of its own subwindows, and the
        // application's font where the theme reports none.
        QFont font = QApplication::font("QMdiSubWindowTitleBar");
        if (font == QApplication::font())
            font.setBold(true);
        const QFontMetrics metrics(font);
        titleBar = metrics.horizontalAdvance(caption) + 4 * 2 * metrics.height();
    }
    return titleBar > 0 ? titleBar - frame.left() - frame.right() : 0;
}

} // namespace rt

TForm::TForm(QWidget *owner, const QString &caption, int left, int top, QSize client)
    : QDialog(owner), m_designed(left, top)
{
    setWindowTitle(caption);
    setFont(rt::windowFont());
    resize(client);
    move(left, top);
}

int TForm::ShowModal()
{
    // Before the window system has the window, so that it is placed as a new window is.
    fitCaption();
    return exec();
}

void TForm::showEvent(QShowEvent *event)
{
    // Each time the window opens, not when it is brought back from the taskbar.
    if (!event->spontaneous())
        focusFirstControl();
    // Where designed, unless the screen is too small for that.
    rt::keepOnScreen(this);
    QDialog::showEvent(event);
}

void TForm::focusFirstControl()
{
    // Rather than on the control used last, which Qt would give the focus back to.
    for (QWidget *w = nextInFocusChain(); w != this; w = w->nextInFocusChain()) {
        if ((w->focusPolicy() & Qt::TabFocus) && w->isEnabled() && w->isVisibleTo(this)) {
            w->setFocus(Qt::TabFocusReason);
            return;
        }
    }
}

void TForm::fitCaption()
{
    // Judged by the main window, which is framed by the time any other window opens.
    const int wanted = rt::captionWidth(windowTitle(), parentWidget());
    if (wanted <= width())
        return;
    // Wider than designed so that the caption is seen whole, around the designed centre,
    // with the controls where they were designed on the screen.
    const int extra = wanted - width();
    for (QWidget *child : findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
        if (!child->isWindow())
            child->move(child->x() + extra / 2, child->y());
    }
    move(m_designed.x() - extra / 2, m_designed.y());
    resize(wanted, height());
}

TButton::TButton(const QString &caption, QWidget *parent) : QPushButton(caption, parent)
{
    setAutoDefault(false);
    setDefault(false);
}

void TButton::keyPressEvent(QKeyEvent *event)
{
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        event->modifiers() == Qt::NoModifier) {
        click();
        return;
    }
    QPushButton::keyPressEvent(event);
}

TLabel::TLabel(const QString &caption, QWidget *parent, const QRect &designed, const QFont &font)
    : QLabel(caption, parent), m_designed(designed), m_font(font)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    parent->installEventFilter(this);
    fit();
}

bool TLabel::eventFilter(QObject *watched, QEvent *event)
{
    // Whatever made the parent paint may have changed how it looks beneath the label.
    if (watched == parentWidget() && event->type() == QEvent::Paint)
        m_background = QPixmap();
    return QLabel::eventFilter(watched, event);
}

void TLabel::paintEvent(QPaintEvent *event)
{
    if (m_background.isNull() || m_backgroundOf != geometry()) {
        const qreal ratio = devicePixelRatioF();
        // Rendering paints the parent, which the filter sees: the copy is kept only after.
        QPixmap background(size() * ratio);
        background.setDevicePixelRatio(ratio);
        parentWidget()->render(&background, QPoint(), QRegion(geometry()),
                               QWidget::DrawWindowBackground);
        m_background = background;
        m_backgroundOf = geometry();
    }
    {
        QPainter painter(this);
        painter.drawPixmap(0, 0, m_background);
    }
    QLabel::paintEvent(event);
}

void TLabel::setCaption(const QString &caption)
{
    if (caption == text())
        return;
    setText(caption);
    fit();
    nameForScreenReaders();
}

void TLabel::setAccessibleTitle(const QString &title)
{
    m_title = title;
    nameForScreenReaders();
}

void TLabel::nameForScreenReaders()
{
    // Qt tells screen readers of a new text as a new name only where the label has no name of
    // its own.
    if (!m_title.isEmpty())
        setAccessibleName(m_title + u' ' + text());
}

void TLabel::fit()
{
    // The parent's frame keeps a few pixels on either side.
    const QRect room = parentWidget()->rect().adjusted(4, 0, -4, 0);
    const auto widthIn = [this](const QFont &font) {
        return QFontMetrics(font).horizontalAdvance(text());
    };
    QFont font = m_font;
    int width = widthIn(font);
    while (width > room.width() && font.pixelSize() > 1) {
        font.setPixelSize(
            std::clamp(font.pixelSize() * room.width() / width, 1, font.pixelSize() - 1));
        width = widthIn(font);
    }
    setFont(font);
    QRect place(m_designed.topLeft(),
                m_designed.size().expandedTo({width, QFontMetrics(m_font).height()}));
    if (place.right() > room.right())
        place.moveRight(room.right());
    setGeometry(place);
}

TStatusBar::TStatusBar(QWidget *parent) : QStatusBar(parent)
{
    // The bar fills its own background, so a new text does not repaint the window beneath.
    setAutoFillBackground(true);
    setAccessibleName(QStringLiteral("Текущее время"));
    setSizeGripEnabled(true);
    // The window shows a picked menu item's status tip as the bar's message, an empty one for
    // an item without a tip, which would blank the simple text until it is next written. The
    // program's items have none: the bar keeps its text.
    parent->installEventFilter(this);
}

bool TStatusBar::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && event->type() == QEvent::StatusTip)
        return true;
    return QStatusBar::eventFilter(watched, event);
}

QString TStatusBar::simpleText() const
{
    return m_text;
}

void TStatusBar::setSimpleText(const QString &text)
{
    // Not the status bar's own message, which Qt tells screen readers of as a new name, as
    // often as the clock changes: an unchanged text costs nothing, a new one repaints only the
    // text, with no layout to run again, and is told as what it is.
    if (text == m_text)
        return;
    m_text = text;
    update(textRect());
    setAccessibleDescription(text);
}

void TStatusBar::paintEvent(QPaintEvent *event)
{
    QStatusBar::paintEvent(event);
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(textRect(), Qt::AlignLeading | Qt::AlignVCenter | Qt::TextSingleLine, m_text);
}

QRect TStatusBar::textRect() const
{
    // Where the status bar shows its message: clear of its edges and of the size grip.
    const auto *grip = findChild<QSizeGrip *>(QString(), Qt::FindDirectChildrenOnly);
    const QRect room = rect().adjusted(6, 0, -12, 0);
    if (!grip || !grip->isVisible())
        return room;
    return isRightToLeft() ? room.adjusted(grip->geometry().right() + 1 - room.left(), 0, 0, 0)
                           : room.adjusted(0, 0, grip->x() - 1 - room.right(), 0);
}

TComboBox::TComboBox(QWidget *parent) : QComboBox(parent)
{
    setEditable(true);
    setInsertPolicy(QComboBox::NoInsert);
    setCompleter(nullptr);
    connect(this, &QComboBox::editTextChanged, this, &TComboBox::changed);
    rt::useAccessibleControls();
}

int TComboBox::itemIndex() const
{
    return findText(currentText(), Qt::MatchExactly);
}

void TComboBox::keyPressEvent(QKeyEvent *event)
{
    emit keyPressed(event->key());
    QComboBox::keyPressEvent(event);
}
