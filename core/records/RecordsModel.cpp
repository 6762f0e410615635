/*
 * Shows stored records as a read-only table that grows as the view scrolls. Load starts a query
 * and keeps it open, and fetchMore takes a batch of rows from it until it runs out. The list holds
 * display text and ids; the full JSON is read by RecordAt when asked for. The store is borrowed,
 * so it must outlive its use here, until Clear or another Load.
 */
#include "RecordsModel.h"

#include "RecordStore.h"

#include <QJsonDocument>
#include <QSqlError>
#include <QVariant>

namespace tornavex {

namespace {

// In the same order as the cells filled in fetchMore.
const char *const Headers[] = {"Started (UTC)", "Serial",  "Board",
                               "Verdict",       "Station", "Operator"};

} // namespace

RecordsModel::RecordsModel(QObject *parent) : QAbstractTableModel(parent) {}

QString RecordsModel::Load(RecordStore *store, const RecordFilter &filter) {
    beginResetModel();
    rows_.clear();
    // The old query goes before the store changes, since it runs on the old store's connection.
    query_.reset();
    store_ = store;
    QString error;
    if (store_ != nullptr) {
        query_.emplace(FindRecords(*store_, filter, false));
        if (!query_->isActive()) {
            error = SqlErrorText(query_->lastError());
            query_.reset();
        }
    }
    endResetModel();
    // The first batch waits until the reset has ended, because inserting rows announces its own
    // change to the views.
    if (canFetchMore(QModelIndex()))
        fetchMore(QModelIndex());
    return error;
}

void RecordsModel::Clear() {
    beginResetModel();
    rows_.clear();
    query_.reset();
    store_ = nullptr;
    endResetModel();
}

QString RecordsModel::IdAt(int row) const {
    return row >= 0 && row < int(rows_.size()) ? rows_[row].id : QString();
}

// Looks the record up by id. No store, a row out of range or a failed read gives an empty object.
QJsonObject RecordsModel::RecordAt(int row) const {
    if (store_ == nullptr || row < 0 || row >= int(rows_.size()))
        return {};
    QSqlQuery query(store_->Database());
    query.prepare(QStringLiteral("SELECT record FROM tornavex_records WHERE id = ?"));
    query.addBindValue(rows_[row].id);
    if (!query.exec() || !query.next())
        return {};
    return QJsonDocument::fromJson(query.value(0).toString().toUtf8()).object();
}

int RecordsModel::rowCount(const QModelIndex &parent) const {
    // A flat table: cells have no children, so a valid parent has no rows.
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
    return !parent.isValid() && query_.has_value();
}

void RecordsModel::fetchMore(const QModelIndex &parent) {
    if (!canFetchMore(parent))
        return;
    std::vector<Row> batch;
    batch.reserve(Batch);
    bool more = true;
    // The size is tested before next(), so a full batch does not step past a row and lose it. If
    // the rows end exactly with a batch, the query stays open and the following call finds nothing
    // and closes it.
    while (int(batch.size()) < Batch && (more = query_->next())) {
        // The query's columns: id, station, operator, serial, board, device_id, started, ...
        QString started = query_->value(6).toString();
        started.replace(u'T', u' ');
        // A time of 10:00:00.250Z is shown as 10:00:00.
        started.chop(5); // ".zzzZ": seconds are enough in a list
        Row row;
        row.id = query_->value(0).toString();
        row.cells = {started,
                     query_->value(3).toString(),
                     query_->value(4).toString(),
                     query_->value(8).toString(),
                     query_->value(1).toString(),
                     query_->value(2).toString()};
        batch.push_back(std::move(row));
    }
    if (!more)
        query_.reset(); // done: the statement need not hold the store's snapshot
    if (batch.empty())
        return;
    // The last index is inclusive: 50 new rows after 100 are announced as 100 to 149.
    beginInsertRows(QModelIndex(), int(rows_.size()), int(rows_.size() + batch.size()) - 1);
    for (Row &row : batch)
        rows_.push_back(std::move(row));
    endInsertRows();
}

} // namespace tornavex
