#include "runtime/Controls.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>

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

void setTextColor(QWidget *widget, const QColor &color)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::ButtonText, color);
    palette.setColor(QPalette::Text, color);
    widget->setPalette(palette);
}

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

QSize clientSize(int outerWidth, int outerHeight)
{
    return {outerWidth - 8, outerHeight - 34};
}

} // namespace rt

TForm::TForm(QWidget *owner, const QString &caption, int left, int top, int outerWidth,
             int outerHeight)
    : QDialog(owner)
{
    setWindowTitle(caption);
    setFont(rt::windowFont());
    resize(rt::clientSize(outerWidth, outerHeight));
    move(left, top);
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

TStatusBar::TStatusBar(QWidget *parent) : QStatusBar(parent)
{
    setAccessibleName(QStringLiteral("Текущее время"));
    setSizeGripEnabled(true);
}

QString TStatusBar::simpleText() const
{
    return currentMessage();
}

void TStatusBar::setSimpleText(const QString &text)
{
    // The status bar's own message: an unchanged text costs nothing, a new one repaints only
    // the message, with no layout to run again.
    showMessage(text);
    setAccessibleDescription(text);
}

TComboBox::TComboBox(QWidget *parent) : QComboBox(parent)
{
    setEditable(true);
    setInsertPolicy(QComboBox::NoInsert);
    setCompleter(nullptr);
    connect(this, &QComboBox::editTextChanged, this, &TComboBox::changed);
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
