// Preloaded into a Qt program: ends it the moment its first window has painted, so that the
// process's run time, measured from outside, is its start-up. No teardown is counted.
#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>

#include <cstdlib>

namespace {

class FirstPaint : public QObject {
public:
    bool eventFilter(QObject *target, QEvent *event) override {
        if (event->type() == QEvent::Paint && target->isWidgetType() &&
            static_cast<QWidget *>(target)->isWindow() && !seen_) {
            seen_ = true;
            // After this paint has reached the screen's buffer.
            QTimer::singleShot(0, [] { std::_Exit(0); });
        }
        return false;
    }

private:
    bool seen_ = false;
};

void Install() {
    QCoreApplication::instance()->installEventFilter(new FirstPaint);
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(Install)
