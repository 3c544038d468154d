#pragma once
// The project properties form: a name, a version and an information text of a
// project with "Сохранить" and "Закрыть". It is created at start-up and laid
// out, but nothing opens it, fills it or handles its buttons. Its fonts are
// the main window's (app/qt/formfont.h).

#include <QDialog>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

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
