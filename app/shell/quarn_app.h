// The root of the UI: themes, the page stack with the sign-in screen at its root, and toasts.
#pragma once

#include <QWidget>

namespace zorva {

class Navigator;
class ToastHost;
struct QuarnTheme;

class QuarnApp : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kThemeAnimationMs = 200;

    explicit QuarnApp(QWidget *parent = nullptr);

    Navigator *navigator() const { return m_navigator; }
    ToastHost *toastHost() const { return m_toasts; }

private:
    void onThemeModeChanged();

    Navigator *m_navigator;
    ToastHost *m_toasts;
};

// Palette and style sheet of a theme, applied to the whole application.
void applyTheme(const QuarnTheme &theme);

} // namespace zorva
