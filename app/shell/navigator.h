// The page stack of the app (push, replace, pop of full pages) and the screen guard that every
// asynchronous step uses to find out whether its screen is still shown.
#pragma once

#include <QPointer>
#include <QStackedWidget>

namespace zorva {

class Navigator : public QStackedWidget
{
    Q_OBJECT
public:
    explicit Navigator(QWidget *parent = nullptr);

    // The navigator that shows context, or nullptr.
    static Navigator *of(const QWidget *context);

    void push(QWidget *page);
    // Replaces the top page; the old one is removed and destroyed.
    void replace(QWidget *page);
    // Removes and destroys the top page; the root page is never popped.
    void pop();
    QWidget *top() const;
    int depth() const { return count(); }

signals:
    void pageRemoved(QWidget *page);

private:
    void removePage(QWidget *page);
};

// Tells whether a screen is still shown. Take it before the first wait; test it after every wait:
//
//     ScreenGuard alive(this);
//     auto result = co_await api().something();
//     if (!alive)
//         co_return;
//
// A screen stops being shown the moment it leaves the page stack, and its widget is deleted soon
// after; the guard answers false in both cases.
// Called first thing in a screen's destructor: from then on its guards answer false, also in
// waits that end while its children are being destroyed.
void markScreenGone(QWidget *screen);

class ScreenGuard
{
public:
    explicit ScreenGuard(QWidget *screen) : m_screen(screen) {}
    explicit operator bool() const;

private:
    // A QObject pointer: it is read safely also while the screen is being destroyed.
    QPointer<QObject> m_screen;
};

} // namespace zorva
