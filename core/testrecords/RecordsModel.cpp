/*
 * Feeds a table view from a record store that it borrows, keeping only the ids and the cell texts
 * of the rows read so far. Load() resets the list and reads the first page; after that the view
 * asks canFetchMore() and fetchMore() for further ones, and ReadPage() appends each. end_
 * remembers the last row read, where the next page takes up, and more_ says whether to try again.
 * Whole records are not held: RecordAt() queries for one by its id.
 */
#include "testrecords/RecordsModel.h"

#include "testrecords/RecordStore.h"

#include <QJsonDocument>
#include <QSqlError>
#include <QVariant>

namespace tornavex {

namespace {

// In the order of the Column enum, as are the cells ReadPage() fills; a new column has to go into
// all three at the same place.
const char *const Headers[] = {"Started (UTC)", "Serial",  "Board",
                               "Verdict",       "Station", "Operator"};

} // namespace

RecordsModel::RecordsModel(QObject *parent) : QAbstractTableModel(parent) {}

// A null store gives an empty list and succeeds. end_ is reset along with the filter, as a
// position in the old list means nothing in the new one.
Outcome RecordsModel::Load(RecordStore *store, const RecordFilter &filter) {
    beginResetModel();
    rows_.clear();
    store_ = store;
    filter_ = filter;
    end_ = {};
    more_ = store_ != nullptr;
    endResetModel();
    return more_ ? ReadPage() : Outcome(Done{});
}

// Lets go of the store as well, so it has to be called before a store still shown here is
// destroyed.
void RecordsModel::Clear() {
    beginResetModel();
    rows_.clear();
    store_ = nullptr;
    more_ = false;
    endResetModel();
}

QString RecordsModel::IdAt(int row) const {
    return row >= 0 && row < int(rows_.size()) ? rows_[row].id : QString();
}

QJsonObject RecordsModel::RecordAt(int row) const {
    if (store_ == nullptr || row < 0 || row >= int(rows_.size()))
        return {};
    QSqlQuery query(store_->Database());
    query.prepare(QStringLiteral("SELECT record FROM tornavex_records WHERE id = ?"));
    query.addBindValue(rows_[row].id);
    // A failed query and a record no longer in the store both give an empty object, as does text
    // that is not a JSON object.
    if (!query.exec() || !query.next())
        return {};
    return QJsonDocument::fromJson(query.value(0).toString().toUtf8()).object();
}

int RecordsModel::rowCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : int(rows_.size());
}

int RecordsModel::columnCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant RecordsModel::data(const QModelIndex &index, int role) const {
    if (!index.isValid() || role != Qt::DisplayRole || index.row() >= int(rows_.size()))
        return {};
    return rows_[index.row()].cells[index.column()];
}

QVariant RecordsModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
        section >= ColumnCount)
        return {};
    return QString::fromLatin1(Headers[section]);
}

bool RecordsModel::canFetchMore(const QModelIndex &parent) const {
    return !parent.isValid() && more_;
}

void RecordsModel::fetchMore(const QModelIndex &parent) {
    // A page that can't be read ends the list here; the view has nowhere to say why.
    if (canFetchMore(parent))
        static_cast<void>(ReadPage());
}

Outcome RecordsModel::ReadPage() {
    // store_ is not null here: both callers go by more_, which is set only with a store.
    QSqlQuery query = FindPage(*store_, filter_, end_, Batch);
    if (!query.isActive()) {
        more_ = false;
        return Problem{store_->ReadError(query)};
    }
    std::vector<Row> batch;
    batch.reserve(Batch);
    while (query.next()) {
        // The query's columns: id, station, operator, serial, board, device_id, started, ...
        end_ = {query.value(6).toString(), query.value(0).toString()};
        QString started = end_.started;
        started.replace(u'T', u' ');
        // "08:15:30.250Z" becomes "08:15:30"; end_ keeps the full text, which the next page needs.
        started.chop(5); // ".zzzZ": seconds are enough in a list
        Row row;
        row.id = end_.id;
        row.cells = {started,
                     query.value(3).toString(),
                     query.value(4).toString(),
                     query.value(8).toString(),
                     query.value(1).toString(),
                     query.value(2).toString()};
        batch.push_back(std::move(row));
    }
    // A page cut short by a read error is not the end of the list.
    const Outcome read =
        query.lastError().isValid() ? Outcome(Problem{store_->ReadError(query)}) : Outcome(Done{});
    // Only a full page suggests more. With 300 records the pages hold 256 and 44; with exactly
    // 256, a second, empty read ends the list.
    more_ = read && int(batch.size()) == Batch;
    if (batch.empty())
        return read;
    // The last row is inclusive: 44 rows after 256 are announced as 256 to 299. Rows read before
    // an error are still shown.
    beginInsertRows(QModelIndex(), int(rows_.size()), int(rows_.size() + batch.size()) - 1);
    for (Row &row : batch)
        rows_.push_back(std::move(row));
    endInsertRows();
    return read;
}

} // namespace tornavex
