/*
 * Reads a shared store's connection text, in either of its two forms, into one sorted key/value
 * map, then checks that map and writes it out as options for the driver. Both parsers fill the
 * same map, so the tests for a password, a database and a ';' are written once for both. A key
 * given twice keeps its last value, and the options come out in key order, not as typed. Messages
 * that quote the text pass it through MaskedConnection, which parses it again by itself.
 */
#include "testrecords/RecordsConnection.h"

#include <QUrl>
#include <QUrlQuery>

#include <map>

namespace tornavex {

namespace {

using Pairs = std::map<QString, QString>;

bool IsUri(const QString &text) {
    return text.startsWith(u"postgresql://") || text.startsWith(u"postgres://");
}

// libpq's keyword=value form: values may be single-quoted with \' and \\ inside.
Outcome ParsePairs(const QString &text, Pairs &pairs) {
    // Each pass of the outer loop reads one pair. Spaces around '=' are allowed, so "host = db"
    // gives host and db. Blank text succeeds with no pairs, and the caller then reports the
    // missing database.
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (true) {
        while (i < n && text[i].isSpace())
            ++i;
        if (i >= n)
            return Done{};
        const qsizetype keyStart = i;
        while (i < n && text[i] != u'=' && !text[i].isSpace())
            ++i;
        const QString key = text.mid(keyStart, i - keyStart);
        while (i < n && text[i].isSpace())
            ++i;
        // In "tests user=bench" the scan stops at the 'u' of user, so the message names 'tests'.
        if (i >= n || text[i] != u'=')
            return Problem{QStringLiteral("'%1' has no value (expected key=value)").arg(key)};
        ++i;
        while (i < n && text[i].isSpace())
            ++i;
        QString value;
        if (i < n && text[i] == u'\'') {
            ++i;
            bool closed = false;
            while (i < n) {
                // The escaped character is taken as it is, so \' does not end the value. A
                // backslash that is the last character has nothing to escape: it is kept, and the
                // value is then reported as unclosed.
                if (text[i] == u'\\' && i + 1 < n) {
                    value += text[i + 1];
                    i += 2;
                } else if (text[i] == u'\'') {
                    ++i;
                    closed = true;
                    break;
                } else {
                    value += text[i++];
                }
            }
            if (!closed)
                return Problem{QStringLiteral("the value of '%1' has no closing quote").arg(key)};
        } else {
            while (i < n && !text[i].isSpace()) {
                if (text[i] == u'\\' && i + 1 < n)
                    ++i;
                value += text[i++];
            }
        }
        // Reached with "=x": the key is empty, but its value has been read by now.
        if (key.isEmpty())
            return Problem{QStringLiteral("a value without a key")};
        pairs[key] = value;
    }
}

Outcome ParseUri(const QString &text, Pairs &pairs) {
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid())
        return Problem{QStringLiteral("not a valid URI (%1)").arg(url.errorString())};
    // Stored so that ParseSharedConnection finds the key and refuses the text.
    if (!url.password().isEmpty())
        pairs[QStringLiteral("password")] = url.password();
    if (!url.host().isEmpty())
        pairs[QStringLiteral("host")] = url.host();
    if (url.port() != -1)
        pairs[QStringLiteral("port")] = QString::number(url.port());
    if (!url.userName().isEmpty())
        pairs[QStringLiteral("user")] = url.userName();
    const QString db = url.path().mid(1);
    if (!db.isEmpty())
        pairs[QStringLiteral("dbname")] = db;
    const QUrlQuery query(url);
    for (const auto &[key, value] : query.queryItems(QUrl::FullyDecoded))
        pairs[key] = value;
    return Done{};
}

QString Quoted(QString value) {
    // Backslashes must be doubled first: done second, this would also double the ones put before
    // the quotes. The value a'b\c becomes 'a\'b\\c'.
    value.replace(u'\\', QStringLiteral("\\\\"));
    value.replace(u'\'', QStringLiteral("\\'"));
    return u'\'' + value + u'\'';
}

} // namespace

Result<SharedTarget> ParseSharedConnection(const QString &text) {
    SharedTarget target;
    const QString trimmed = text.trimmed();
    Pairs pairs;
    if (const Outcome read = IsUri(trimmed) ? ParseUri(trimmed, pairs) : ParsePairs(trimmed, pairs);
        !read)
        return Problem{QStringLiteral("The shared store's connection '%1' can't be read: %2.")
                           .arg(MaskedConnection(trimmed), read.Why())};
    // The key alone decides, so password='' is refused too.
    if (pairs.count(QStringLiteral("password")))
        return Problem{QStringLiteral("The shared store's connection '%1' holds a password; "
                                      "put it in a password file (~/.pgpass or PGPASSFILE) "
                                      "instead.")
                           .arg(MaskedConnection(trimmed))};
    const QString db =
        pairs.count(QStringLiteral("dbname")) ? pairs[QStringLiteral("dbname")] : QString();
    const QString service =
        pairs.count(QStringLiteral("service")) ? pairs[QStringLiteral("service")] : QString();
    // A service is enough, since its entry in libpq's service file can name the database.
    if (db.isEmpty() && service.isEmpty())
        return Problem{QStringLiteral("The shared store's connection '%1' names no database "
                                      "(dbname=...).")
                           .arg(MaskedConnection(trimmed))};
    QStringList options;
    for (const auto &[key, value] : pairs) {
        // The driver turns ';' into a separator, so such a value can't be passed whole.
        if (value.contains(u';'))
            return Problem{QStringLiteral("The shared store's connection: the value of '%1' "
                                          "holds a ';', which can't be passed on.")
                               .arg(key)};
        options << key + u'=' + Quoted(value);
    }
    target.options = options.join(u' ');
    // This default is only for the shown name; no host is added to the options. "dbname=tests"
    // gives the options dbname='tests' and shows localhost/tests.
    const QString host = pairs.count(QStringLiteral("host")) ? pairs[QStringLiteral("host")]
                                                             : QStringLiteral("localhost");
    target.shown = db.isEmpty() ? QStringLiteral("service %1").arg(service) : host + u'/' + db;
    return target;
}

QString MaskedConnection(const QString &text) {
    const QString trimmed = text.trimmed();
    if (IsUri(trimmed)) {
        QUrl url(trimmed);
        if (url.password().isEmpty())
            return trimmed;
        // Edited as text so the rest stays exactly as typed: user:PASSWORD@host.
        const qsizetype from = trimmed.indexOf(QStringLiteral("//")) + 2;
        qsizetype end = trimmed.indexOf(u'/', from);
        if (end < 0)
            end = trimmed.size();
        const qsizetype at = trimmed.lastIndexOf(u'@', end - 1);
        const qsizetype colon = trimmed.indexOf(u':', from);
        if (at > from && colon >= from && colon < at)
            return trimmed.left(colon + 1) + QStringLiteral("***") + trimmed.mid(at);
        return QStringLiteral("postgresql://***");
    }
    Pairs pairs;
    if (!ParsePairs(trimmed, pairs)) {
        // Unreadable: show nothing that might be a password.
        return trimmed.contains(QStringLiteral("password"), Qt::CaseInsensitive)
                   ? QStringLiteral("***")
                   : trimmed;
    }
    if (!pairs.count(QStringLiteral("password")))
        return trimmed;
    QStringList parts;
    // Rebuilt from the map, so pairs are in key order and values have lost their quotes: good for
    // reading, not for parsing again.
    for (const auto &[key, value] : pairs)
        parts << key + u'=' + (key == u"password" ? QStringLiteral("***") : value);
    return parts.join(u' ');
}

} // namespace tornavex
