// SPDX-License-Identifier: MIT
#pragma once

#include <QProgressBar>
#include <QRect>

// The window's progress bar, drawn in blocks, not smooth: blocks two thirds
// of the inner height wide with a gap of 2 pixels between them, as many as it
// takes to cover the filled share of the inner width. It is drawn horizontal
// and without its text, as the window uses it. StepTo moves it only when the
// blocks change, so QProgressBar's own work per position, formatting its
// percentage text among it, runs once per block rather than once per piece.
class CProgressBar : public QProgressBar {
public:
    using QProgressBar::QProgressBar;

    // Moves the bar to value and paints it at once, but only when that
    // changes the blocks drawn or the whole percent, or reaches either end
    // of the range; between
    // blocks value() keeps the position last drawn. Costs a few integer
    // operations when nothing changes on screen.
    void StepTo(int value);

    // The number of blocks drawn for value in the current range and size.
    int BlocksFor(int value) const;
    // The whole percent of the range that value fills, rounded down.
    int PercentFor(int value) const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    static constexpr int kInset = 2;  // frame and spacing around the blocks
    static constexpr int kGap = 2;
    QRect InnerRect() const;
    int BlockWidth() const;
    unsigned m_paints = 0;
};
