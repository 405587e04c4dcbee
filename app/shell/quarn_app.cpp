/*
 * Sets up the application-wide look and builds the root widget, with a navigator in its layout and
 * a toast host beside it. The constructor puts locale, fonts, style and theme in place before it
 * makes the first page, then fills the viewer factory if needed and listens for theme changes.
 * Each change runs applyTheme() again under a picture of the old look, which fades out and is then
 * deleted.
 */
#include "quarn_app.h"

#include "app/signin/login_screen.h"
#include "app/update/update_gate.h"
#include "app/viewer/viewer_screen.h"
#include "focus_ring.h"
#include "helpers.h"
#include "icons.h"
#include "navigator.h"
#include "plain_text.h"
#include "routes.h"
#include "theme.h"
#include "toast_host.h"

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QLocale>
#include <QPropertyAnimation>
#include <QStyleFactory>
#include <QVBoxLayout>

namespace zorva {

void applyTheme(const QuarnTheme &theme)
{
    const ColorScheme &s = theme.scheme;
    QPalette p;
    p.setColor(QPalette::Window, theme.canvas);
    p.setColor(QPalette::WindowText, s.onSurface);
    p.setColor(QPalette::Base, s.surface);
    p.setColor(QPalette::AlternateBase, s.surfaceContainer);
    p.setColor(QPalette::Text, s.onSurface);
    p.setColor(QPalette::Button, s.surfaceContainerHigh);
    p.setColor(QPalette::ButtonText, s.onSurface);
    p.setColor(QPalette::Highlight, s.primary);
    p.setColor(QPalette::HighlightedText, s.onPrimary);
    p.setColor(QPalette::ToolTipBase, s.inverseSurface);
    p.setColor(QPalette::ToolTipText, s.onInverseSurface);
    p.setColor(QPalette::PlaceholderText, s.onSurfaceVariant);
    p.setColor(QPalette::Link, deepAccent);
    p.setColor(QPalette::Mid, s.outlineVariant);
    // setColor() without a group writes the role for every group, so the disabled shades must come
    // after the general ones or they would be overwritten.
    p.setColor(QPalette::Disabled, QPalette::Text, s.onSurfaceVariant);
    p.setColor(QPalette::Disabled, QPalette::ButtonText, s.onSurfaceVariant);
    p.setColor(QPalette::Disabled, QPalette::WindowText, s.onSurfaceVariant);
    QApplication::setPalette(p);

    // In a line edit, border plus padding is the same with and without focus (1 + 9 = 2 + 8
    // vertically, 1 + 12 = 2 + 11 horizontally), so the text does not shift.
    qApp->setStyleSheet(
        QStringLiteral("QToolTip { background: %1; color: %2; border: none; padding: 4px 8px; }"
                       "QLineEdit { background: %3; color: %4; border: 1px solid %5;"
                       " border-radius: 8px; padding: 9px 12px; }"
                       "QLineEdit:focus { border: 2px solid %6; padding: 8px 11px; }"
                       "QToolButton { border: none; border-radius: 20px; padding: 8px; }"
                       "QToolButton:hover { background: %7; }")
            .arg(s.inverseSurface.name(), s.onInverseSurface.name(), s.surface.name(), s.onSurface.name(),
                 s.outline.name(), s.primary.name(), s.surfaceContainerHigh.name()));
}

QuarnApp::QuarnApp(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("quarnApp"));
    // The name the desktop shows for the application (task switcher); the window keeps the runner's title.
    QCoreApplication::setApplicationName(QStringLiteral("ZORVA"));
    // A QLocale made without arguments from here on is US English, whatever the system's language.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    loadAppFonts();
    QFont font(QStringLiteral("Roboto"));
    font.setPixelSize(14);
    QApplication::setFont(font);
    if (auto *fusion = QStyleFactory::create(QStringLiteral("Fusion")))
        QApplication::setStyle(fusion);
    applyTheme(currentTheme());
    installFocusRing();

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_navigator = new Navigator(this);
    layout->addWidget(m_navigator);
    // The gate, given the sign-in screen, becomes the root page, which pop() never removes.
    m_navigator->push(new UpdateGate(new LoginScreen));

    m_toasts = new ToastHost(this);
    // A factory installed earlier is kept.
    if (!hasViewerPageFactory()) {
        setViewerPageFactory([](const QString &slug, const QString &id, bool owner) {
            return new ViewerScreen(slug, id, owner);
        });
    }
    // Connected last, because the handler uses m_toasts.
    connect(&themeNotifier(), &ThemeNotifier::changed, this, &QuarnApp::onThemeModeChanged);
}

void QuarnApp::onThemeModeChanged()
{
    // Widgets cannot blend two themes, so the change cross-fades: the old look, frozen as a
    // picture over the new one, fades out over the animation's length.
    auto *curtain = new PlainLabel(this);
    // Taken before applyTheme(), or the picture would already show the new colours.
    curtain->setPixmap(grab());
    curtain->setGeometry(rect());
    // Clicks during the fade reach the pages below.
    curtain->setAttribute(Qt::WA_TransparentForMouseEvents);
    curtain->show();
    curtain->raise();
    // Puts the toasts back above the curtain, which was just raised over them.
    m_toasts->raise();

    applyTheme(currentTheme());
    update();

    auto *effect = new QGraphicsOpacityEffect(curtain);
    curtain->setGraphicsEffect(effect);
    // The curtain owns both the effect and the animation, so deleting it after the fade frees them
    // too.
    auto *fade = new QPropertyAnimation(effect, "opacity", curtain);
    fade->setDuration(kThemeAnimationMs);
    fade->setStartValue(1.0);
    fade->setEndValue(0.0);
    connect(fade, &QPropertyAnimation::finished, curtain, &QObject::deleteLater);
    fade->start();
}

} // namespace zorva
