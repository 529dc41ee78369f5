#include "ui/ProgressBar.h"

#include <QLatin1StringView>

#include <climits>

QString CProgressBar::text() const {
    const int low = minimum();
    const int high = maximum();
    const int pos = value();
    // Texts that depend on more than the percentage, and the cases in which
    // QProgressBar shows no number, go to QProgressBar itself.
    const QString fmt = format();
    const qint64 steps = qint64(high) - low;
    if (steps <= 0 || pos < low || pos == INT_MIN || fmt.contains(QLatin1StringView("%v")) || fmt.contains(QLatin1StringView("%m")))
        return QProgressBar::text();
    // The percentage as QProgressBar computes it.
    const Key key{low, high, static_cast<int>((qint64(pos) - low) * 100.0 / steps)};
    const QLocale loc = locale();
    if (!m_cached || !(key == m_key) || fmt != m_format || loc != m_locale) {
        m_text = QProgressBar::text();
        m_key = key;
        m_format = fmt;
        m_locale = loc;
        m_cached = true;
    }
    return m_text;
}
