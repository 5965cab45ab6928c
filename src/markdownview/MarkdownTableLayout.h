#pragma once

#include <QList>

#include "rendering/AttributedString.h"

// A table laid out with tab stops wider than the view wrapped each row at
// the view's edge, the last columns at the left margin under the first.
// Instead the columns share the width and each cell wraps within its own.
namespace MarkdownTableLayout {

// The width of `cell`'s widest word, or of the whole cell with `whole`, each
// run in its own font (`rowFont` where it names none).
double cellWidth(const AttributedString& cell, const TextFont& rowFont, bool whole);

// How wide a row of columns of `widths` is, `gap` apart.
double rowWidth(const QList<double>& widths, double gap);

// Column widths within `available` points, `gap` apart: the natural widths
// when they fit; otherwise each column keeps its widest word and the room
// left goes to the columns that have the most text to wrap. Where not even
// the words fit, the columns of the longest words share what the others
// leave (and break their words).
QList<double> fittedWidths(const QList<double>& natural, const QList<double>& least, double available,
                           double gap);

// `cell` broken into lines no wider than `width`, without the spaces broken
// at; one empty line for an empty cell.
QList<AttributedString> wrapped(const AttributedString& cell, const TextFont& rowFont, double width);

}  // namespace MarkdownTableLayout
