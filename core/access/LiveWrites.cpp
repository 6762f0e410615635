#include "access/LiveWrites.h"

#include "Quorlan.h"
#include "params/NumberRules.h"
#include "stream/Poll.h"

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

namespace {

// Samples waiting on the board; a count that means nothing to read waits none.
uint32_t Waiting(int64_t device) {
    const uint32_t count = PIO_In32(device, CountOffset);
    return NothingToRead(count) ? 0 : count;
}

} // namespace

std::optional<StreamEvent> BoardWords::Write(int64_t device, int row, uint32_t word,
                                             SampleStream &stream) {
    if (!words_ || row < 0 || row >= RegCount)
        return std::nullopt;
    uint32_t &held = (*words_)[size_t(row)];
    // The board keeps converting while the write travels: the samples waiting just before
    // and just after it bracket the first one converted with the new word.
    const uint32_t before = Waiting(device);
    PIO_Out32(device, ParamOffset(row), word);
    const uint32_t after = Waiting(device);
    const StreamEvent event = stream.AddEvent(
        {0, 0, row, QString::fromLatin1(RegTable[size_t(row)].Name), held, word,
         EventText(row, held, word)},
        before, after);
    held = word;
    return event;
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
    QString from = DefaultText(row, oldWord, dot), to = DefaultText(row, newWord, dot);
    // Two words that read alike (a denormal and zero) still differ: show the words too.
    if (from == to && oldWord != newWord) {
        from += QStringLiteral(" (0x%1)").arg(HexText(oldWord, 8));
        to += QStringLiteral(" (0x%1)").arg(HexText(newWord, 8));
    }
    return QStringLiteral("%1 %2 \u2192 %3").arg(ShortRowName(row), from, to);
}

} // namespace tornavex
