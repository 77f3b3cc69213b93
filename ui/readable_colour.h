// Colours that stay readable on the background they are drawn on: the hue
// the operator expects (green for a pass, red for a failure), darkened on a
// light background or lightened on a dark one until the text stands out.
#pragma once

#include <QColor>

// The contrast ratio of two colours, 1 to 21 (sRGB relative luminance).
double ContrastRatio(const QColor& a, const QColor& b);

// `wanted`, made darker or lighter in steps until its contrast with
// `background` reaches `ratio`, or as close as black or white get.
QColor ReadableOn(const QColor& wanted, const QColor& background, double ratio);
