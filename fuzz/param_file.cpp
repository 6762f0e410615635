// Fuzz target of the parameter-file reader. Input: the file's bytes.
// The reader must never crash or hang, and any set it accepts must pass the checks again,
// here written out independently of the reader: 56 rows each once under its own name, words
// of 1 to 8 hex digits, every text and the rate and start readable, each text holding its
// word (or showing it), and saving and reopening giving the very same set.
#include "params/NumberRules.h"
#include "params/ParamFile.h"
#include "params/RowRules.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void Accepted(const char *what, int row = -1) {
    std::fprintf(stderr, "MISMATCH: accepted a set that fails the checks: %s (row %d)\n", what,
                 row);
    std::abort();
}

void Check(bool ok, const char *what, int row = -1) {
    if (!ok)
        Accepted(what, row);
}

bool HexDigits(const QString &text) {
    if (text.isEmpty() || text.size() > 8)
        return false;
    for (QChar c : text)
        if (!QStringView(u"0123456789abcdefABCDEF").contains(c))
            return false;
    return true;
}

void VerifyAccepted(const QByteArray &bytes, const tornavex::ParamSet &set, QStringView here) {
    using namespace tornavex;
    const QJsonObject json =
        QJsonDocument::fromJson(bytes.startsWith("\xEF\xBB\xBF") ? bytes.sliced(3) : bytes)
            .object();
    Check(json.value(QLatin1String("format")).toString() == QLatin1String(ParamFormatName),
          "format");
    Check(json.value(QLatin1String("version")).toDouble() == ParamFormatVersion, "version");
    const QJsonArray rows = json.value(QLatin1String("registers")).toArray();
    Check(rows.size() == RegCount, "56 entries");
    std::array<int, RegCount> seen{};
    for (const QJsonValue &value : rows) {
        const QJsonObject entry = value.toObject();
        const double number = entry.value(QLatin1String("row")).toDouble(-1);
        Check(number >= 0 && number < RegCount && number == static_cast<int>(number), "row");
        const int row = static_cast<int>(number);
        ++seen[row];
        Check(entry.value(QLatin1String("name")).toString() == QLatin1String(RegTable[row].Name),
              "name", row);
        const QString word = entry.value(QLatin1String("word")).toString();
        Check(HexDigits(word), "word", row);
        Check(set.words[row] == word.toUInt(nullptr, 16), "word kept", row);
    }
    for (int row = 0; row < RegCount; ++row) {
        Check(seen[row] == 1, "each row once", row);
        const QString &text = set.texts[row];
        Check(text.size() <= MaxEntryTextLength, "text length", row);
        const std::optional<uint32_t> read = ReadRowText(row, text, here);
        Check(read.has_value(), "text reads", row);
        Check(*read == set.words[row] ||
                  (row != 0 && text == DefaultText(row, set.words[row], here)),
              "text holds its word", row);
    }
    Check(ReadDecimal(set.rate, here).has_value(), "rate reads");
    Check(ReadHex(set.start).has_value(), "start reads");
    Check(CountInvalidEntries(set) == 0, "no invalid entry");

    const tornavex::Result<tornavex::ParamSet> again =
        ReadParamSet(ParamFileBytes(set, QDateTime()), here);
    Check(again && *again == set, "saved and reopened unchanged");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    for (QStringView here : {QStringView(u"."), QStringView(u",")}) {
        const tornavex::Result<tornavex::ParamSet> load = tornavex::ReadParamSet(bytes, here);
        if (!load) {
            Check(!load.Why().isEmpty(), "a refusal names its problem");
            continue;
        }
        Check(load.Why().isEmpty() && load->separator == here, "accepted cleanly");
        VerifyAccepted(bytes, *load, here);
    }
    return 0;
}
