// The icon button that switches between light and dark mode.
#pragma once

#include <QToolButton>

namespace zorva {

class ThemeToggle : public QToolButton
{
    Q_OBJECT
public:
    explicit ThemeToggle(const QString &key, QWidget *parent = nullptr);

private:
    void refresh();
};

inline ThemeToggle *_themeToggle(const QString &key, QWidget *parent = nullptr)
{
    return new ThemeToggle(key, parent);
}

} // namespace zorva
