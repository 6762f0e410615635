#include "DataUnit.h"

#include "session/BoardSession.h"

#include "DataLineDelegate.h"
#include "Quorlan.h"
#include "RegTable.h"
#include "params/NumberRules.h"

#include <QListWidget>
#include <QVBoxLayout>

namespace tornavex {

TDataForm *DataForm = nullptr;

namespace {

// A line of the list: its sample, written out as 8 hexadecimal digits when the line is
// painted or its text read. Every item of the list is one.
class DataLine : public QListWidgetItem {
public:
    explicit DataLine(uint32_t word) : word_(word) {}
    // Shows another sample; the caller tells the view.
    void Show(uint32_t word) { word_ = word; }
    QVariant data(int role) const override {
        return role == Qt::DisplayRole ? QVariant(HexText(word_, 8)) : QListWidgetItem::data(role);
    }

private:
    uint32_t word_;
};

} // namespace

SampleStream &ShownStream::operator*() const {
    return form_->Session().Stream();
}

ShownDevice::operator int64_t() const {
    return form_->Session().Device();
}

TDataForm::TDataForm(QWidget *parent) : TDataForm(*new BoardSession(0), parent) {
    own_.reset(session_);
}

TDataForm::TDataForm(BoardSession &session, QWidget *parent) : QWidget(parent, Qt::Window) {
    setObjectName(QStringLiteral("DataForm"));
    setWindowTitle(QStringLiteral("Data"));
    // Closing this window only hides it; it must not keep the program alive either.
    setAttribute(Qt::WA_QuitOnClose, false);

    DataList = new QListWidget(this);
    DataList->setObjectName(QStringLiteral("DataList"));
    DataList->setUniformItemSizes(true);
    DataList->setItemDelegate(new DataLineDelegate(DataList));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(DataList);
    resize(136, 411);
    Show(session);
}

TDataForm::~TDataForm() {
    Stream->Detach(this);
}

void TDataForm::Show(BoardSession &session) {
    if (session_ == &session)
        return;
    if (session_ != nullptr)
        Stream->Detach(this);
    tickTail_ = {};
    session_ = &session;
    Stream->Attach(this);
    // The window it had of its own is of no use once it shows another.
    if (own_ && own_.get() != session_)
        own_.reset();
}

void TDataForm::ClearData() {
    DataList->clear();
}

void TDataForm::ReadSample() {
    const uint32_t word = PIO_In32(session_->Device(), DataOffset);
    Stream->Feed({&word, 1});
    Stream->EndTick(1);
}

uint64_t TDataForm::ReadSamples(uint32_t n, const PollBudget &budget) {
    const uint64_t read = tornavex::ReadSamples(session_->Device(), n, *Stream, budget);
    Stream->EndTick(n);
    return read;
}

void TDataForm::Consume(uint64_t, std::span<const uint32_t> words) {
    // Only the newest lines can be shown.
    const size_t skip = words.size() > MaxDataLines ? words.size() - MaxDataLines : 0;
    for (size_t i = skip; i < words.size(); ++i)
        tickTail_.Push(words[i]);
}

void TDataForm::TickEnd(uint32_t) {
    AddLines(tickTail_);
    tickTail_ = {};
}

void TDataForm::AddLines(const SampleTail &tail) {
    const int fresh = tail.Size();
    if (fresh == 0)
        return;
    if (fresh == MaxDataLines) {
        // A full screen of new lines: the items take the new samples, and the view hears of
        // it once, not once a line. Nothing is formatted until a line is painted or read.
        const int existing = DataList->count();
        for (int i = 0; i < existing; ++i)
            static_cast<DataLine *>(DataList->item(i))->Show(tail.Newest(i));
        if (existing > 0) {
            QAbstractItemModel *model = DataList->model();
            emit model->dataChanged(model->index(0, 0), model->index(existing - 1, 0),
                                    {Qt::DisplayRole});
        }
        for (int i = existing; i < fresh; ++i)
            DataList->addItem(new DataLine(tail.Newest(i)));
        return;
    }
    for (int i = fresh - 1; i >= 0; --i)
        DataList->insertItem(0, new DataLine(tail.Newest(i)));
    while (DataList->count() > MaxDataLines)
        delete DataList->takeItem(DataList->count() - 1);
}

} // namespace tornavex
