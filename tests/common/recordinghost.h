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

    void Log(const std::string &Line) override { Lines << QString::fromStdString(Line); }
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
