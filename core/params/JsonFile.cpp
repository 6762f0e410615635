#include "params/JsonFile.h"

#include "params/JsonStrict.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSaveFile>
#include <QStringDecoder>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tornavex {

namespace {

Problem Refuse(const QString &problem) {
    return {problem};
}

QString SizeText(qint64 maxBytes) {
    return maxBytes % (1 << 20) == 0 ? QStringLiteral("%1 MiB").arg(maxBytes >> 20)
                                     : QStringLiteral("%1 bytes").arg(maxBytes);
}

// Why a file cannot be written, as the system puts it ("Read-only file system"); QSaveFile
// words some refusals itself. Falls back to Qt's text.
QString SystemReason(const QFileInfo &target, const QString &qtReason) {
    const QByteArray folder = QFile::encodeName(target.absolutePath());
    const QByteArray file = QFile::encodeName(target.absoluteFilePath());
    if (::access(folder.constData(), W_OK) != 0 ||
        (target.exists() && ::access(file.constData(), W_OK) != 0))
        return QString::fromLocal8Bit(std::strerror(errno));
    return qtReason;
}

} // namespace

Result<QJsonObject> ReadJsonObject(const QByteArray &bytes, qint64 maxBytes) {
    if (bytes.size() > maxBytes)
        return Refuse(QStringLiteral("the file is larger than ") + SizeText(maxBytes));
    QByteArrayView body(bytes);
    if (body.startsWith("\xEF\xBB\xBF"))
        body = body.sliced(3);
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The decoder works when its result becomes a string.
    const QString decoded = utf8(body);
    if (utf8.hasError())
        return Refuse(QStringLiteral("the file is not UTF-8 text"));
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(body.toByteArray(), &error);
    if (error.error != QJsonParseError::NoError)
        return Refuse(QStringLiteral("the file is not JSON (%1 at byte %2)")
                          .arg(error.errorString())
                          .arg(error.offset));
    if (!document.isObject())
        return Refuse(QStringLiteral("the file holds no JSON object"));
    if (const Outcome strict = CheckStrictJson(body); !strict)
        return Refuse(strict.Why());
    return document.object();
}

Result<QJsonObject> ReadJsonObjectFile(const QString &path, qint64 maxBytes) {
    const QFileInfo info(path);
    if (!info.exists()) {
        // Missing is only one way not to be there: a symbolic link loop says so itself.
        struct stat st {};
        if (::stat(QFile::encodeName(path).constData(), &st) != 0 && errno != ENOENT)
            return Refuse(QString::fromLocal8Bit(std::strerror(errno)).toLower());
        return Refuse(QStringLiteral("no such file"));
    }
    // A device or a pipe could block or never end.
    if (!info.isFile())
        return Refuse(QStringLiteral("it is not a regular file"));
    if (info.size() > maxBytes)
        return Refuse(QStringLiteral("the file is larger than ") + SizeText(maxBytes));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Refuse(file.errorString());
    const QByteArray bytes = file.read(maxBytes + 1);
    if (file.error() != QFileDevice::NoError)
        return Refuse(file.errorString());
    return ReadJsonObject(bytes, maxBytes);
}

Outcome SaveFileAtomically(const QString &path, const QByteArray &bytes) {
    const QFileInfo info(path);
    // QSaveFile renames over the target: run as root, that would replace a device node.
    if (info.exists() && !info.isFile())
        return Problem{QStringLiteral("it exists and is not a regular file")};
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return Problem{SystemReason(info, file.errorString())};
    // The write lands in Qt's buffer; flushing here is what meets a full disk. Qt 6.4's commit
    // would rename a file whose last flush failed, replacing the earlier file with a stub.
    errno = 0;
    if (file.write(bytes) != bytes.size() || !file.flush() ||
        file.error() != QFileDevice::NoError) {
        // Qt leaves some write errors (EFBIG past a file size limit) as "Unknown error".
        const int error = errno;
        QString reason = file.errorString();
        if (error != 0 && (reason.isEmpty() || reason == QLatin1String("Unknown error")))
            reason = QString::fromLocal8Bit(std::strerror(error));
        file.cancelWriting();
        return Problem{reason};
    }
    if (!file.commit())
        return Problem{file.errorString()};
    return Done{};
}

} // namespace tornavex
