// How the Tune window writes its figures: in the user's decimal separator, "—" for none.
#pragma once

#include "analysis/FilterResponse.h"

#include <QLocale>
#include <QStringList>

#include <optional>

namespace tornavex::tune {

// Asked of the system locale, not of the default QLocale, at each call.
inline QString Separator() {
    return QLocale::system().decimalPoint();
}

// Replacing every point is enough for a plain number: with a comma locale "0.25" becomes "0,25".
inline QString Text(double value) {
    QString text = NumberText(value);
    return text.replace(QStringLiteral("."), Separator());
}

// The unit is added only to a present value; a missing one is the dash alone.
inline QString Optional(const std::optional<double> &value, const QString &unit = {}) {
    return value ? Text(*value) + unit : QStringLiteral("—");
}

// ShowSet addresses cells by position in this list, so a change of order here must be matched
// there.
inline const QStringList &TuneColumns() {
    static const QStringList columns = {
        QStringLiteral("Set"),      QStringLiteral("Kp"),           QStringLiteral("Ki"),
        QStringLiteral("Kd"),       QStringLiteral("Phase margin"), QStringLiteral("Gain margin"),
        QStringLiteral("Rise (s)"), QStringLiteral("Overshoot"),    QStringLiteral("Settling (s)"),
        QStringLiteral("Kf"),       QStringLiteral("Verdict")};
    return columns;
}

} // namespace tornavex::tune
