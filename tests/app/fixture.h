#pragma once
// The one window fixture of the window tests: a temporary program folder, a
// record of the window's outside world (dialogs, boxes, questions, pauses,
// the log's file dialog) and the window over that folder.
//
// The window is made on first use (W()) or by Open(), so that a test can put
// settings.ini and projects into the folder first; a test that needs a window
// of its own (another folder, two windows in turn) builds one from Seams().
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include "Molvar_BSL.h"
#include "bslsim.h"
#include "filekit.h"
#include "probe.h"
#include "testkit.h"

// Shows the window and waits until it is on the screen and the events of its
// showing have run (the project list is filled then).
inline void ShowAndWait(TfrmMain &W)
{
    W.show();
    QVERIFY(QTest::qWaitForWindowExposed(&W));
    QCoreApplication::processEvents();
}

struct WindowFixture {
    QTemporaryDir Dir;
    // The port when the test gives none: records every call, no chip behind it.
    bslsim::ScriptedPort Port;
    TSioApi *Sio;
    std::vector<std::string> *Trace;   // pauses also go here when set
    std::vector<std::string> Sleeps;   // "sleep N" per pause
    QStringList ErrorDialogs;          // texts of error dialogs
    QStringList MessageBoxes;          // "caption|text" of message boxes
    QStringList Questions;             // "caption|text" of questions
    bool Answer = false;               // what every question is answered (Yes: true)
    QStringList SaveStarts;            // where the log's file dialog opened, per opening
    QString SavePath;                  // what the log's file dialog answers ("" = cancel)
    // The window's tests see each fault as it comes: no resends (the engine's
    // tests cover them). False keeps what settings.ini says.
    bool NoRetries = true;
    // The serial devices the window finds present (none unless a test says).
    std::vector<TSerialPortInfo> Present;
    std::unique_ptr<TfrmMain> Window;

    // Sio: the serial binding the window talks to (the fixture's Port when
    // null); Trace: a list that also gets "sleep N" for every pause.
    explicit WindowFixture(TSioApi *Sio = nullptr, std::vector<std::string> *Trace = nullptr)
        : Sio(Sio ? Sio : &Port), Trace(Trace)
    {
    }

    TFormSeams Seams()
    {
        TFormSeams S;
        S.Sio = Sio;
        S.Sleep = [this](unsigned Ms) {
            Sleeps.push_back("sleep " + std::to_string(Ms));
            if (Trace)
                Trace->push_back("sleep " + std::to_string(Ms));
        };
        S.ErrorDialog = [this](const QString &T) { ErrorDialogs << T; };
        S.MessageBox = [this](const QString &T, const QString &C) { MessageBoxes << C + "|" + T; };
        S.Question = [this](const QString &T, const QString &C) {
            Questions << C + "|" + T;
            return Answer;
        };
        S.SaveLogDialog = [this](const QString &Start) {
            SaveStarts << Start;
            return SavePath;
        };
        S.ListPorts = [this] { return Present; };
        return S;
    }

    // A new window over the fixture's folder, or over AppDir; an earlier one
    // is closed first (it stores its settings).
    TfrmMain &Open(const QString &AppDir = QString())
    {
        Window.reset();
        Window = std::make_unique<TfrmMain>(AppDir.isNull() ? Dir.path() : AppDir, Seams());
        if (NoRetries)
            Window->Engine().SetRetries(0);
        return *Window;
    }

    // The window, made now when there is none yet.
    TfrmMain &W() { return Window ? *Window : Open(); }

    // Opens the port as "Подкл." does ("Записать" sends nothing before).
    void Connect() { W().btnConnect->click(); }

    // Lines of the log pane.
    QStringList LogLines() const
    {
        const QString Text = Window->memInfo->toPlainText();
        return Text.isEmpty() ? QStringList() : Text.split(QLatin1Char('\n'));
    }

    QString FilePath(const QString &RelPath) const { return Dir.filePath(RelPath); }

    // Writes a file into the program's folder (bytes as given).
    void WriteFile(const QString &RelPath, const QByteArray &Bytes) { WriteAll(Dir.filePath(RelPath), Bytes); }

    // A file of projects/ by the file system's bytes of its name (which need
    // not be UTF-8; QTemporaryDir cannot remove such a name, the test must).
    QByteArray ProjectPath(const QByteArray &Name) const
    {
        return QFile::encodeName(Dir.filePath("projects")) + "/" + Name;
    }
    void WriteProject(const QByteArray &Name, const QByteArray &Content) const
    {
        QDir().mkpath(Dir.filePath("projects"));
        FILE *F = std::fopen(ProjectPath(Name).constData(), "wb");
        QVERIFY(F);
        QCOMPARE(std::fwrite(Content.constData(), 1, size_t(Content.size()), F), size_t(Content.size()));
        std::fclose(F);
    }

    // Loads a project file into FProject as a selected row would.
    void LoadProject(const QByteArray &Bytes)
    {
        WriteFile("projects/p.txt", Bytes);
        TfrmMainProbe::Project(W()).LoadFromFile(Dir.filePath("projects/p.txt").toStdString());
    }
};

// Bytes as hexadecimal text and back, byte patterns: the helpers every test
// shares (tests/common).
using testkit::Hex;
using testkit::HexText;
using testkit::Pattern;
