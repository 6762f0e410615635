// tornavex-cli run in-process: its exit code and what it printed, on a clock that jumps to
// each tick at once.
#pragma once

#include "Cli.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <QTextStream>
#include <QtDebug>

#include <algorithm>
#include <vector>

struct Result {
    int code;
    QString out;
    QString err;
};

// A clock that jumps to each tick at once, and resets that don't wait.
struct FastClock {
    tornavex::PollClock::time_point t{};
    tornavex::cli::Environment Env() {
        tornavex::cli::Environment env;
        env.pause = [] {};
        env.now = [this] { return t; };
        env.waitUntil = [this](tornavex::PollClock::time_point when) { t = std::max(t, when); };
        return env;
    }
};

inline Result Cli(const QStringList &args, const tornavex::cli::Environment &env) {
    QString out;
    QString err;
    QTextStream outStream(&out);
    QTextStream errStream(&err);
    const int code = tornavex::cli::RunCli(QStringList{QStringLiteral("tornavex-cli")} + args,
                                           outStream, errStream, env);
    return {code, out, err};
}

inline Result Cli(const QStringList &args) {
    FastClock clock;
    return Cli(args, clock.Env());
}

inline QJsonObject Json(const QString &text) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError)
        qWarning() << "not JSON:" << error.errorString() << text;
    return doc.object();
}

// The words of a CSV recording's rows, in file order, after checking each row's index.
inline std::vector<uint32_t> RecordedWords(const QString &path) {
    std::vector<uint32_t> words;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return words;
    bool header = false;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine().trimmed();
        if (line.startsWith('#'))
            continue;
        if (!header) {
            header = true;
            continue;
        }
        const QList<QByteArray> cells = line.split(',');
        if (cells.size() < 3 || cells[0].toULongLong() != words.size())
            return {}; // a row out of place
        words.push_back(cells[2].toUInt(nullptr, 16));
    }
    return words;
}
