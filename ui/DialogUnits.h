// SPDX-License-Identifier: MIT
#pragma once

#include <QFont>
#include <QRect>
#include <QSize>

#include "ui/DialogTemplate.h"

// The pixel size of one character cell of a font, from which dialog units
// derive: a horizontal unit is cx / 4 pixels, a vertical unit cy / 8.
struct DialogBaseUnits {
    int cx;  // average character width: the width of A-Z and a-z over 52, rounded
    int cy;  // character height
};

DialogBaseUnits BaseUnitsOf(const QFont& font);

// Each coordinate and extent is mapped on its own and rounded to the nearest
// pixel, as a dialog manager maps a template.
int MapDialogX(const DialogBaseUnits& units, int x);
int MapDialogY(const DialogBaseUnits& units, int y);
QRect MapDialogRect(const DialogBaseUnits& units, const DialogUnitRect& rect);
QSize MapDialogSize(const DialogBaseUnits& units, int cx, int cy);
