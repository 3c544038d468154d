#pragma once
// A main window in a temporary folder whose outside world is recorded: the
// serial seam is given by the test, pauses and dialogs land in lists.
#include <memory>
#include <string>
#include <vector>

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QPlainTextEdit>
#include <QStringList>
#include <QTemporaryDir>

#include "Molvar_BSL.h"
#include "probe.h"

struct WindowFixture {
    QTemporaryDir Dir;
    std::vector<std::string> Sleeps;   // "sleep N" per pause
    QStringList ErrorDialogs;          // texts of error dialogs
    QStringList MessageBoxes;          // "caption|text" of message boxes
    std::unique_ptr<TfrmMain> Window;

    // Prepare runs on the folder before the window is created (settings.ini).
    explicit WindowFixture(TSioApi *Sio, std::vector<std::string> *Trace = nullptr,
                           const std::function<void(const QString &)> &Prepare = {})
    {
        // The window's tests see each failure as it comes: no retries (the
        // engine's tests cover them). Prepare may write its own settings.
        WriteFile("settings.ini", "[Bsl]\r\nRetries=0\r\n");
        if (Prepare)
            Prepare(Dir.path());
        TFormSeams S;
        S.Sio = Sio;
        S.Sleep = [this, Trace](unsigned Ms) {
            Sleeps.push_back("sleep " + std::to_string(Ms));
            if (Trace)
                Trace->push_back("sleep " + std::to_string(Ms));
        };
        S.ErrorDialog = [this](const QString &T) { ErrorDialogs << T; };
        S.MessageBox = [this](const QString &T, const QString &C) { MessageBoxes << C + "|" + T; };
        Window = std::make_unique<TfrmMain>(Dir.path(), S);
    }

    TfrmMain &W() { return *Window; }

    // Lines of the log pane.
    QStringList LogLines() const
    {
        const QString Text = Window->memInfo->toPlainText();
        return Text.isEmpty() ? QStringList() : Text.split(QLatin1Char('\n'));
    }

    // Writes a file into the window's folder (bytes as given).
    void WriteFile(const QString &RelPath, const QByteArray &Bytes)
    {
        const QString Path = Dir.filePath(RelPath);
        QDir().mkpath(QFileInfo(Path).path());
        QFile F(Path);
        F.open(QIODevice::WriteOnly | QIODevice::Truncate);
        F.write(Bytes);
    }

    // Loads a project file into FProject as a selected row would.
    void LoadProject(const QByteArray &Bytes)
    {
        WriteFile("projects/p.txt", Bytes);
        TfrmMainProbe::Project(*Window).LoadFromFile(Dir.filePath("projects/p.txt").toStdString());
    }
};

// "80 18 04" -> bytes
inline std::vector<uint8_t> Hex(const QString &Text)
{
    std::vector<uint8_t> Out;
    for (const QString &T : Text.split(QLatin1Char(' '), Qt::SkipEmptyParts))
        Out.push_back(static_cast<uint8_t>(T.toUInt(nullptr, 16)));
    return Out;
}

inline QString HexText(const uint8_t *Data, size_t Count)
{
    QStringList Parts;
    for (size_t i = 0; i < Count; ++i)
        Parts << QStringLiteral("%1").arg(Data[i], 2, 16, QLatin1Char('0')).toUpper();
    return Parts.join(QLatin1Char(' '));
}
