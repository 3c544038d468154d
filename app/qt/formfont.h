#pragma once
// The fonts of the program's forms: the face of the controls, the fixed-pitch
// face of the text panes, and the fitting of a face to the captions of a
// layout drawn for a narrow face.

#include <QFont>
#include <QList>
#include <QString>

// The face every form of the program uses: a sans face with Cyrillic glyphs,
// 11 pixels high.
QFont FormFont();

// The face of the text panes: fixed pitch, 11 pixels high.
QFont PaneFont();

// Smallest pixel size FitFont goes down to.
constexpr int MinFormPixels = 9;
// A caption and the width, in pixels, that it may take.
struct TCaptionRoom {
    QString Caption;  // as shown ("&&" shows one ampersand)
    int Room;
};
// Font at the largest pixel size, from its own down to MinFormPixels, at which
// every caption fits its room. The layout was drawn for a narrow face; with a
// wider fallback face (DejaVu Sans where Liberation Sans is missing) the
// captions would be cut or run into their neighbours.
QFont FitFont(QFont Font, const QList<TCaptionRoom> &Captions);
