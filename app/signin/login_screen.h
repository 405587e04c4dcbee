// The first screen of every launch: open the web sign-in page, type back its one-time code.
#pragma once

#include <QCoroTask>
#include <QWidget>

class QLabel;
class QLineEdit;

namespace zorva {

class PillButton;

class LoginScreen : public QWidget
{
    Q_OBJECT
public:
    explicit LoginScreen(QWidget *parent = nullptr);
    ~LoginScreen() override;

    QCoro::Task<> _openSsoPage();
    QCoro::Task<> _continueWithCode();

    bool busy() const { return _busy; }
    const QString &error() const { return _error; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void redraw();

    QLineEdit *_codeController;
    bool _busy = false;
    QString _error;

    QWidget *m_card;
    PillButton *m_signInButton;
    PillButton *m_continueButton;
    QLabel *m_errorLabel;
};

} // namespace zorva
