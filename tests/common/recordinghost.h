#pragma once
// An engine host that records what the engine reports.
#include <functional>

#include <QStringList>

#include "bslengine.h"

struct RecordingHost : TBslHost {
    QStringList Lines;
    QStringList Boxes;     // "caption|text"
    QStringList Dialogs;
    bool TrafficOn = false;
    std::function<void(uint64_t, uint64_t)> OnProgress;
    uint64_t LastDone = 0, LastTotal = 0;

    // Lines whose typed form is missing or disagrees with the text (the
    // command line words its lines from the typed form alone).
    QStringList Mistyped;

    // An address as the engine's lines give it: at least four hexadecimal digits.
    static QString Hex(uint32_t A) { return QString::number(A, 16).toUpper().rightJustified(4, '0'); }
    void Log(const std::string &Line) override { Lines << QString::fromStdString(Line); }
    void Line(const TBslLine &Typed, const std::string &Text) override
    {
        const QString T = QString::fromStdString(Text);
        bool Right = true;
        switch (Typed.Note) {
        case TBslNote::Text: Right = false; break;
        case TBslNote::Ok: Right = Text == "Ok."; break;
        case TBslNote::Error: Right = Text == "Ошибка!"; break;
        case TBslNote::Aborted: Right = Text == "Прервано оператором."; break;
        case TBslNote::Heading: Right = Text == StepHeading(Typed.Step, Typed.A); break;
        case TBslNote::Dump:
        case TBslNote::Traffic:
        case TBslNote::Crc: Right = Text == Typed.Text; break;
        case TBslNote::Version: Right = T == "BSL Ver = " + QString::fromStdString(Typed.Text); break;
        case TBslNote::Retry: Right = T.startsWith(QString("Повтор %1 из %2").arg(Typed.A).arg(Typed.B)); break;
        case TBslNote::InfoLockedKept:
        case TBslNote::InfoLockedRefused:
            Right = T.startsWith("Сегмент $" + Hex(Typed.A) + " ") && T.contains("LOCKA (" + QString::fromStdString(Typed.Text) + ")");
            break;
        case TBslNote::OutsideFlash:
            Right = T == "Адреса вне флеш-памяти BSL " + QString::fromStdString(Typed.Text) + " ($" + Hex(Typed.A) + "-$"
                             + Hex(Typed.B) + ").";
            break;
        case TBslNote::MainOnlyImpossible:
        case TBslNote::NoSegmentErase: Right = T.startsWith("BSL " + QString::fromStdString(Typed.Text) + " "); break;
        default: break;
        }
        if (!Right)
            Mistyped << T + " (note " + QString::number(int(Typed.Note)) + ")";
        Log(Text);
    }
    void MessageBox(const std::string &Text, const std::string &Caption) override
    {
        Boxes << QString::fromStdString(Caption + "|" + Text);
    }
    void ErrorDialog(const std::string &Text) override { Dialogs << QString::fromStdString(Text); }
    bool Traffic() override { return TrafficOn; }
    void Progress(uint64_t Done, uint64_t Total) override
    {
        LastDone = Done;
        LastTotal = Total;
        if (OnProgress)
            OnProgress(Done, Total);
    }
};
