/*
 * Turns color-scheme values from the session bus into a property of an X11 window. The answer to
 * one asynchronous Read and the later SettingChanged signals meet in TitleBarTheme::apply, which
 * decodes the value with darkFromColorScheme and passes a usable answer to applyTitleBarTheme. The
 * signal is connected before the read is sent, so a change in between is not missed.
 */
#include "title_bar_theme.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QWidget>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace zorva::runner {

namespace {

const QString kPortal = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kSettings = QStringLiteral("org.freedesktop.portal.Settings");
const QString kGroup = QStringLiteral("org.freedesktop.appearance");
const QString kKey = QStringLiteral("color-scheme");

} // namespace

std::optional<bool> darkFromColorScheme(const QVariant &value)
{
    QVariant v = value;
    // A loop, because Read can answer with a variant inside a variant while the signal carries a
    // single layer.
    while (v.metaType() == QMetaType::fromType<QDBusVariant>())
        v = v.value<QDBusVariant>().variant();
    bool ok = false;
    const uint scheme = v.toUInt(&ok);
    // toUInt would also convert a text such as "1", so strings are refused by their type.
    if (!ok || v.metaType().id() == QMetaType::QString || scheme > 2)
        return std::nullopt;
    return scheme == 1;
}

bool applyTitleBarTheme(QWidget *window, bool dark)
{
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->display() || !window)
        return false;
    Display *display = x11->display();
    const QByteArray variant = dark ? QByteArrayLiteral("dark") : QByteArrayLiteral("light");
    // winId() creates the native window if there is none yet. Format 8 makes the last argument a
    // count of bytes, 4 for "dark" and 5 for "light", without a terminator.
    XChangeProperty(display, Window(window->winId()), XInternAtom(display, "_GTK_THEME_VARIANT", False),
                    XInternAtom(display, "UTF8_STRING", False), 8, PropModeReplace,
                    reinterpret_cast<const unsigned char *>(variant.constData()), int(variant.size()));
    // Xlib may otherwise hold the request in its output buffer until a later call.
    XFlush(display);
    return true;
}

TitleBarTheme::TitleBarTheme(QWidget *window, QDBusConnection bus)
    : QObject(window), m_window(window), m_bus(std::move(bus))
{
    if (!m_bus.isConnected())
        return;
    m_bus.connect(kPortal, kPath, kSettings, QStringLiteral("SettingChanged"), this,
                  SLOT(settingChanged(QString, QString, QDBusVariant)));
    QDBusMessage read = QDBusMessage::createMethodCall(kPortal, kPath, kSettings, QStringLiteral("Read"));
    read << kGroup << kKey;
    // Being a child of this object, the watcher dies with it, and a late answer then reaches
    // nobody.
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(read), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        const QDBusPendingReply<QDBusVariant> reply = *w;
        if (!reply.isError())
            apply(QVariant::fromValue(reply.value()));
    });
}

void TitleBarTheme::settingChanged(const QString &group, const QString &key, const QDBusVariant &value)
{
    if (group == kGroup && key == kKey)
        apply(QVariant::fromValue(value));
}

void TitleBarTheme::apply(const QVariant &value)
{
    // The condition tests whether there is an answer, not whether it is dark; m_window turns null
    // when the widget is destroyed.
    if (const auto dark = darkFromColorScheme(value); dark && m_window)
        applyTitleBarTheme(m_window, *dark);
}

} // namespace zorva::runner
