// A throwaway PostgreSQL cluster for the records tests: initdb into a temporary folder,
// listening only on a Unix socket there, run as an unprivileged user when the tests run as
// root (the server refuses root). Missing server binaries fail the test that needs them.
#pragma once

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QUuid>

#include <pwd.h>
#include <unistd.h>

class PgCluster {
public:
    // Empty when the cluster runs; otherwise what went wrong.
    QString Start() {
        if (!QFile::exists(Bin(QStringLiteral("initdb"))))
            return QStringLiteral("PostgreSQL's server is not installed (%1 is missing; apt-get "
                                  "install postgresql)")
                .arg(Bin(QStringLiteral("initdb")));
        if (!dir_.isValid())
            return QStringLiteral("no temporary folder");
        const QString root = dir_.path();
        if (geteuid() == 0) {
            const passwd *user = getpwnam("nobody");
            if (!user)
                return QStringLiteral("no user 'nobody' to run the server as");
            if (chown(root.toLocal8Bit().constData(), user->pw_uid, user->pw_gid) != 0)
                return QStringLiteral("could not hand %1 to nobody").arg(root);
        }
        QString error =
            Run(Bin(QStringLiteral("initdb")),
                {QStringLiteral("-D"), Data(), QStringLiteral("-U"), QStringLiteral("postgres"),
                 QStringLiteral("--auth=trust"), QStringLiteral("--no-sync")});
        if (!error.isEmpty())
            return error;
        // A role that must give its password, ahead of the trusted rest.
        QFile hba(Data() + QStringLiteral("/pg_hba.conf"));
        if (!hba.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return QStringLiteral("pg_hba.conf could not be written");
        hba.write("local all bench scram-sha-256\nlocal all all trust\n");
        hba.close();
        error = Up();
        if (!error.isEmpty())
            return error;
        return Admin(QStringLiteral("CREATE ROLE bench LOGIN PASSWORD 'right-secret'; "
                                    "GRANT ALL ON SCHEMA public TO bench"));
    }
    ~PgCluster() {
        if (running_)
            Down();
    }

    QString Up() {
        const QString error =
            Run(Bin(QStringLiteral("pg_ctl")),
                {QStringLiteral("-D"), Data(), QStringLiteral("-w"), QStringLiteral("-l"),
                 dir_.path() + QStringLiteral("/server.log"), QStringLiteral("-o"),
                 QStringLiteral("-c listen_addresses='' -c unix_socket_directories='%1' -c "
                                "fsync=off")
                     .arg(dir_.path()),
                 QStringLiteral("start")});
        running_ = error.isEmpty();
        return error;
    }
    QString Down() {
        running_ = false;
        return Run(Bin(QStringLiteral("pg_ctl")),
                   {QStringLiteral("-D"), Data(), QStringLiteral("-w"), QStringLiteral("-m"),
                    QStringLiteral("fast"), QStringLiteral("stop")});
    }

    // The connection string a station uses (trusted superuser), or as the password role.
    QString Connection(const QString &user = QStringLiteral("postgres")) const {
        return QStringLiteral("host=%1 port=5432 dbname=postgres user=%2").arg(dir_.path(), user);
    }
    QString Folder() const { return dir_.path(); }

    // Runs SQL as the superuser; empty on success.
    QString Admin(const QString &sql) {
        const QString name = QUuid::createUuid().toString();
        QString error;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
            db.setConnectOptions(Connection());
            if (!db.open()) {
                error = db.lastError().text();
            } else {
                QSqlQuery query(db);
                if (!query.exec(sql))
                    error = query.lastError().text();
            }
        }
        QSqlDatabase::removeDatabase(name);
        return error;
    }
    // A single number from SQL as the superuser; -1 on failure.
    qint64 Number(const QString &sql) {
        const QString name = QUuid::createUuid().toString();
        qint64 value = -1;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
            db.setConnectOptions(Connection());
            if (db.open()) {
                QSqlQuery query(db);
                if (query.exec(sql) && query.next())
                    value = query.value(0).toLongLong();
            }
        }
        QSqlDatabase::removeDatabase(name);
        return value;
    }

private:
    static QString Bin(const QString &name) {
        return QStringLiteral("/usr/lib/postgresql/15/bin/") + name;
    }
    QString Data() const { return dir_.path() + QStringLiteral("/data"); }

    QString Run(const QString &program, const QStringList &args) {
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        if (geteuid() == 0)
            process.start(QStringLiteral("runuser"),
                          QStringList{QStringLiteral("-u"), QStringLiteral("nobody"),
                                      QStringLiteral("--"), program} +
                              args);
        else
            process.start(program, args);
        if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit ||
            process.exitCode() != 0)
            return QStringLiteral("%1 failed: %2")
                .arg(QFileInfo(program).fileName(), QString::fromLocal8Bit(process.readAll()));
        return {};
    }

    QTemporaryDir dir_{QDir::tempPath() + QStringLiteral("/tornavex-pg-XXXXXX")};
    bool running_ = false;
};
