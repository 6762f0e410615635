// A test station: keeps COUNT records through KeepRecord, printing each one's id and
// outcome once KeepRecord has returned. Its local store is $TORNAVEX_RECORDS_DIR.
#include "testrecords/RecordKeeping.h"
#include "testrecords/RecordSamples.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char *argv[]) {
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 4) {
        std::fprintf(stderr, "usage: records_writer STATION COUNT CONNECTION|-\n");
        return 64;
    }
    const QString station = args[1];
    const int count = args[2].toInt();
    const QString connection = args[3] == u"-" ? QString() : args[3];
    for (int i = 0; i < count; ++i) {
        const QJsonObject record =
            SampleRecord(station, QStringLiteral("%1-%2").arg(station).arg(i));
        const tornavex::KeepResult result = tornavex::KeepRecord(record, connection);
        std::printf("%s\t%d\t%d\t%d\t%s\n", qPrintable(record.value(u"id").toString()),
                    result.keptLocally, result.sent, result.waiting, qPrintable(result.message));
        std::fflush(stdout);
    }
    return 0;
}
