// SPDX-License-Identifier: MIT
#include "ui/DialogUnits.h"

#include <QFontMetrics>
#include <QString>

namespace {

// a * b / c rounded to the nearest integer, halves away from zero.
int MulDivRounded(int a, int b, int c) {
    // Widened before the multiplication, so the product of two ints cannot overflow. c must be
    // positive, as 52, 4 and 8 are.
    const long long product = static_cast<long long>(a) * b;
    const long long half = c / 2;
    // Division truncates toward zero, so the half takes the product's sign: 7 * 6 / 4 is 10.5 and
    // gives 44 / 4 = 11, -7 gives -11.
    return static_cast<int>(product >= 0 ? (product + half) / c : (product - half) / c);
}

}  // namespace

DialogBaseUnits BaseUnitsOf(const QFont& font) {
    const QFontMetrics metrics(font);
    const int alphabet =
        metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    return {MulDivRounded(alphabet, 1, 52), metrics.height()};
}

int MapDialogX(const DialogBaseUnits& units, int x) {
    return MulDivRounded(x, units.cx, 4);
}

int MapDialogY(const DialogBaseUnits& units, int y) {
    return MulDivRounded(y, units.cy, 8);
}

QRect MapDialogRect(const DialogBaseUnits& units, const DialogUnitRect& rect) {
    // Right edges can be a pixel off a directly mapped one: with units.cx 6, x 7 and cx 7 give 11
    // + 11 = 22, while 14 maps to 21.
    return {MapDialogX(units, rect.x), MapDialogY(units, rect.y), MapDialogX(units, rect.cx),
            MapDialogY(units, rect.cy)};
}

QSize MapDialogSize(const DialogBaseUnits& units, int cx, int cy) {
    return {MapDialogX(units, cx), MapDialogY(units, cy)};
}
