// SPDX-License-Identifier: MIT
// The window's progress bar draws its own blocks, but whatever the range,
// value, format and locale, text() must equal what QProgressBar itself gives.

#include <gtest/gtest.h>

#include <QImage>
#include <QLocale>
#include <QPalette>
#include <QProgressBar>
#include <QString>
#include <climits>
#include <vector>

#include "ui/ProgressBar.h"

namespace {

struct Range {
    int minimum;
    int maximum;
};

// The same two bars go through the whole list, so a text kept from one value is still there when
// the next is set. The values must first agree, or the texts would be compared for different
// states; a mismatch leaves this helper, not the calling test.
void ExpectSameTexts(CProgressBar& ours, QProgressBar& plain, const std::vector<int>& values) {
    for (const int value : values) {
        ours.setValue(value);
        plain.setValue(value);
        ASSERT_EQ(ours.value(), plain.value());
        EXPECT_EQ(ours.text(), plain.text()) << "value " << value << " of " << ours.minimum() << ".."
                                             << ours.maximum() << ", format " << ours.format().toStdString();
    }
}

}  // namespace

TEST(ProgressBar, TextEqualsQProgressBarsThroughRangesValuesAndFormats) {
    // The ranges include the edges of the percentage: 0..0, which QProgressBar treats as having no
    // known length, 5..5 with a span of zero, a negative minimum, and spans whose product with 100
    // does not fit an int.
    const Range ranges[] = {{0, 100}, {0, 1073741824}, {0, 1}, {0, 0}, {5, 5}, {-50, 50}, {INT_MIN, INT_MAX}};
    const QString formats[] = {QStringLiteral("%p%"), QStringLiteral("%v of %m"), QStringLiteral("%p% (%v)"),
                               QStringLiteral("done"), QString()};
    for (const QString& format : formats) {
        for (const Range range : ranges) {
            CProgressBar ours;
            QProgressBar plain;
            // The cast gives both list elements one type, so a single loop sets up the two bars
            // alike.
            for (QProgressBar* bar : {static_cast<QProgressBar*>(&ours), &plain}) {
                bar->setFormat(format);
                bar->setRange(range.minimum, range.maximum);
            }
            // INT_MAX - INT_MIN is 4294967295, too large for an int. In 64 bits even 300 times
            // that fits, and the sum with the minimum falls back into the int range.
            const qint64 span = qint64(range.maximum) - range.minimum;
            // For 0..100 the steps repeat values, with i = 150 giving 50; for 0..1 they stay at 0
            // until i reaches 300.
            std::vector<int> values;
            // Many small steps, then jumps back and to both ends, so a kept text is tested against a fresh
            // one.
            for (int i = 0; i <= 300; ++i)
                values.push_back(static_cast<int>(range.minimum + span * i / 300));
            values.insert(values.end(),
                          {range.maximum, range.minimum, static_cast<int>(range.minimum + span / 2)});
            ExpectSameTexts(ours, plain, values);
            // reset() puts the value outside the range, a state that setValue() refuses to set, so
            // it needs its own check.
            ours.reset();
            plain.reset();
            EXPECT_EQ(ours.text(), plain.text()) << "after reset";
        }
    }
}

TEST(ProgressBar, ANewRangeFormatOrLocaleIsNotAnsweredWithAnOldText) {
    CProgressBar ours;
    QProgressBar plain;
    for (QProgressBar* bar : {static_cast<QProgressBar*>(&ours), &plain}) {
        bar->setRange(0, 1000);
        bar->setValue(500);
    }
    // Besides comparing, this reads the text at 50%, so a bar that keeps texts holds one before
    // the range changes.
    EXPECT_EQ(ours.text(), plain.text());
    for (QProgressBar* bar : {static_cast<QProgressBar*>(&ours), &plain})
        bar->setRange(0, 2000);
    // The value is still 500, but of 2000 that is 25%: a text kept by value alone would be wrong
    // here.
    EXPECT_EQ(ours.text(), plain.text());
    for (QProgressBar* bar : {static_cast<QProgressBar*>(&ours), &plain})
        bar->setFormat(QStringLiteral("%p percent"));
    EXPECT_EQ(ours.text(), plain.text());
    for (QProgressBar* bar : {static_cast<QProgressBar*>(&ours), &plain})
        bar->setLocale(QLocale(QLocale::Arabic, QLocale::Egypt));
    EXPECT_EQ(ours.text(), plain.text());
    // Equality with the plain bar would also hold if the locale had changed neither text; this
    // shows that it did.
    EXPECT_NE(ours.text(), QStringLiteral("25 percent")) << "digits of the new locale";
}

namespace {

// Runs of the highlight colour along the bar's middle row: the blocks drawn.
int DrawnBlocks(CProgressBar& bar) {
    // grab() renders the widget into a pixmap, so the bar need not be shown on a screen.
    const QImage image = bar.grab().toImage();
    const QRgb block = bar.palette().color(QPalette::Highlight).rgb();
    int runs = 0;
    bool inBlock = false;
    for (int x = 0; x < image.width(); ++x) {
        // A block is counted at its first matching pixel, so its width does not matter, but the
        // gaps must differ from the highlight colour.
        const bool here = image.pixel(x, image.height() / 2) == block;
        if (here && !inBlock)
            ++runs;
        inBlock = here;
    }
    return runs;
}

}  // namespace

TEST(ProgressBar, DrawnInBlocksThatCoverTheFilledShare) {
    CProgressBar bar;
    bar.resize(200, 20);
    // Text drawn across the middle row could split a block into several runs and spoil the count.
    bar.setTextVisible(false);
    bar.setRange(0, 1000);
    struct Row {
        int value;
        // Inner 196 x 16 pixels: blocks 10 wide and 2 apart, as many as
        // it takes to cover 196 * value / 1000 whole pixels.
        int blocks;
    };
    // Value 66 fills 196 * 66 / 1000 = 12 whole pixels, which one block and its gap cover; 67
    // fills 13 and needs a second block. Value 1 fills 0 pixels and draws nothing, while 1000
    // fills 196 and needs a 17th block that starts at 192.
    const Row rows[] = {{0, 0}, {1, 0}, {6, 1}, {66, 1}, {67, 2}, {500, 9}, {999, 17}, {1000, 17}};
    for (const Row row : rows) {
        SCOPED_TRACE(row.value);
        bar.setValue(row.value);
        EXPECT_EQ(bar.BlocksFor(row.value), row.blocks);
        EXPECT_EQ(DrawnBlocks(bar), row.blocks);
    }
}

TEST(ProgressBar, StepToMovesOnlyWhenTheBlocksChangeOrAnEndIsReached) {
    CProgressBar bar;
    bar.resize(200, 20);
    bar.setTextVisible(false);
    bar.setRange(0, 1000);
    bar.setValue(0);
    struct Row {
        int to;
        int value;  // what value() holds afterwards
    };
    // The rows build on each other. From 6, a step to 50 is dropped because 9 pixels still take
    // one block; 67 begins the second, and 70 is dropped again. Steps backwards follow the same
    // rule.
    const Row rows[] = {{1, 0}, {6, 6}, {50, 6}, {67, 67}, {70, 67}, {1000, 1000}, {500, 500}, {0, 0}};
    for (const Row row : rows) {
        SCOPED_TRACE(row.to);
        bar.StepTo(row.to);
        EXPECT_EQ(bar.value(), row.value);
    }
}

TEST(ProgressBar, WithItsTextStepToAlsoMovesAtEachWholePercent) {
    CProgressBar bar;
    bar.resize(200, 20);
    bar.setTextVisible(true);
    bar.setRange(0, 1000);
    bar.setValue(0);
    struct Row {
        int to;
        int value;  // what value() holds afterwards
        const char* text;
    };
    // 6 and 67 begin new blocks; 10, 20 and 30 new percents between them.
    const Row rows[] = {{1, 0, "0%"},   {6, 6, "0%"},   {9, 6, "0%"},        {10, 10, "1%"},
                        {19, 10, "1%"}, {30, 30, "3%"}, {1000, 1000, "100%"}};
    // Order matters here too: after 10, the step to 19 changes neither the block nor the 1%, so
    // the value stays at 10.
    for (const Row row : rows) {
        SCOPED_TRACE(row.to);
        bar.StepTo(row.to);
        EXPECT_EQ(bar.value(), row.value);
        EXPECT_EQ(bar.text().toStdString(), row.text);
    }
}

TEST(ProgressBar, ItsVisibleTextIsDrawnOverTheBlocks) {
    CProgressBar bar;
    bar.resize(200, 20);
    bar.setRange(0, 1000);
    // The bar is full in both images, so the text is the one thing that can make them differ.
    bar.setValue(1000);
    bar.setTextVisible(false);
    const QImage withoutText = bar.grab().toImage();
    bar.setTextVisible(true);
    const QImage withText = bar.grab().toImage();
    EXPECT_NE(withText, withoutText);
}
