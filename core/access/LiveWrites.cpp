#include "LiveWrites.h"

#include "NumberRules.h"
#include "Quorlan.h"

namespace tornavex {

std::vector<int> BoardWords::ChangedRows(const ParamWords &fields) const {
    std::vector<int> rows;
    if (!words_)
        return rows;
    for (int row = 0; row < RegCount; ++row)
        if (fields[size_t(row)] != (*words_)[size_t(row)])
            rows.push_back(row);
    return rows;
}

void BoardWords::Write(int64_t device, int row, uint32_t word, SampleStream &stream) {
    if (!words_ || row < 0 || row >= RegCount)
        return;
    uint32_t &held = (*words_)[size_t(row)];
    PIO_Out32(device, ParamOffset(row), word);
    stream.AddEvent({0, row, QString::fromLatin1(RegTable[size_t(row)].Name), held, word,
                     EventText(row, held, word)});
    held = word;
}

std::vector<int> BoardWords::Apply(int64_t device, const ParamWords &fields,
                                   SampleStream &stream) {
    const std::vector<int> rows = ChangedRows(fields);
    for (int row : rows)
        Write(device, row, fields[size_t(row)], stream);
    return rows;
}

QString ShortRowName(int row) {
    QString name = QString::fromLatin1(RegTable[size_t(row)].Name);
    const QString pid = QStringLiteral("PID Control ");
    return name.startsWith(pid) ? name.mid(pid.size()) : name;
}

QString EventText(int row, uint32_t oldWord, uint32_t newWord) {
    const QString dot = QStringLiteral(".");
    return QStringLiteral("%1 %2 \u2192 %3")
        .arg(ShortRowName(row), DefaultText(row, oldWord, dot), DefaultText(row, newWord, dot));
}

} // namespace tornavex
