// The main window's title bar follows the desktop's light or dark preference, as the user's other
// applications do. The preference is the desktop portal's appearance setting ("color-scheme", 1 =
// prefers dark) read over the session bus and followed when it changes; the window manager learns it
// from the window's _GTK_THEME_VARIANT property ("dark" or "light"), which the common X11 window
// managers use for the frame they draw. A preference that cannot be read changes nothing.
#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QPointer>

#include <optional>

class QDBusVariant;
class QVariant;
class QWidget;

namespace zorva::runner {

// 1 gives dark, 0 (no preference) and 2 (prefers light) give light; anything else gives no answer.
// Values wrapped in D-Bus variants, as the portal sends them, are unwrapped first.
std::optional<bool> darkFromColorScheme(const QVariant &value);

// Sets the window's theme variant. False where the window is not an X11 window.
bool applyTitleBarTheme(QWidget *window, bool dark);

class TitleBarTheme : public QObject
{
    Q_OBJECT
public:
    // Reads the preference without waiting for the answer and follows its changes.
    explicit TitleBarTheme(QWidget *window, QDBusConnection bus = QDBusConnection::sessionBus());

private slots:
    void settingChanged(const QString &group, const QString &key, const QDBusVariant &value);

private:
    void apply(const QVariant &value);

    QPointer<QWidget> m_window;
    QDBusConnection m_bus;
};

} // namespace zorva::runner
