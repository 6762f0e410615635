// The shared store's connection: a libpq connection string or URI, turned into what the
// PostgreSQL driver takes, and a form safe to show. A password never comes from here.
#pragma once

#include "base/Result.h"

#include <QString>

namespace tornavex {

struct SharedTarget {
    QString options; // key='value' pairs for the driver's connect options
    QString shown;   // "HOST/DB", for messages; never holds a password
};

// Reads "host=/run/db dbname=tests user=bench" or "postgresql://bench@db.lab:5432/tests".
// A password in the text is refused (libpq's password file or service file holds it), and
// a text naming no database (nor a service) is an error.
Result<SharedTarget> ParseSharedConnection(const QString &text);

// The text with any password replaced by ***, for showing back to the user.
QString MaskedConnection(const QString &text);

} // namespace tornavex
