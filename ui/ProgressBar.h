#pragma once

#include <QLocale>
#include <QProgressBar>
#include <QString>

// The window's progress bar. QProgressBar formats its percentage text on
// every setValue, even while the text is hidden, to decide whether to
// repaint; with one position per downloaded piece that formatting was the
// window's largest cost in a long download. This bar keeps the text of the
// last percentage and formats anew only when the percentage changes, so
// text() returns exactly what QProgressBar's would.
class CProgressBar : public QProgressBar {
public:
    using QProgressBar::QProgressBar;

    QString text() const override;

private:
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
