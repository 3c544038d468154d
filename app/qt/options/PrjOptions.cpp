#include "PrjOptions.h"

#include "formfont.h"

#include <QLabel>
#include <QStyle>
#include <QStyleOptionButton>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

namespace {

// A one-line edit with its label on the left, three pixels apart and centred
// on the edit's height.
QLineEdit *LabeledEdit(QWidget *Parent, const char *Name, const QString &Caption,
                       const QRect &EditRect, int LabelWidth, QLabel *&Label)
{
    auto *edit = new QLineEdit(Parent);
    edit->setObjectName(QString::fromLatin1(Name));
    edit->setGeometry(EditRect);
    Label = new QLabel(Caption, Parent);
    Label->setObjectName(QString::fromLatin1(Name) + QStringLiteral("Label"));
    Label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Label->setGeometry(EditRect.left() - 3 - LabelWidth,
                       EditRect.top() + (EditRect.height() - 13) / 2, LabelWidth, 13);
    Label->setBuddy(edit);
    return edit;
}

}  // namespace

TfrmPrjOptions::TfrmPrjOptions(QWidget *Parent)
    : QDialog(Parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                          | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("frmPrjOptions"));
    setWindowTitle(QStringLiteral("Свойства проекта"));
    setFont(FormFont());
    move(509, 323);
    setFixedSize(ClientWidth, ClientHeight);

    ledName = LabeledEdit(this, "ledName", QStringLiteral("Название: "), QRect(84, 16, 121, 21),
                          56, ledNameLabel);
    ledVersion = LabeledEdit(this, "ledVersion", QStringLiteral("Версия: "),
                             QRect(84, 40, 121, 21), 43, ledVersionLabel);

    memInfo = new QPlainTextEdit(this);
    memInfo->setObjectName(QStringLiteral("memInfo"));
    memInfo->setGeometry(12, 68, 361, 93);
    memInfo->setPlainText(QStringLiteral("memInfo"));
    memInfo->setTabChangesFocus(true);

    btnClose = new QPushButton(QStringLiteral("Закрыть"), this);
    btnClose->setObjectName(QStringLiteral("btnClose"));
    btnClose->setGeometry(300, 172, 75, 25);
    btnClose->setAutoDefault(false);

    btnSave = new QPushButton(QStringLiteral("Сохранить"), this);
    btnSave->setObjectName(QStringLiteral("btnSave"));
    btnSave->setGeometry(216, 172, 75, 25);
    btnSave->setAutoDefault(false);

    // Labels: their own width (the blank after the colon may stand outside);
    // buttons: their contents.
    QList<TCaptionRoom> captions;
    for (QLabel *l : {ledNameLabel, ledVersionLabel})
        captions.append({l->text().trimmed(), l->width()});
    for (QPushButton *b : {btnClose, btnSave}) {
        QStyleOptionButton o;
        o.initFrom(b);
        captions.append({b->text(), b->style()->subElementRect(QStyle::SE_PushButtonContents, &o, b).width()});
    }
    setFont(FitFont(font(), captions));

    setTabOrder(ledName, ledVersion);
    setTabOrder(ledVersion, memInfo);
    setTabOrder(memInfo, btnClose);
    setTabOrder(btnClose, btnSave);
}
