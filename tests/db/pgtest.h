#pragma once
// A throwaway PostgreSQL server of one test program (pgserver.sh: initdb in
// a temporary folder, 127.0.0.1 only, a free port, password login), and the
// connection strings and SQL the tests need. MOLVAR_PG_SCRIPT and
// MOLVAR_PG_STATE come from the build.
//
// With MOLVAR_TEST_PG_PORT set the tests use that server instead (host
// MOLVAR_TEST_PG_HOST, default 127.0.0.1; user MOLVAR_TEST_PG_USER, who may
// create databases; password MOLVAR_TEST_PG_PASSWORD): each case makes a
// database of its own there. The cases that stop or restart the server are
// skipped then.
#include <QFile>
#include <QProcess>
#include <QString>
#include <QtTest>

#include <atomic>
#include <string>
#include <vector>

#include "odbc.h"

namespace pgtest {

inline const QString Script = QStringLiteral(MOLVAR_PG_SCRIPT);

// One server for the test program's life.
struct TServer {
    QString State;
    QString Host = "127.0.0.1", Port, User = "molvar", Password;
    bool Own = true;   // started here (false: the one MOLVAR_TEST_PG_PORT names)

    // Runs pgserver.sh CMD; true when it succeeded.
    bool Run(const QString &Cmd) const
    {
        QProcess P;
        P.setProcessChannelMode(QProcess::ForwardedChannels);
        P.start("bash", {Script, Cmd, State});
        return P.waitForFinished(120000) && P.exitStatus() == QProcess::NormalExit && P.exitCode() == 0;
    }
    bool Start(const QString &Name)
    {
        if (qEnvironmentVariableIsSet("MOLVAR_TEST_PG_PORT")) {
            Own = false;
            Port = qEnvironmentVariable("MOLVAR_TEST_PG_PORT");
            Host = qEnvironmentVariable("MOLVAR_TEST_PG_HOST", "127.0.0.1");
            User = qEnvironmentVariable("MOLVAR_TEST_PG_USER", "molvar");
            Password = qEnvironmentVariable("MOLVAR_TEST_PG_PASSWORD");
            return true;
        }
        State = QStringLiteral(MOLVAR_PG_STATE) + "-" + Name;
        if (!Run("start"))
            return false;
        QFile F(State + "/conn");
        if (!F.open(QIODevice::ReadOnly))
            return false;
        for (const QByteArray &L : F.readAll().split('\n')) {
            if (L.startsWith("port="))
                Port = QString::fromUtf8(L.mid(5));
            if (L.startsWith("password="))
                Password = QString::fromUtf8(L.mid(9));
        }
        return !Port.isEmpty() && !Password.isEmpty();
    }
    bool Stop() const { return !Own || Run("stop"); }
    // Only the test's own server can be restarted or stopped for a while.
    bool Restart() const { return Own && Run("restart"); }
    bool Halt() const { return Own && Run("halt"); }

    // The connection string of database Db, without the password (what
    // --db takes).
    QString Conn(const QString &Db) const
    {
        return "Driver=PostgreSQL Unicode;Server=" + Host + ";Port=" + Port + ";Database=" + Db + ";Uid=" + User;
    }
    std::string FullConn(const QString &Db) const { return (Conn(Db) + ";Pwd=" + Password).toStdString(); }

    // Runs Sql on Db; the rows as text ("a|b" per row), or "ERROR: ..." .
    QStringList Sql(const QString &Db, const std::string &Statement, const std::vector<odbc::TValue> &Params = {}) const
    {
        odbc::TConnection C;
        odbc::TDiag D;
        if (!C.Connect(FullConn(Db), 10, D))
            return {"ERROR: " + QString::fromStdString(D.Message)};
        std::vector<odbc::TRow> Rows;
        if (!C.Execute(Statement, Params, D, &Rows))
            return {"ERROR: " + QString::fromStdString(D.Message)};
        QStringList Out;
        for (const odbc::TRow &R : Rows) {
            QStringList Cells;
            for (const odbc::TValue &V : R)
                Cells << (V.IsNull() ? QString("null")
                          : V.Kind == odbc::TValue::TKind::Int ? QString::number(V.Int)
                                                               : QString::fromStdString(V.Text));
            Out << Cells.join('|');
        }
        return Out;
    }

    // A new empty database of its own for one test case.
    QString Fresh(const QString &Name) const
    {
        static std::atomic<int> Seq{0};
        const QString Db = "t_" + Name + "_" + QString::number(++Seq);
        Sql("postgres", ("DROP DATABASE IF EXISTS " + Db).toStdString());
        const QStringList R = Sql("postgres", ("CREATE DATABASE " + Db).toStdString());
        if (!R.isEmpty())
            qWarning("%s", qPrintable(R.join('\n')));
        return Db;
    }
};

}  // namespace pgtest
