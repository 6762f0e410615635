// Test records built to the record's contract, with what a case varies.
#pragma once

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QUuid>
#include <QtGlobal>

inline QJsonObject
SampleRecord(const QString &station, const QString &serial,
             const QString &verdict = QStringLiteral("PASS"),
             const QString &started = QStringLiteral("2026-12-15T19:30:01.123Z"),
             const QString &board = QStringLiteral("Quorlan DAQ-2 #0"),
             const QString &id = QUuid::createUuid().toString(QUuid::WithoutBraces)) {
    return QJsonObject{
        {QStringLiteral("format"), QStringLiteral("tornavex-record")},
        {QStringLiteral("version"), 1},
        {QStringLiteral("id"), id},
        {QStringLiteral("station"), station},
        {QStringLiteral("operator"), QStringLiteral("ada")},
        {QStringLiteral("serial"), serial},
        {QStringLiteral("board"), board},
        {QStringLiteral("deviceId"), 4660},
        {QStringLiteral("library"), QStringLiteral("libQuorlan.so 1.0")},
        {QStringLiteral("software"), QStringLiteral("Tornavex 0.1")},
        {QStringLiteral("started"), started},
        {QStringLiteral("ended"), started},
        {QStringLiteral("rateHz"), 1000},
        {QStringLiteral("startCommand"), QStringLiteral("0x1")},
        {QStringLiteral("params"), QJsonObject{{QStringLiteral("Kp1"), QStringLiteral("0.004")}}},
        {QStringLiteral("limits"), QJsonObject{}},
        {QStringLiteral("measures"),
         QJsonArray{QJsonObject{{QStringLiteral("measure"), QStringLiteral("rms1")},
                                {QStringLiteral("value"), 1.5},
                                {QStringLiteral("low"), 1},
                                {QStringLiteral("high"), 2},
                                {QStringLiteral("marginal"), false},
                                {QStringLiteral("verdict"), verdict},
                                {QStringLiteral("reason"), QString()}}}},
        {QStringLiteral("verdict"), verdict},
        {QStringLiteral("recording"), QJsonValue::Null},
    };
}

// Each test starts from an empty local store in folder, and no shared store.
inline void UseEmptyLocalStore(const QString &folder) {
    qputenv("TORNAVEX_RECORDS_DIR", folder.toLocal8Bit());
    qunsetenv("TORNAVEX_RECORDS");
    for (const QString &name : QDir(folder).entryList(QDir::Files))
        QFile::remove(folder + u'/' + name);
}
