#include "runtime/Controls.h"

#include <QKeyEvent>
#include <QPainter>
#include <QSizeGrip>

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

TLabel::TLabel(const QString &caption, QWidget *parent, const QRect &designed, const QFont &font)
    : QLabel(caption, parent), m_designed(designed), m_font(font)
{
    fit();
    setAccessibleDescription(caption);
}

void TLabel::setCaption(const QString &caption)
{
    if (caption == text())
        return;
    setText(caption);
    fit();
    setAccessibleDescription(caption);
}

void TLabel::fit()
{
    // The parent's frame keeps a few pixels on either side.
    const QRect room = parentWidget()->rect().adjusted(4, 0, -4, 0);
    const auto widthIn = [this](const QFont &font) {
        const QFontMetrics metrics(font);
        return std::max(metrics.horizontalAdvance(text()),
                        metrics.boundingRect(text()).right() + 1);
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
    setAccessibleName(QStringLiteral("Текущее время"));
    setSizeGripEnabled(true);
    // The bar paints its own background, so a changed digit does not repaint the window
    // behind it.
    setAutoFillBackground(true);
}

QString TStatusBar::simpleText() const
{
    return m_text;
}

void TStatusBar::setSimpleText(const QString &text)
{
    if (text == m_text)
        return;
    qsizetype same = 0;
    while (same < text.size() && same < m_text.size() && text[same] == m_text[same])
        ++same;
    QGlyphRun run = layOut(text);
    if (run.isEmpty() || m_run.isEmpty()) {
        update(textArea());
    } else {
        // The glyph before the first changed one is redrawn too: its ink may reach into it.
        const qsizetype from = std::max<qsizetype>(same - 1, 0);
        update((bounds(m_text, m_run, from) | bounds(text, run, from)).toAlignedRect() &
               textArea());
    }
    m_text = text;
    m_run = std::move(run);
    setAccessibleDescription(text);
}

void TStatusBar::paintEvent(QPaintEvent *event)
{
    QStatusBar::paintEvent(event);
    QPainter painter(this);
    painter.setPen(palette().windowText().color());
    const QRect area = textArea();
    if (m_run.isEmpty()) {
        painter.drawText(area, Qt::AlignLeading | Qt::AlignVCenter | Qt::TextSingleLine, m_text);
    } else {
        painter.setClipRect(area);
        painter.drawGlyphRun(QPointF(), m_run);
    }
}

void TStatusBar::changeEvent(QEvent *event)
{
    QStatusBar::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::LayoutDirectionChange) {
        m_font = QRawFont();
        m_glyphs.clear();
        relayOut();
    }
}

void TStatusBar::resizeEvent(QResizeEvent *event)
{
    QStatusBar::resizeEvent(event);
    relayOut();
}

void TStatusBar::relayOut()
{
    m_run = layOut(m_text);
    update();
}

// Where the status bar's own message goes: the whole bar but for margins and the size grip.
QRect TStatusBar::textArea() const
{
    int right = width() - 12;
    for (const QObject *child : children()) {
        const auto *grip = qobject_cast<const QSizeGrip *>(child);
        if (grip && grip->isVisible())
            right = std::min(right, grip->x() - 2);
    }
    return QRect(QPoint(6, 0), QPoint(right - 1, height() - 1));
}

// The glyph of a printable ASCII character other than a letter, which needs no shaping, or
// null.
const TStatusBar::Glyph *TStatusBar::glyph(QChar c)
{
    if (const auto found = m_glyphs.constFind(c.unicode()); found != m_glyphs.cend())
        return &*found;
    if (c.unicode() < 0x20 || c.unicode() > 0x7e || c.isLetter())
        return nullptr;
    if (!m_font.isValid())
        m_font = QRawFont::fromFont(font());
    const QList<quint32> index = m_font.glyphIndexesForString(QString(c));
    if (index.size() != 1 || index[0] == 0)
        return nullptr;
    const QList<QPointF> advance = m_font.advancesForGlyphIndexes(index);
    return &*m_glyphs.insert(c.unicode(),
                             {index[0], advance[0].x(), m_font.boundingRect(index[0])});
}

// The text's glyphs on the baseline of a line of it centred in the text area, or no glyphs
// if the text needs shaping.
QGlyphRun TStatusBar::layOut(const QString &text)
{
    if (text.isEmpty() || layoutDirection() == Qt::RightToLeft)
        return {};
    const QRect area = textArea();
    const QFontMetricsF metrics(font());
    QPointF at(area.left(), area.top() +
                                (area.height() - metrics.ascent() - metrics.descent()) / 2 +
                                metrics.ascent());
    QList<quint32> indexes;
    QList<QPointF> positions;
    for (const QChar c : text) {
        const Glyph *g = glyph(c);
        if (!g)
            return {};
        indexes.append(g->index);
        positions.append(at);
        at.rx() += g->advance;
    }
    QGlyphRun run;
    run.setRawFont(m_font);
    run.setGlyphIndexes(indexes);
    run.setPositions(positions);
    return run;
}

// The ink of the text's glyphs from the given one on, with a pixel for antialiasing.
QRectF TStatusBar::bounds(const QString &text, const QGlyphRun &run, qsizetype from) const
{
    QRectF ink;
    const QList<QPointF> positions = run.positions();
    for (qsizetype i = from; i < positions.size(); ++i)
        ink |= m_glyphs.value(text[i].unicode()).bounds.translated(positions[i]);
    return ink.adjusted(-1, -1, 1, 1);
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
