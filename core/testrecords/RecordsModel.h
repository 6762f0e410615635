// The history's table: the filtered records, newest first, read from the store a page at a
// time as the view scrolls (canFetchMore/fetchMore), so a store of 100 000 opens at once.
#pragma once

#include "testrecords/RecordQuery.h"

#include <QAbstractTableModel>
#include <QJsonObject>
#include <QSqlQuery>

#include <array>
#include <vector>

namespace tornavex {

class RecordsModel : public QAbstractTableModel {
public:
    enum Column { Started, Serial, Board, Verdict, Station, Operator, ColumnCount };
    static constexpr int Batch = 256;

    explicit RecordsModel(QObject *parent = nullptr);

    // Shows the filtered records of store (kept by the caller while the model shows it),
    // reading the first page.
    Outcome Load(RecordStore *store, const RecordFilter &filter);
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
    Outcome ReadPage();
    RecordStore *store_ = nullptr;
    RecordFilter filter_;
    PageEnd end_;
    bool more_ = false;
    std::vector<Row> rows_;
};

} // namespace tornavex
