#pragma once
// The project properties form: a name, a version and an information text of a
// project with "Сохранить" and "Закрыть". It is created at start-up and laid
// out, but nothing opens it, fills it or handles its buttons.

#include <QDialog>

#include <QFont>
#include <QList>
#include <QString>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

// The face every form of the program uses: a sans face with Cyrillic glyphs,
// 11 pixels high.
QFont FormFont();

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

class TfrmPrjOptions : public QDialog
{
    Q_OBJECT

public:
    explicit TfrmPrjOptions(QWidget *Parent = nullptr);

    // Components, in declaration order.
    QLineEdit *ledName = nullptr;
    QLineEdit *ledVersion = nullptr;
    QPlainTextEdit *memInfo = nullptr;
    QPushButton *btnClose = nullptr;
    QPushButton *btnSave = nullptr;

    // The labels on the left of the two edits.
    QLabel *ledNameLabel = nullptr;
    QLabel *ledVersionLabel = nullptr;

    // Client size that corresponds to the form's outer size of 395 x 233 with
    // a sizeable frame (4 pixels each side, 26 for the caption).
    static constexpr int ClientWidth = 387;
    static constexpr int ClientHeight = 199;
};
