/*
 * Turns one judged bench run into a JUnit XML report, the format that build servers read test
 * results from. JunitXml builds the whole document in memory: totals first, then the run's
 * properties, then one testcase per measure, each written by Testcase. WriteJunitReport puts those
 * bytes on disk, while CheckJunitPath lets a caller refuse an unusable path beforehand. The XML
 * goes out as a stream, so an element's attributes must be written before its content, and each
 * start needs its matching end.
 */
#include "JunitReport.h"

#include <QFileInfo>
#include <QSaveFile>
#include <QSysInfo>
#include <QXmlStreamWriter>

#include <algorithm>

namespace tornavex::cli {

namespace {

// A missing number reads "-" in messages.
QString Number(const std::optional<double> &v) {
    return v ? QString::number(*v, 'g', 10) : QStringLiteral("-");
}

// A side without a bound shows as a dash: a low of 1.5 and no high gives [1.5, -].
QString Bounds(const Limit &limit) {
    return QStringLiteral("[%1, %2]").arg(Number(limit.low), Number(limit.high));
}

void Property(QXmlStreamWriter &xml, const QString &name, const QString &value) {
    xml.writeStartElement(QStringLiteral("property"));
    xml.writeAttribute(QStringLiteral("name"), name);
    xml.writeAttribute(QStringLiteral("value"), value);
    xml.writeEndElement();
}

// Only Fail and Error add a child element. Any other verdict leaves a testcase that readers count
// as passed, with the exact verdict kept among its properties.
void Testcase(QXmlStreamWriter &xml, const QString &classname, const MeasureResult &m) {
    xml.writeStartElement(QStringLiteral("testcase"));
    xml.writeAttribute(QStringLiteral("name"), LimitName(m.limit));
    xml.writeAttribute(QStringLiteral("classname"), classname);
    // A measure has no duration of its own; the run's time stands on the suite.
    xml.writeAttribute(QStringLiteral("time"), QStringLiteral("0"));
    xml.writeStartElement(QStringLiteral("properties"));
    // A value or bound that does not exist has no property, rather than a text in place of a
    // number.
    if (m.value)
        Property(xml, QStringLiteral("value"), Number(m.value));
    if (m.limit.low)
        Property(xml, QStringLiteral("low"), Number(m.limit.low));
    if (m.limit.high)
        Property(xml, QStringLiteral("high"), Number(m.limit.high));
    Property(xml, QStringLiteral("marginal"), Number(m.limit.marginal));
    Property(xml, QStringLiteral("verdict"), VerdictText(m.verdict));
    xml.writeEndElement();
    // A value of 2.5 against limits 1 and 2 gives a message ending in "= 2.5 outside [1, 2]". The
    // element's text repeats the numbers and adds the marginal figure.
    if (m.verdict == BenchVerdict::Fail) {
        // A failure with no figure (a loop that oscillates) says why instead.
        const QString text = m.value
                                 ? QStringLiteral("%1 = %2 outside %3")
                                       .arg(LimitName(m.limit), Number(m.value), Bounds(m.limit))
                                 : QStringLiteral("%1: %2, limits %3")
                                       .arg(LimitName(m.limit), m.reason, Bounds(m.limit));
        xml.writeStartElement(QStringLiteral("failure"));
        xml.writeAttribute(QStringLiteral("message"), text);
        xml.writeAttribute(QStringLiteral("type"), QStringLiteral("FAIL"));
        xml.writeCharacters(QStringLiteral("value %1, low %2, high %3, marginal %4")
                                .arg(Number(m.value), Number(m.limit.low), Number(m.limit.high),
                                     Number(m.limit.marginal)));
        xml.writeEndElement();
    } else if (m.verdict == BenchVerdict::Error) {
        // An error has no figure to compare, so the reason takes its place in both message and
        // text.
        xml.writeStartElement(QStringLiteral("error"));
        xml.writeAttribute(QStringLiteral("message"),
                           QStringLiteral("%1: no value: %2").arg(LimitName(m.limit), m.reason));
        xml.writeAttribute(QStringLiteral("type"), QStringLiteral("ERROR"));
        xml.writeCharacters(m.reason);
        xml.writeEndElement();
    }
    xml.writeEndElement();
}

} // namespace

QByteArray JunitXml(const JunitRun &run) {
    // Counts the measures with one verdict, as text because attributes are strings. Verdicts other
    // than Fail and Error show up only in the tests total.
    const auto count = [&](BenchVerdict v) {
        return QString::number(
            std::count_if(run.measures.begin(), run.measures.end(),
                          [v](const MeasureResult &m) { return m.verdict == v; }));
    };
    const QString tests = QString::number(run.measures.size());
    const QString time = QString::number(run.seconds, 'f', 3);
    QByteArray bytes;
    QXmlStreamWriter xml(&bytes);
    xml.setAutoFormatting(true);
    xml.writeStartDocument();
    // The root holds a single suite, so both levels carry the same totals and must be changed
    // together.
    xml.writeStartElement(QStringLiteral("testsuites"));
    xml.writeAttribute(QStringLiteral("name"), QStringLiteral("tornavex bench"));
    xml.writeAttribute(QStringLiteral("tests"), tests);
    xml.writeAttribute(QStringLiteral("failures"), count(BenchVerdict::Fail));
    xml.writeAttribute(QStringLiteral("errors"), count(BenchVerdict::Error));
    xml.writeAttribute(QStringLiteral("time"), time);
    // One suite per board run, named by its serial.
    xml.writeStartElement(QStringLiteral("testsuite"));
    xml.writeAttribute(QStringLiteral("name"), run.serial);
    xml.writeAttribute(QStringLiteral("package"), QStringLiteral("tornavex"));
    xml.writeAttribute(QStringLiteral("id"), QStringLiteral("0"));
    // The schema's timestamp carries no zone: UTC, as the record's.
    xml.writeAttribute(QStringLiteral("timestamp"),
                       run.started.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")));
    xml.writeAttribute(QStringLiteral("hostname"), QSysInfo::machineHostName());
    xml.writeAttribute(QStringLiteral("tests"), tests);
    xml.writeAttribute(QStringLiteral("failures"), count(BenchVerdict::Fail));
    xml.writeAttribute(QStringLiteral("errors"), count(BenchVerdict::Error));
    xml.writeAttribute(QStringLiteral("skipped"), QStringLiteral("0"));
    xml.writeAttribute(QStringLiteral("time"), time);
    xml.writeStartElement(QStringLiteral("properties"));
    Property(xml, QStringLiteral("serial"), run.serial);
    Property(xml, QStringLiteral("board"), run.board);
    Property(xml, QStringLiteral("limits"), run.limits);
    // Worked out from the same measures as the testcases, so the overall verdict agrees with them.
    Property(xml, QStringLiteral("verdict"), VerdictText(RunVerdict(run.measures)));
    Property(xml, QStringLiteral("record"), run.recordId);
    // A board failure is not a measure, so it is left out of the totals and given here and in
    // system-err.
    if (run.failure)
        Property(xml, QStringLiteral("failure"), *run.failure);
    xml.writeEndElement();
    const QString classname = QStringLiteral("bench.") + run.serial;
    for (const MeasureResult &m : run.measures)
        Testcase(xml, classname, m);
    // Both output elements follow the testcases and are written even when empty.
    xml.writeTextElement(QStringLiteral("system-out"), QString());
    xml.writeTextElement(QStringLiteral("system-err"), run.failure.value_or(QString()));
    xml.writeEndElement();
    xml.writeEndElement();
    xml.writeEndDocument();
    return bytes;
}

// Looks only at the path and creates nothing. A bare file name is resolved against the working
// directory, so "report.xml" checks the current folder. Opening the file can still fail later.
Outcome CheckJunitPath(const QString &path) {
    const QFileInfo info(path);
    if (info.isDir())
        return Problem{QStringLiteral("--junit: \"%1\" is a folder").arg(path)};
    if (!QFileInfo(info.absolutePath()).isDir())
        return Problem{QStringLiteral("--junit: the folder of \"%1\" does not exist").arg(path)};
    return Done{};
}

// QSaveFile writes to a temporary file and renames it on commit, so a failure leaves an earlier
// report untouched.
Outcome WriteJunitReport(const QString &path, const JunitRun &run) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return Problem{file.errorString()};
    // The result of write needs no check of its own: QSaveFile remembers a write error and commit
    // then returns false.
    file.write(JunitXml(run));
    if (!file.commit())
        return Problem{file.errorString()};
    return Done{};
}

} // namespace tornavex::cli
