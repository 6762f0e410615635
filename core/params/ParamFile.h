// Parameter sets: the 56 register rows (text and word each), the rate and the start command,
// as the main window holds them, and their JSON file (docs/parameters.md). QtCore only.
#pragma once

#include "RegTable.h"
#include "base/Result.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QStringView>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace tornavex {

inline constexpr char ParamFormatName[] = "tornavex-parameters";
inline constexpr int ParamFormatVersion = 1;
// Larger files are refused unread.
inline constexpr qint64 MaxParamFileBytes = 1 << 20;
// An edit holds no longer text; a longer one would be cut short on the screen.
inline constexpr qsizetype MaxEntryTextLength = 32767;

struct ParamSet {
    // What each row's edit shows, and the word a test writes (the row's Value). They may
    // disagree only where the text is the word's own display form (rows 5 and 6 at start-up).
    std::array<QString, RegCount> texts;
    std::array<uint32_t, RegCount> words{};
    QString rate;  // decimal rule
    QString start; // hexadecimal rule
    // The decimal separator of texts and rate; "." when empty.
    QString separator;

    bool operator==(const ParamSet &) const = default;
};

// The built-in set, as at start-up: default words and their display texts, "10", "3E0FF".
ParamSet DefaultParamSet(QStringView separator);

// Puts a text into a row the way typing it does: the text always, the word only when the
// text reads by the row's rule. Returns whether it read.
bool ApplyRowText(ParamSet &set, int row, const QString &text);

// The fields whose text does not read by its rule: rate, start, the 56 rows (0 to 58);
// the window's InvalidEntryText(n) takes this count.
int CountInvalidEntries(const ParamSet &set);

// Rows whose words differ between two sets, in row order.
std::vector<int> DifferingRows(const ParamSet &a, const ParamSet &b);

// The file's JSON object; `saved` is written in UTC.
QJsonObject ParamSetJson(const ParamSet &set, const QDateTime &saved);
// The whole file: ParamSetJson, indented, UTF-8.
QByteArray ParamFileBytes(const ParamSet &set, const QDateTime &saved);

// Each gives a set read and checked, or the first problem in plain words (no file name, no
// full stop).
// Checks everything (format, version, 56 rows each once with its own name, words, texts,
// rate, start) before returning a set. Texts come back in `separator` (the reader's decimal
// separator), converted from the file's.
Result<ParamSet> ReadParamSet(const QByteArray &bytes, QStringView separator);
// The same from a file: only a regular file of at most MaxParamFileBytes is read.
Result<ParamSet> ReadParamFile(const QString &path, QStringView separator);
// The same checks on a JSON object already parsed (for example a recording's sidecar).
Result<ParamSet> ParamSetFromJson(const QJsonObject &json, QStringView separator);

// Writes the file atomically (QSaveFile): a failure leaves an earlier file whole. Refuses a
// target that exists and is not a regular file (device, pipe, folder). The problem is the
// system's reason in plain words.
Outcome SaveParamFile(const QString &path, const ParamSet &set,
                      const QDateTime &saved = QDateTime::currentDateTimeUtc());

// The messages the window's boxes and the command-line tool show, with the file's name:
// `Cannot open parameters from "x.json": row 29 "PID Control Kp1": word "3B83126G" is not
// hexadecimal.`
QString OpenFailureText(const QString &path, const QString &problem);
QString SaveFailureText(const QString &path, const QString &reason);

} // namespace tornavex
