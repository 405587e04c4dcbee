// The link's share settings: password, expiry and e-mail gate, each change sent on its own. The
// dialog does not read the current settings; it opens empty and shows what changed in it.
#pragma once

#include "app/shell/dialogs.h"

#include <QDate>

#include <optional>

class QLabel;
class QLineEdit;
class QToolButton;

namespace zorva {

// "2026-01-05".
QString _two(int n);
QString _ymd(const QDate &date);
// The end of that local day (23:59:59) in UTC as ISO-8601 with milliseconds and a Z.
QString expiryText(const QDate &date);

class ShareSettingsDialog : public BasicDialog
{
    Q_OBJECT
public:
    ShareSettingsDialog(QString videoId, QWidget *parent);
    ~ShareSettingsDialog() override;

    QCoro::Task<> _applyPassword(bool clear);
    QCoro::Task<> _pickExpiration();
    QCoro::Task<> _clearExpiration();
    QCoro::Task<> _applyEmailGate(QString mode);

    const QString &message() const { return _message; }
    const QString &gate() const { return _gate; }
    const std::optional<QDate> &expiresOn() const { return _expiresOn; }

private:
    void redraw();

    const QString m_videoId;
    QString _gate = QStringLiteral("none");
    std::optional<QDate> _expiresOn;
    QString _message;
    bool _busy = false;

    QLineEdit *_passwordCtl = nullptr;
    QToolButton *m_setPassword = nullptr;
    QToolButton *m_clearPassword = nullptr;
    QLabel *m_expiry = nullptr;
    QPushButton *m_pickDate = nullptr;
    QPushButton *m_clearDate = nullptr;
    QList<QPushButton *> m_gateChips;
    QLabel *m_messageLine = nullptr;
};

} // namespace zorva
