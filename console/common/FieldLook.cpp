#include "common/FieldLook.h"

#include <QLineEdit>
#include <QPalette>

namespace tornavex {

bool FieldValid(const QLineEdit *edit) {
    return edit->property("Valid").toBool();
}

void SetFieldValid(QLineEdit *edit, bool valid) {
    if (edit->property("Valid").isValid() && FieldValid(edit) == valid)
        return;
    edit->setProperty("Valid", valid);
    if (valid) {
        // An empty palette drops every role set here, back to the inherited look.
        edit->setPalette(QPalette());
        return;
    }
    QPalette red = edit->palette();
    red.setColor(QPalette::Base, QColor(128, 0, 0));
    red.setColor(QPalette::Text, QColor(255, 128, 128));
    edit->setPalette(red);
}

} // namespace tornavex
