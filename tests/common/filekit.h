#pragma once
// Files of the tests' program folders, read and written whole.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

// The whole content of a file ("" when it cannot be read).
inline QByteArray ReadAll(const QString &Path)
{
    QFile F(Path);
    return F.open(QIODevice::ReadOnly) ? F.readAll() : QByteArray();
}

// Replaces a file's content, making its folder when missing; a failure fails
// the current test.
inline void WriteAll(const QString &Path, const QByteArray &Bytes)
{
    QDir().mkpath(QFileInfo(Path).path());
    QFile F(Path);
    QVERIFY2(F.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(Path));
    QCOMPARE(F.write(Bytes), Bytes.size());
}
