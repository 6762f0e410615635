// Where a recording's bytes go: a regular file or a named pipe, written with plain POSIX
// calls so that a failure is known to the byte and a half-written row can be cut off.
#pragma once

#include <QString>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace tornavex {

// A recording that cannot go on; the text says why in plain words.
class RecordError : public std::runtime_error {
public:
    explicit RecordError(const QString &text) : std::runtime_error(text.toStdString()) {}
    QString Text() const { return QString::fromStdString(what()); }
};

// What the path names before anything is written.
enum class OutputKind { NewOrRegular, Pipe };

// Refuses a path that names neither a regular file (or nothing yet) nor a named pipe: a
// recording aimed at a device node or a folder would do harm or cannot work.
OutputKind CheckOutputPath(const QString &path);

class RecordOutput {
public:
    // A regular file is created (or emptied) at once, so that a wrong folder or a missing
    // permission shows before recording starts. A pipe is opened when its reader comes.
    RecordOutput(const QString &path, OutputKind kind);
    ~RecordOutput();
    RecordOutput(const RecordOutput &) = delete;
    RecordOutput &operator=(const RecordOutput &) = delete;

    OutputKind Kind() const { return kind_; }
    // Waits for a pipe's reader (giving up StallLimit after abandon is set); a file is
    // open already.
    void Open(const std::atomic<bool> &abandon);
    int Descriptor() const { return fd_; }

    // Writes every byte or throws RecordError. A pipe's reader that takes nothing for
    // StallLimit, while abandon is set, ends the wait with an error too.
    void WriteAll(const char *data, size_t size, const std::atomic<bool> &abandon);
    // Bytes written so far (for a file, the length it has).
    uint64_t Written() const { return written_; }
    // Cuts a regular file back to length bytes; false on a pipe or when it fails.
    bool Truncate(uint64_t length);
    void Close();

    std::chrono::milliseconds StallLimit{5000};

private:
    QString path_;
    std::string nativePath_;
    OutputKind kind_;
    int fd_ = -1;
    uint64_t written_ = 0;
};

// The system's reason for an errno value, in words ("No space left on device").
QString SystemReason(int error);

} // namespace tornavex
