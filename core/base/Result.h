// What a load, a check or an action that can fail returns: its value, or the problem in
// plain words (one sentence, no full stop at the end unless the text needs one).
#pragma once

#include <QString>

#include <utility>
#include <variant>

namespace tornavex {

struct Problem {
    QString why;
};

template <class T> class [[nodiscard]] Result {
public:
    Result(T value) : v_(std::move(value)) {}
    Result(Problem problem) : v_(std::move(problem)) {}

    bool Ok() const { return std::holds_alternative<T>(v_); }
    explicit operator bool() const { return Ok(); }
    const T &Value() const & { return std::get<T>(v_); }
    T &Value() & { return std::get<T>(v_); }
    T &&Value() && { return std::get<T>(std::move(v_)); }
    const T &operator*() const & { return Value(); }
    const T *operator->() const { return &Value(); }
    // Empty when it succeeded.
    QString Why() const { return Ok() ? QString() : std::get<Problem>(v_).why; }

private:
    std::variant<T, Problem> v_;
};

// An action with nothing to hand back.
struct Done {};
using Outcome = Result<Done>;

} // namespace tornavex
