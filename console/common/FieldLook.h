// An entry field's validity: a property every window's fields keep, with its red look.
#pragma once

class QLineEdit;

namespace tornavex {

bool FieldValid(const QLineEdit *edit);
void SetFieldValid(QLineEdit *edit, bool valid);

} // namespace tornavex
