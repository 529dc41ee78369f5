// SPDX-License-Identifier: MIT
#include "ui/ProgressBar.h"

#include <QPainter>
#include <QRegion>
#include <QStyleOptionProgressBar>
#include <QStylePainter>

#include <algorithm>

QRect CProgressBar::InnerRect() const {
    return rect().adjusted(kInset, kInset, -kInset, -kInset);
}

int CProgressBar::BlockWidth() const {
    return std::max(1, InnerRect().height() * 2 / 3);
}

int CProgressBar::BlocksFor(int value) const {
    const qint64 low = minimum();
    const qint64 steps = qint64(maximum()) - low;
    const int width = InnerRect().width();
    if (steps <= 0 || width <= 0 || value <= low)
        return 0;
    const qint64 filled = width * (std::min<qint64>(value, maximum()) - low) / steps;
    const qint64 step = BlockWidth() + kGap;
    return static_cast<int>((filled + step - 1) / step);
}

int CProgressBar::PercentFor(int value) const {
    const qint64 low = minimum();
    const qint64 steps = qint64(maximum()) - low;
    if (steps <= 0 || value <= low)
        return 0;
    return static_cast<int>((std::min<qint64>(value, maximum()) - low) * 100 / steps);
}

void CProgressBar::StepTo(int value) {
    const int current = this->value();
    if (value == current)
        return;
    const bool end = value <= minimum() || value >= maximum() || current < minimum();
    if (!end && BlocksFor(value) == BlocksFor(current) &&
        (!isTextVisible() || PercentFor(value) == PercentFor(current)))
        return;
    // QProgressBar repaints at once by its own measure of the change, which
    // is not the blocks'; whatever it left undone is painted here.
    const unsigned paintsBefore = m_paints;
    setValue(value);
    if (m_paints == paintsBefore && isVisible())
        repaint();
}

void CProgressBar::paintEvent(QPaintEvent*) {
    ++m_paints;
    QStylePainter painter(this);
    QStyleOptionProgressBar option;
    initStyleOption(&option);
    // The style's groove as the frame; the blocks are the bar's own.
    painter.drawControl(QStyle::CE_ProgressBarGroove, option);
    const QRect inner = InnerRect();
    const int blocks = BlocksFor(value());
    const int width = BlockWidth();
    painter.setClipRect(inner);
    for (int i = 0; i < blocks; ++i) {
        const int x = inner.left() + i * (width + kGap);
        painter.fillRect(QRect(x, inner.top(), width, inner.height()), palette().brush(QPalette::Highlight));
    }
    if (isTextVisible()) {
        // The text in the highlighted text colour over the blocks and in the
        // window's text colour beside them, so it reads on both.
        const int filledRight = inner.left() + blocks * (width + kGap);
        const QRect filled(inner.left(), inner.top(), std::min(filledRight, inner.right() + 1) - inner.left(),
                           inner.height());
        const QString label = text();
        painter.setClipRegion(QRegion(rect()).subtracted(filled));
        painter.setPen(palette().color(QPalette::WindowText));
        painter.drawText(rect(), Qt::AlignCenter, label);
        painter.setClipRect(filled);
        painter.setPen(palette().color(QPalette::HighlightedText));
        painter.drawText(rect(), Qt::AlignCenter, label);
    }
}
