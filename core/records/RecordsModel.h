// The history's table: the filtered records, newest first, read from the store only as
// far as the view scrolls (canFetchMore/fetchMore), so a store of 100 000 opens at once.
#pragma once

#include "RecordQuery.h"

#include <QAbstractTableModel>
#include <QJsonObject>
#include <QSqlQuery>

#include <array>
#include <optional>
#include <vector>

namespace tornavex {

class RecordsModel : public QAbstractTableModel {
public:
    enum Column { Started, Serial, Board, Verdict, Station, Operator, ColumnCount };
    static constexpr int Batch = 256;

    explicit RecordsModel(QObject *parent = nullptr);

    // Runs the filtered query on store (kept by the caller while the model shows it) and
    // reads its first batch. Empty on success.
    QString Load(RecordStore *store, const RecordFilter &filter);
    void Clear();

    QString IdAt(int row) const;
    // The whole record of a row, read by its id; empty when it can't be read.
    QJsonObject RecordAt(int row) const;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    bool canFetchMore(const QModelIndex &parent) const override;
    void fetchMore(const QModelIndex &parent) override;

private:
    struct Row {
        QString id;
        std::array<QString, ColumnCount> cells;
    };
    RecordStore *store_ = nullptr;
    std::optional<QSqlQuery> query_;
    std::vector<Row> rows_;
};

} // namespace tornavex
