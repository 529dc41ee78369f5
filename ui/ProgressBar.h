// SPDX-License-Identifier: MIT
#pragma once

#include <QLocale>
#include <QProgressBar>
#include <QRect>
#include <QString>

// The window's progress bar. QProgressBar formats its percentage text on
// every setValue, even while the text is hidden, to decide whether to
// repaint; with one position per downloaded piece that formatting was the
// window's largest cost in a long download. This bar keeps the text of the
// last percentage and formats anew only when the percentage changes, so
// text() returns exactly what QProgressBar's would.
//
// The bar is drawn in blocks, not smooth: blocks two thirds of the inner
// height wide with a gap of 2 pixels between them, as many as it takes to
// cover the filled share of the inner width. It is drawn horizontal and
// without its text, as the window uses it.
class CProgressBar : public QProgressBar {
public:
    using QProgressBar::QProgressBar;

    QString text() const override;

    // Moves the bar to value and paints it at once, but only when that
    // changes the blocks drawn or reaches either end of the range; between
    // blocks value() keeps the position last drawn. Costs a few integer
    // operations when nothing changes on screen.
    void StepTo(int value);

    // The number of blocks drawn for value in the current range and size.
    int BlocksFor(int value) const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    static constexpr int kInset = 2;  // frame and spacing around the blocks
    static constexpr int kGap = 2;
    QRect InnerRect() const;
    int BlockWidth() const;
    unsigned m_paints = 0;

    struct Key {
        int minimum = 0;
        int maximum = 0;
        int percent = 0;
        bool operator==(const Key&) const = default;
    };
    mutable bool m_cached = false;
    mutable Key m_key;
    mutable QString m_format;
    mutable QLocale m_locale;
    mutable QString m_text;
};
