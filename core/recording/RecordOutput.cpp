/*
 * Owns the one descriptor a recording is written through and turns system errors into RecordError.
 * CheckOutputPath() tells files from pipes; the constructor then opens and locks a regular file,
 * while a pipe gets its descriptor in Open(), which has to come before WriteAll(). Both waits go
 * in short steps and look at the caller's abandon flag, so that a stop can end them. written_
 * grows with each partial write, which lets the caller tell after an error how much went in.
 */
#include "recording/RecordOutput.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <optional>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tornavex {

namespace {

using namespace std::chrono_literals;

// How often a waiting writer looks whether it should give up.
constexpr auto WaitStep = 50ms;

} // namespace

QString SystemReason(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

OutputKind CheckOutputPath(const QString &path) {
    if (path.isEmpty())
        throw RecordError(QStringLiteral("No file name given"));
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) {
        // stat() follows links, so a link to nothing counts as new. A missing folder gives ENOENT
        // as well and comes to light when the constructor's open() fails.
        if (errno == ENOENT)
            return OutputKind::NewOrRegular;
        throw RecordError(SystemReason(errno));
    }
    if (S_ISREG(st.st_mode))
        return OutputKind::NewOrRegular;
    if (S_ISFIFO(st.st_mode))
        return OutputKind::Pipe;
    throw RecordError(S_ISDIR(st.st_mode)
                          ? QStringLiteral("It is a folder")
                          : QStringLiteral("It is neither a regular file nor a named pipe"));
}

RecordOutput::RecordOutput(const QString &path, OutputKind kind)
    : path_(path), nativePath_(QFile::encodeName(path).toStdString()), kind_(kind) {
    if (kind_ == OutputKind::Pipe)
        return;
    // Emptied only once it is ours: a file another recording writes (in this process or
    // another, the window's or the command line's) holds an advisory lock and is left whole.
    fd_ = ::open(nativePath_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd_ < 0)
        throw RecordError(SystemReason(errno));
    if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        // Saved first, as Close() may change errno. The destructor doesn't run when a constructor
        // throws, so the descriptor is closed here.
        const int error = errno;
        Close();
        throw RecordError(error == EWOULDBLOCK ? QStringLiteral("Another recording is writing it")
                                               : SystemReason(error));
    }
    if (::ftruncate(fd_, 0) != 0) {
        const int error = errno;
        Close();
        throw RecordError(SystemReason(error));
    }
}

RecordOutput::~RecordOutput() {
    Close();
}

void RecordOutput::Open(const std::atomic<bool> &abandon) {
    // Non-blocking, so that a pipe nobody ever reads can't hold the writer forever.
    std::optional<std::chrono::steady_clock::time_point> abandonedAt;
    while (fd_ < 0) {
        fd_ = ::open(nativePath_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd_ >= 0)
            break;
        // ENXIO is what a non-blocking open for writing gives while the pipe has no reader; that
        // and an interrupted call are tried again.
        if (errno != ENXIO && errno != EINTR)
            throw RecordError(SystemReason(errno));
        if (abandon.load()) {
            const auto now = std::chrono::steady_clock::now();
            // The limit runs from the first look that finds abandon set, not from the start of the
            // wait: with 5000 ms, a stop after an hour still gives a reader five seconds to come.
            abandonedAt = abandonedAt.value_or(now);
            if (now - *abandonedAt >= StallLimit)
                throw RecordError(QStringLiteral("No program opened the pipe for reading"));
        }
        std::this_thread::sleep_for(WaitStep);
    }
}

void RecordOutput::WriteAll(const char *data, size_t size, const std::atomic<bool> &abandon) {
    auto lastProgress = std::chrono::steady_clock::now();
    while (size > 0) {
        const ssize_t n = ::write(fd_, data, size);
        if (n > 0) {
            data += n;
            size -= static_cast<size_t>(n);
            written_ += static_cast<uint64_t>(n);
            lastProgress = std::chrono::steady_clock::now();
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // Here the time runs from the last bytes taken, or from the start of the call, so idle
            // time before abandon was set counts too.
            if (abandon.load() && std::chrono::steady_clock::now() - lastProgress >= StallLimit)
                throw RecordError(QStringLiteral("The pipe's reader took nothing for %1 s")
                                      .arg(std::chrono::duration<double>(StallLimit).count()));
            // The timeout brings the loop back to look at abandon even while the pipe stays full;
            // poll()'s answer isn't needed, as the next write() tells.
            pollfd p{fd_, POLLOUT, 0};
            ::poll(&p, 1, static_cast<int>(std::chrono::milliseconds(WaitStep).count()));
            continue;
        }
        // write() returning 0 for a non-empty buffer means nothing can go in either.
        throw RecordError(SystemReason(n < 0 ? errno : ENOSPC));
    }
}

bool RecordOutput::Truncate(uint64_t length) {
    if (kind_ == OutputKind::Pipe || fd_ < 0)
        return false;
    if (::ftruncate(fd_, static_cast<off_t>(length)) != 0)
        return false;
    // Changed only once the cut has worked, so that Written() stays the file's length.
    written_ = length;
    return true;
}

void RecordOutput::Close() {
    if (fd_ >= 0)
        ::close(fd_);
    // Makes a second call do nothing, as when the destructor follows the writer's Finish().
    fd_ = -1;
}

} // namespace tornavex
