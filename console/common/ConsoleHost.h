// What the main window provides the windows it opens, so that none of them reaches into its
// fields: they read the fields as a set, propose texts for them and ask for its Test.
#pragma once

#include "params/ParamFile.h"

#include <QString>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

class QObject;

namespace tornavex {

// Texts for some rows and perhaps the rate, typed into the fields as the operator would.
struct FieldProposal {
    std::vector<std::pair<int, QString>> rows;
    std::optional<QString> rate;
};

class ConsoleHost {
public:
    // The 58 fields as they stand: texts, the rows' words, rate, start.
    virtual ParamSet CurrentParamSet() const = 0;
    // Calls changed, while context lives, after a row's or the rate's text changed and was read.
    virtual void WatchFields(QObject *context, std::function<void()> changed) = 0;
    virtual void ProposeFields(const FieldProposal &proposal) = 0;
    // The row's field is a step run's while held: it can't be typed into.
    virtual void HoldRow(int row, bool held) = 0;
    // Test's invalid-entry warning when any field is invalid; true when it was shown.
    virtual bool WarnIfInvalid() = 0;
    // The main window's Test, as pressing it.
    virtual void Test() = 0;
    // Asks to save unsaved work; true when the fields may be replaced.
    virtual bool MayReplaceFields() = 0;
    // Opens a parameter set into the fields; warns in a box and returns false when it can't.
    virtual bool OpenParamsFile(const QString &path) = 0;
    // The board's words changed outside a Test or live write (a step run's levels).
    virtual void BoardWordsChanged() = 0;

protected:
    ~ConsoleHost() = default;
};

} // namespace tornavex
