// list: the boards, one line each, as the console's device list shows them.
#include "Commands.h"
#include "access/Devices.h"
#include "params/NumberRules.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace tornavex::cli {

// Text and JSON come from one ListBoards call and keep its order. No boards is a success: the text
// form prints nothing and the JSON form an empty array.
int ListCommand(const QStringList &args, Context &ctx) {
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Lists the boards the board library reports, one line each."));
    const QCommandLineOption json(QStringLiteral("json"),
                                  QStringLiteral("Writes a JSON array of the boards instead."));
    parser.addOption(json);
    if (auto done = Parse(parser, args, QStringLiteral("list [--json]"), ctx))
        return *done;
    if (!parser.positionalArguments().isEmpty())
        return Fail(ctx, ExitUsage, QStringLiteral("list takes no arguments"));

    const QList<BoardEntry> boards = ListBoards();
    if (!parser.isSet(json)) {
        for (const BoardEntry &board : boards)
            ctx.out << board.text << '\n';
        return ExitOk;
    }
    // The index is the board's place in this listing, counted from 0, so it can change when boards
    // are added or removed. The text form leaves it out, along with the device id.
    QJsonArray array;
    // The cast gives QJsonObject the 64-bit integer type it accepts, whatever the width of
    // qsizetype.
    for (qsizetype k = 0; k < boards.size(); ++k)
        array.append(QJsonObject{{QStringLiteral("index"), static_cast<qint64>(k)},
                                 {QStringLiteral("text"), boards[k].text},
                                 {QStringLiteral("deviceId"), HexText(boards[k].id, 4)}});
    ctx.out << QJsonDocument(array).toJson(QJsonDocument::Indented);
    return ExitOk;
}

} // namespace tornavex::cli
