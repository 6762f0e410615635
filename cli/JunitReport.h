// A bench run's verdict as JUnit XML, so that a CI system shows a board's run as tests: one
// <testcase> per measure, a FAIL as <failure> with value and limits, an ERROR as <error> with
// its reason, and each measure's value and limits as <property> elements.
#pragma once

#include "base/Result.h"
#include "verdict/Verdict.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <optional>
#include <vector>

namespace tornavex::cli {

struct JunitRun {
    QString serial;
    QString board;  // the board's line in the device list
    QString limits; // the limits file's name member
    QString recordId;
    QDateTime started;
    double seconds = 0;
    std::vector<MeasureResult> measures; // in the file's order
    std::optional<QString> failure;      // why the board's run ended early
};

QByteArray JunitXml(const JunitRun &run);

// Whether the report can be tried there, checked before the run: not a folder, nor in a
// folder that does not exist.
Outcome CheckJunitPath(const QString &path);

// Writes the report atomically, or says why it could not.
Outcome WriteJunitReport(const QString &path, const JunitRun &run);

} // namespace tornavex::cli
