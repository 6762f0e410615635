// The main window's parameter sets: open, save, reset, changed rows marked, exact words shown.
#include "MainUnit.h"

#include "RegTable.h"
#include "access/TestSequence.h"
#include "common/ErrorBox.h"
#include "params/NumberRules.h"
#include "params/RowRules.h"

#include <QAction>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QTimer>

namespace tornavex {

namespace {

const QString FileFilter = QStringLiteral("Parameter sets (*.json);;All files (*)");
// Okabe-Ito vermilion: a row whose word is not on the board yet.
const QColor PendingColour(0xD5, 0x5E, 0x00);

// The locale is asked at each call and nothing is kept, so texts are read and shown with the
// separator in force at that moment.
QString Separator() {
    return QLocale::system().decimalPoint();
}

// The menu owns the new action. An empty key sequence, as Save As and Reset pass, leaves the
// action without a shortcut.
QAction *Action(QMenu *menu, const char *name, const char *text, QKeySequence keys) {
    QAction *action = menu->addAction(QLatin1String(text));
    action->setObjectName(QLatin1String(name));
    action->setShortcut(keys);
    return action;
}

// The one local file a drag carries, or an empty string.
QString DroppedFile(const QMimeData *data) {
    // The null test must come first, since the later ones use the data. A single link that is not
    // a local file passes here, but toLocalFile then gives an empty string, so callers need only
    // test for empty.
    if (data == nullptr || !data->hasUrls() || data->urls().size() != 1)
        return {};
    return data->urls().front().toLocalFile();
}

} // namespace

// Needs FileMenu to exist already. The register rows may come later, because nothing here touches
// them until an action is triggered.
void TMainForm::CreateParamsActions() {
    OpenParamsAction = Action(FileMenu, "OpenParamsAction", "&Open Parameters...",
                              QKeySequence(Qt::CTRL | Qt::Key_O));
    SaveParamsAction = Action(FileMenu, "SaveParamsAction", "&Save Parameters",
                              QKeySequence(Qt::CTRL | Qt::Key_S));
    SaveParamsAsAction =
        Action(FileMenu, "SaveParamsAsAction", "Save Parameters &As...", QKeySequence());
    ResetParamsAction = Action(FileMenu, "ResetParamsAction", "&Reset to Defaults", QKeySequence());
    FileMenu->addSeparator();
    connect(OpenParamsAction, &QAction::triggered, this, &TMainForm::OpenParamsActionClick);
    connect(SaveParamsAction, &QAction::triggered, this, &TMainForm::SaveParamsActionClick);
    connect(SaveParamsAsAction, &QAction::triggered, this, &TMainForm::SaveParamsAsActionClick);
    connect(ResetParamsAction, &QAction::triggered, this, &TMainForm::ResetParamsActionClick);
    setAcceptDrops(true);
}

// Call this once, after every row has its label and edit: ShowRowState uses both without a null
// test, and a second call would run each handler twice per edit.
void TMainForm::WatchParamFields() {
    // Connected after the rows' own handlers, so these see the word just stored.
    for (int row = 0; row < RegCount; ++row) {
        connect(RegTable[row].ValueEdit, &QLineEdit::textChanged, this, [this, row] {
            Guarded([&] {
                ShowRowState(row);
                ShowParamsTitle();
                ShowUnstableWarning();
            });
        });
        // The connection only reports later edits, so the row's first look has to be set by hand.
        ShowRowState(row);
    }
    // Rate and start have no row label or row tooltip to refresh, so only the title follows them
    // here.
    for (QLineEdit *edit : {RateEdit, StartEdit})
        connect(edit, &QLineEdit::textChanged, this,
                [this] { Guarded([&] { ShowParamsTitle(); }); });
}

// Rows without an edit yet are skipped and not picked up later, so call this once the rows are
// built. The connections end with the context object. The start command is not watched.
void TMainForm::WatchFields(QObject *context, std::function<void()> changed) {
    for (const TRegEntry &entry : RegTable)
        if (entry.ValueEdit != nullptr)
            connect(entry.ValueEdit, &QLineEdit::textChanged, context, changed);
    connect(RateEdit, &QLineEdit::textChanged, context, changed);
}

void TMainForm::ShowRowState(int row) {
    const TRegEntry &entry = RegTable[row];
    const QString separator = Separator();
    // Words are compared, not texts: another spelling that reads as the default word leaves the
    // row unmarked.
    const bool changed = entry.Value != DefaultWord(row);
    QFont font = entry.NameLabel->font();
    if (font.bold() != changed) {
        font.setBold(changed);
        entry.NameLabel->setFont(font);
    }
    entry.NameLabel->setProperty("Changed", changed);

    QStringList lines{
        QStringLiteral("Row %1, register offset 0x%2").arg(row).arg(HexText(ParamOffset(row), 3))};
    // A text that does not read is never stored, so Value is still the last good word. The tooltip
    // then gives both the reason and the word that is really held.
    if (Valid(entry.ValueEdit)) {
        lines << QStringLiteral("Holds %1").arg(ExactWordText(row, entry.Value, separator));
    } else {
        const QString why = CheckRowText(row, entry.ValueEdit->text(), separator).Why();
        lines << QStringLiteral("Invalid: the text %1").arg(why)
              << QStringLiteral("Still holds %1").arg(ExactWordText(row, entry.Value, separator));
    }
    if (changed)
        lines << QStringLiteral("Default %1").arg(ExactWordText(row, DefaultWord(row), separator));
    // Apart from the bold of a changed default: the label's colour, vermilion against black,
    // which every kind of colour vision tells apart by its lightness too.
    const bool pending = Board.Known() && entry.Value != Board.Words()[size_t(row)];
    // The property remembers the colour last applied, so the palette is touched only when the
    // state flips. On a fresh label it is unset and reads as false, which matches the plain
    // colour.
    if (entry.NameLabel->property("Pending").toBool() != pending) {
        QPalette palette = entry.NameLabel->palette();
        palette.setColor(QPalette::WindowText,
                         pending ? PendingColour : QPalette().color(QPalette::WindowText));
        entry.NameLabel->setPalette(palette);
        entry.NameLabel->setProperty("Pending", pending);
    }
    if (pending)
        lines << QStringLiteral("The board holds %1")
                     .arg(ExactWordText(row, Board.Words()[size_t(row)], separator))
              << QStringLiteral("Not on the board yet: Apply (F5) sends it");
    entry.ValueEdit->setToolTip(lines.join(u'\n'));
}

// Without a file the title given at construction stays. The [*] is Qt's placeholder, shown as an
// asterisk only while the window is marked modified.
void TMainForm::ShowParamsTitle() {
    if (ParamsPath.isEmpty())
        return;
    setWindowTitle(QStringLiteral("%1 - %2[*]")
                       .arg(QLatin1String(AppTitle), QFileInfo(ParamsPath).fileName()));
    // The whole set is compared with the one last read or saved, rather than a flag being raised
    // on each edit, so typing a value back clears the mark.
    setWindowModified(CurrentParamSet() != ParamsOnFile);
}

// Texts are taken as typed and words as last stored. With an invalid row the two disagree, which
// is why SaveParamsFile turns invalid entries away before it calls this.
ParamSet TMainForm::CurrentParamSet() const {
    ParamSet set;
    set.separator = Separator();
    if (set.separator.isEmpty())
        set.separator = QStringLiteral(".");
    for (int row = 0; row < RegCount; ++row) {
        set.texts[row] = RegTable[row].ValueEdit->text();
        set.words[row] = RegTable[row].Value;
    }
    set.rate = RateEdit->text();
    set.start = StartEdit->text();
    return set;
}

// Puts a whole set into the fields without asking. Callers settle unsaved changes first, and
// whoever changes ParamsPath or ParamsOnFile does so before the call, since the title is worked
// out at the end.
void TMainForm::ApplyParamSet(const ParamSet &set) {
    for (int row = 0; row < RegCount; ++row) {
        QLineEdit *edit = RegTable[row].ValueEdit;
        {
            // With signals on, the row's handler would read the text back and store its own
            // result, and the title would be refreshed halfway through the set. The block ends
            // with the inner braces.
            const QSignalBlocker quiet(edit);
            edit->setText(set.texts[row]);
        }
        // The silenced handler would have stored the word and cleared an invalid mark, so both are
        // done here.
        RegTable[row].Value = set.words[row];
        SetValid(edit, true);
    }
    // Their own handlers check them; a set's rate and start always read.
    RateEdit->setText(set.rate);
    StartEdit->setText(set.start);
    for (int row = 0; row < RegCount; ++row)
        ShowRowState(row);
    // setText emits nothing when the text is unchanged, so the title cannot be left to the rate
    // and start handlers.
    ShowParamsTitle();
}

// The file is read in full before anything is changed, so a failure leaves the fields, the path
// and the title as they were. It does not ask about unsaved changes; callers go through
// MayReplaceFields first.
bool TMainForm::OpenParamsFile(const QString &path) {
    const Result<ParamSet> load = ReadParamFile(path, Separator());
    if (!load) {
        QMessageBox box(QMessageBox::Warning, QStringLiteral("Cannot open parameters"),
                        OpenFailureText(path, load.Why()), QMessageBox::Ok, this);
        box.setObjectName(QStringLiteral("OpenParamsBox"));
        box.exec();
        return false;
    }
    ParamsPath = path;
    ParamsOnFile = *load;
    ApplyParamSet(*load);
    return true;
}

// Returns true when the caller must stop. Focus moves after the box has closed, so the user lands
// in the field to be corrected.
bool TMainForm::WarnIfInvalid() {
    const int invalid = InvalidEntryCount();
    if (invalid == 0)
        return false;
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Invalid Entry"),
                    InvalidEntryText(invalid), QMessageBox::Ok, this);
    box.setObjectName(QStringLiteral("InvalidEntryBox"));
    box.exec();
    FocusFirstInvalid();
    return true;
}

// Counts fields, not kinds of error: a bad rate and two bad rows give 3.
int TMainForm::InvalidEntryCount() const {
    int invalid = Valid(RateEdit) ? 0 : 1;
    invalid += Valid(StartEdit) ? 0 : 1;
    for (const TRegEntry &entry : RegTable)
        invalid += Valid(entry.ValueEdit) ? 0 : 1;
    return invalid;
}

// Searches in the window's order from top to bottom: the rows first, then rate and start. Only the
// rows sit in the scroll area, so only they need scrolling into view.
void TMainForm::FocusFirstInvalid() {
    for (const TRegEntry &entry : RegTable) {
        if (!Valid(entry.ValueEdit)) {
            entry.ValueEdit->setFocus(Qt::OtherFocusReason);
            RegScroll->ensureWidgetVisible(entry.ValueEdit);
            return;
        }
    }
    for (QLineEdit *edit : {RateEdit, StartEdit}) {
        if (!Valid(edit)) {
            edit->setFocus(Qt::OtherFocusReason);
            return;
        }
    }
}

bool TMainForm::SaveParamsFile(const QString &path) {
    if (WarnIfInvalid())
        return false;
    // One snapshot is both written and remembered, so ParamsOnFile is the set that went into the
    // file.
    const ParamSet set = CurrentParamSet();
    if (const Outcome saved = SaveParamFile(path, set); !saved) {
        QMessageBox box(QMessageBox::Warning, QStringLiteral("Cannot save parameters"),
                        SaveFailureText(path, saved.Why()), QMessageBox::Ok, this);
        box.setObjectName(QStringLiteral("SaveParamsBox"));
        box.exec();
        return false;
    }
    // Reached only after a successful write. A failed Save As therefore keeps the former file as
    // the current one, and the changes still count as unsaved.
    ParamsPath = path;
    ParamsOnFile = set;
    ShowParamsTitle();
    return true;
}

// With no file yet, the defaults stand in for the saved set, so an untouched window has nothing to
// save.
bool TMainForm::HasUnsavedChanges() const {
    return CurrentParamSet() !=
           (ParamsPath.isEmpty() ? DefaultParamSet(Separator()) : ParamsOnFile);
}

// True means the caller may overwrite the fields: nothing was unsaved, the user chose Discard, or
// the save succeeded. A cancelled dialog, an invalid entry or a failed write gives false, so work
// is not lost by a save that did not happen.
bool TMainForm::MayReplaceFields() {
    if (!HasUnsavedChanges())
        return true;
    const QString name =
        ParamsPath.isEmpty() ? QStringLiteral("Untitled") : QFileInfo(ParamsPath).fileName();
    QMessageBox box(QMessageBox::Warning, QString::fromLatin1(AppTitle),
                    QStringLiteral("Save changes to %1?").arg(name),
                    QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, this);
    box.setObjectName(QStringLiteral("SaveChangesBox"));
    box.setDefaultButton(QMessageBox::Save);
    switch (box.exec()) {
    case QMessageBox::Discard:
        return true;
    case QMessageBox::Save: {
        QString path = ParamsPath;
        if (path.isEmpty()) {
            path = QFileDialog::getSaveFileName(this, QStringLiteral("Save Parameters As"), {},
                                                FileFilter);
            if (path.isEmpty())
                return false;
            // Only a name with no suffix at all is extended: "motor" becomes "motor.json", while
            // "motor.txt" stays.
            if (QFileInfo(path).suffix().isEmpty())
                path += QStringLiteral(".json");
        }
        return SaveParamsFile(path);
    }
    default:
        return false;
    }
}

void TMainForm::closeEvent(QCloseEvent *event) {
    Guarded([&] {
        // Before any set was opened or saved the window closes as it always has.
        if (!ParamsPath.isEmpty() && !MayReplaceFields())
            event->ignore();
    });
}

// The save question comes before the file dialog. Cancelling the dialog after Discard still leaves
// the fields untouched, since only OpenParamsFile replaces them.
void TMainForm::OpenParamsActionClick() {
    Guarded([&] {
        if (!MayReplaceFields())
            return;
        const QString path = QFileDialog::getOpenFileName(this, QStringLiteral("Open Parameters"),
                                                          QFileInfo(ParamsPath).path(), FileFilter);
        if (!path.isEmpty())
            OpenParamsFile(path);
    });
}

void TMainForm::SaveParamsActionClick() {
    Guarded([&] {
        if (ParamsPath.isEmpty())
            SaveParamsAsActionClick();
        else
            SaveParamsFile(ParamsPath);
    });
}

// The current path is offered as the starting name. SaveParamsFile makes the chosen path the
// current one, so later plain saves go there.
void TMainForm::SaveParamsAsActionClick() {
    Guarded([&] {
        QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Save Parameters As"),
                                                    ParamsPath, FileFilter);
        if (path.isEmpty())
            return;
        if (QFileInfo(path).suffix().isEmpty())
            path += QStringLiteral(".json");
        SaveParamsFile(path);
    });
}

// One question is asked, not two. The path is kept: after a reset the defaults are compared with
// the open file, and the next Save writes them to it.
void TMainForm::ResetParamsActionClick() {
    Guarded([&] {
        // Unsaved work gets the save question; otherwise nothing is lost but the look.
        if (HasUnsavedChanges()) {
            if (MayReplaceFields())
                ApplyParamSet(DefaultParamSet(Separator()));
            return;
        }
        // The 56 is fixed text and does not follow RegCount.
        QMessageBox box(QMessageBox::Question, QStringLiteral("Reset to Defaults"),
                        QStringLiteral("Put all 56 registers, the rate and the start command "
                                       "back to their defaults?"),
                        QMessageBox::Yes | QMessageBox::No, this);
        box.setObjectName(QStringLiteral("ResetParamsBox"));
        // Enter pressed without reading changes nothing.
        box.setDefaultButton(QMessageBox::No);
        if (box.exec() == QMessageBox::Yes)
            ApplyParamSet(DefaultParamSet(Separator()));
    });
}

// Qt delivers a drop only if the drag was accepted on entry, so other content is turned away here.
void TMainForm::dragEnterEvent(QDragEnterEvent *event) {
    if (!DroppedFile(event->mimeData()).isEmpty())
        event->acceptProposedAction();
}

void TMainForm::dropEvent(QDropEvent *event) {
    Guarded([&] {
        // The path is copied out now and captured by value, because the event's data does not
        // outlive the drop.
        const QString path = DroppedFile(event->mimeData());
        if (path.isEmpty())
            return;
        event->acceptProposedAction();
        // After the drop has finished: the drag's source waits while a box is open.
        QTimer::singleShot(0, this, [this, path] {
            // The outer Guarded has returned by the time the timer fires, so the delayed work
            // needs its own.
            Guarded([&] {
                if (MayReplaceFields())
                    OpenParamsFile(path);
            });
        });
    });
}

} // namespace tornavex
