#pragma once

#include "stream/Poll.h"

#include <QWidget>

#include <cstdint>
#include <memory>

class QListWidget;

namespace tornavex {

class BoardSession;

class TDataForm;

// The stream and the board a data window shows, under the names they always had: views of
// the window's session, so they follow it onto the session it is put on.
class ShownStream {
public:
    SampleStream &operator*() const;
    SampleStream *operator->() const { return &**this; }
    operator SampleStream &() const { return **this; }
    uint64_t Next() const { return (**this).Next(); }
    const RunInfo &Run() const { return (**this).Run(); }
    void Restart(RunInfo run) const { (**this).Restart(std::move(run)); }

private:
    friend class TDataForm;
    explicit ShownStream(const TDataForm *form) : form_(form) {}
    const TDataForm *form_;
};

class ShownDevice {
public:
    operator int64_t() const;

private:
    friend class TDataForm;
    explicit ShownDevice(const TDataForm *form) : form_(form) {}
    const TDataForm *form_;
};

// The data window: samples of a session's board, newest first.
class TDataForm : public QWidget, public SampleSink {
    Q_OBJECT
public:
    // A window of its own session on board 0 until Show puts it on another.
    explicit TDataForm(QWidget *parent = nullptr);
    explicit TDataForm(BoardSession &session, QWidget *parent = nullptr);
    ~TDataForm() override;

    QListWidget *DataList;
    // Every sample the session read, for this window's list and whoever else attaches.
    ShownStream Stream{this};
    // The board whose samples this window shows.
    ShownDevice DeviceIndex{this};
    BoardSession &Session() const { return *session_; }

    // Shows the session's samples from its next tick on.
    void Show(BoardSession &session);
    void ClearData();
    // Reads one sample of the session's board and puts its line on top.
    void ReadSample();
    // Reads up to n samples of the session's board within the budget and shows the newest
    // of them in one update of the list, exactly as reading them one by one would. Returns
    // how many were read.
    uint64_t ReadSamples(uint32_t n, const PollBudget &budget);
    // Puts the tail's samples on top of the list, newest first, keeping MaxDataLines.
    void AddLines(const SampleTail &tail);

    void Consume(uint64_t first, std::span<const uint32_t> words) override;
    void TickEnd(uint32_t count) override;

private:
    std::unique_ptr<BoardSession> own_;
    BoardSession *session_ = nullptr;
    // The newest samples of the tick so far.
    SampleTail tickTail_;
};

extern TDataForm *DataForm;

} // namespace tornavex
