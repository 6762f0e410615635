#include "recording/RegularFile.h"

#include <QFile>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tornavex {

Result<int> OpenRegularFile(const QString &path) {
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return Problem{errno == ENOENT ? QStringLiteral("no such file")
                                       : QString::fromLocal8Bit(std::strerror(errno)).toLower()};
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return Problem{QStringLiteral("it is not a regular file")};
    }
    // Reads of a regular file never block anyway; the flag goes so nothing downstream
    // sees EAGAIN.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

} // namespace tornavex
