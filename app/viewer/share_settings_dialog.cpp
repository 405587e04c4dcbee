/*
 * Lets the user set or clear a video link's password, its expiry date and its email gate, each
 * change being sent as soon as it is made. The handlers are coroutines with a common course: mark
 * the dialog busy, redraw, await the API, stop if the dialog has gone, then store the outcome and
 * redraw. redraw derives the state of the controls from _busy, _gate, _expiresOn and _message, so
 * handlers change those fields and then call it. While _busy is set the editing controls are
 * disabled, which keeps one request from overlapping another.
 */
#include "share_settings_dialog.h"

#include "app/service/quarn_api.h"
#include "app/shell/helpers.h"
#include "app/shell/icons.h"
#include "app/shell/navigator.h"
#include "app/shell/plain_text.h"

#include <QCalendarWidget>
#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimeZone>
#include <QToolButton>
#include <QVBoxLayout>

namespace zorva {

namespace {

QLabel *bold(const QString &text, QWidget *parent)
{
    auto *label = new PlainLabel(text, parent);
    QFont f = label->font();
    f.setBold(true);
    label->setFont(f);
    return label;
}

// The button shows no text, so the tip also serves as its accessible name.
QToolButton *iconButton(const QString &icon, const QColor &color, const QString &tip, const QString &key,
                        QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(key);
    button->setToolTip(tip);
    button->setAccessibleName(tip);
    button->setIcon(materialIcon(icon, color, 20));
    button->setIconSize(QSize(20, 20));
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

QPushButton *textButton(const QString &icon, const QString &label, const QString &key, QWidget *parent)
{
    auto *button = new QPushButton(label, parent);
    button->setObjectName(key);
    button->setFlat(true);
    // Push buttons in a QDialog are auto-default unless told otherwise, and Enter in the password
    // field could then press one of them.
    button->setAutoDefault(false);
    button->setCursor(Qt::PointingHandCursor);
    if (!icon.isEmpty())
        button->setIcon(materialIcon(icon, deepAccent, 18));
    button->setStyleSheet(
        QStringLiteral("QPushButton { color: %1; border: none; padding: 6px 10px; font-weight: 500; }"
                       "QPushButton:disabled { color: #9e9e9e; }")
            .arg(deepAccent.name()));
    return button;
}

// The standard date picker: a month calendar between the first and the last date, opened at
// shown; the date picked, or nothing.
QCoro::Task<std::optional<QDate>> pickDate(QWidget *parent, QDate first, QDate shown, QDate last)
{
    auto *dialog = new BasicDialog(QStringLiteral("Link expiration"), parent);
    dialog->setObjectName(QStringLiteral("expiryPicker"));
    auto *calendar = new QCalendarWidget(dialog);
    calendar->setObjectName(QStringLiteral("expiryCalendar"));
    calendar->setDateRange(first, last);
    calendar->setSelectedDate(shown);
    calendar->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
    dialog->body()->addWidget(calendar);
    auto *cancel = dialog->addTextButton(QStringLiteral("Cancel"), QStringLiteral("pickDateCancel"));
    auto *ok = dialog->addPillButton(QStringLiteral("OK"), QStringLiteral("pickDateOk"));
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(ok, &QPushButton::clicked, dialog, &QDialog::accept);
    // A double click or Enter on a day accepts it directly, without the OK button.
    QObject::connect(calendar, &QCalendarWidget::activated, dialog, &QDialog::accept);
    // The dialog and its calendar may be destroyed while the coroutine waits. The QPointer then
    // turns null, and the check after the wait keeps selectedDate from being called on a deleted
    // object.
    QPointer<QCalendarWidget> picked(calendar);
    const int answer = co_await awaitDialog(dialog);
    if (!picked || answer != QDialog::Accepted)
        co_return std::nullopt;
    co_return picked->selectedDate();
}

} // namespace

QString _two(int n)
{
    // 2 is a minimum width: 7 becomes "07", while 12 stays as it is.
    return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0'));
}

QString _ymd(const QDate &date)
{
    return QString::number(date.year()) + u'-' + _two(date.month()) + u'-' + _two(date.day());
}

// Takes the last second of the chosen day in the user's time zone and writes it in UTC, so the UTC
// date can differ from the day picked. 2031-03-07 becomes "2031-03-07T21:59:59.000Z" at UTC+2 and
// "2031-03-08T04:59:59.000Z" at UTC-5. The format writes no zone, hence the Z added by hand.
QString expiryText(const QDate &date)
{
    const QDateTime local(date, QTime(23, 59, 59), QTimeZone::systemTimeZone());
    return local.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) + u'Z';
}

ShareSettingsDialog::ShareSettingsDialog(QString videoId, QWidget *parent)
    : BasicDialog(QStringLiteral("Share settings"), parent), m_videoId(std::move(videoId))
{
    setObjectName(QStringLiteral("shareSettingsDialog"));
    setFixedWidth(400);
    // From the moment it closes, answers that arrive later are dropped.
    connect(this, &QDialog::finished, this, [this] { markScreenGone(this); });
    QVBoxLayout *body = this->body();
    body->setSpacing(8);

    body->addWidget(bold(QStringLiteral("Password"), this));
    auto *passwordRow = new QHBoxLayout;
    _passwordCtl = new QLineEdit(this);
    _passwordCtl->setObjectName(QStringLiteral("sharePasswordField"));
    _passwordCtl->setPlaceholderText(QStringLiteral("Set a link password"));
    _passwordCtl->setAccessibleName(_passwordCtl->placeholderText());
    _passwordCtl->setEchoMode(QLineEdit::Password);
    // Asks on-screen keyboards not to store or predict the password, nor to capitalise its first
    // letter unnoticed.
    _passwordCtl->setInputMethodHints(Qt::ImhSensitiveData | Qt::ImhNoPredictiveText |
                                      Qt::ImhNoAutoUppercase);
    _passwordCtl->setStyleSheet(
        QStringLiteral("QLineEdit { border: 1px solid %1; border-radius: 10px; padding: 6px 10px; }")
            .arg(borderOf(this).name()));
    passwordRow->addWidget(_passwordCtl, 1);
    m_setPassword = iconButton(QStringLiteral("check"), deepAccent, QStringLiteral("Set password"),
                               QStringLiteral("setPasswordBtn"), this);
    m_clearPassword = iconButton(QStringLiteral("clear"), mutedOf(this), QStringLiteral("Clear password"),
                                 QStringLiteral("clearPasswordBtn"), this);
    // The returned task is dropped on purpose in these handlers: a QCoro task starts at once and
    // runs on after its Task object is gone.
    connect(m_setPassword, &QToolButton::clicked, this, [this] { _applyPassword(false); });
    connect(m_clearPassword, &QToolButton::clicked, this, [this] { _applyPassword(true); });
    // Typing decides whether the set button is enabled. redraw uses widgets created further down,
    // so the field's text must not be changed before the constructor has made them all.
    connect(_passwordCtl, &QLineEdit::textChanged, this, [this] { redraw(); });
    passwordRow->addWidget(m_setPassword);
    passwordRow->addWidget(m_clearPassword);
    body->addLayout(passwordRow);

    body->addWidget(bold(QStringLiteral("Link expiration"), this));
    auto *expiryRow = new QHBoxLayout;
    m_expiry = new PlainLabel(this);
    m_expiry->setObjectName(QStringLiteral("expiryText"));
    m_expiry->setStyleSheet(QStringLiteral("color: %1;").arg(mutedOf(this).name()));
    expiryRow->addWidget(m_expiry, 1);
    m_pickDate = textButton(QStringLiteral("calendar_today"), QStringLiteral("Pick date"),
                            QStringLiteral("pickExpirationBtn"), this);
    m_clearDate = textButton(QString(), QStringLiteral("Clear"), QStringLiteral("clearExpirationBtn"), this);
    connect(m_pickDate, &QPushButton::clicked, this, [this] { _pickExpiration(); });
    connect(m_clearDate, &QPushButton::clicked, this, [this] { _clearExpiration(); });
    expiryRow->addWidget(m_pickDate);
    expiryRow->addWidget(m_clearDate);
    body->addLayout(expiryRow);

    body->addWidget(bold(QStringLiteral("Email gate"), this));
    auto *gateRow = new QHBoxLayout;
    // Each string serves as the chip's label, as part of its object name and as the value sent to
    // the API. redraw also compares the label with _gate, so a translated or reworded label would
    // break the selection.
    for (const QString &mode : {QStringLiteral("none"), QStringLiteral("ask"), QStringLiteral("require")}) {
        auto *chip = new QPushButton(mode, this);
        chip->setObjectName(QStringLiteral("gate_") + mode);
        chip->setCheckable(true);
        chip->setAutoDefault(false);
        chip->setCursor(Qt::PointingHandCursor);
        chip->setStyleSheet(
            QStringLiteral("QPushButton { border: 1px solid %1; border-radius: 8px; padding: 6px 14px;"
                           " background: transparent; color: %2; }"
                           "QPushButton:checked { background: %3; border-color: %3; color: white; }"
                           "QPushButton:disabled { color: #9e9e9e; }")
                .arg(borderOf(this).name(), inkOf(this).name(), deepAccent.name()));
        connect(chip, &QPushButton::clicked, this, [this, mode] { _applyEmailGate(mode); });
        gateRow->addWidget(chip);
        m_gateChips.append(chip);
    }
    gateRow->addStretch();
    body->addLayout(gateRow);

    m_messageLine = new PlainLabel(this);
    m_messageLine->setObjectName(QStringLiteral("shareSettingsMessage"));
    m_messageLine->setStyleSheet(QStringLiteral("color: %1; font-weight: 600;").arg(deepAccent.name()));
    body->addWidget(m_messageLine);

    auto *done = addTextButton(QStringLiteral("Done"), QStringLiteral("shareSettingsDone"));
    connect(done, &QPushButton::clicked, this, &QDialog::accept);
    // Comes last because it touches the controls created above; it gives them their first texts
    // and states.
    redraw();
}

// Covers a dialog that is destroyed without having emitted finished: a coroutine still waiting
// must find it gone.
ShareSettingsDialog::~ShareSettingsDialog()
{
    markScreenGone(this);
}

void ShareSettingsDialog::redraw()
{
    // A blank password is never "set": it would remove the link's protection while saying "Password set".
    m_setPassword->setEnabled(!_busy && !_passwordCtl->text().trimmed().isEmpty());
    m_clearPassword->setEnabled(!_busy);
    _passwordCtl->setEnabled(!_busy);
    m_expiry->setText(_expiresOn ? QStringLiteral("Expires ") + _ymd(*_expiresOn)
                                 : QStringLiteral("No expiration"));
    m_pickDate->setEnabled(!_busy);
    m_clearDate->setVisible(_expiresOn.has_value());
    m_clearDate->setEnabled(!_busy);
    for (QPushButton *chip : m_gateChips) {
        // A click on a checkable button flips it by itself, even off when it was the selected one.
        // Setting each chip from _gate restores exactly one choice.
        chip->setChecked(chip->text() == _gate);
        chip->setEnabled(!_busy);
    }
    m_messageLine->setText(_message);
    m_messageLine->setVisible(!_message.isEmpty());
}

// Sets the trimmed text of the field, or sends an empty string to clear the password. The blank
// check repeats the rule of the set button, so an empty value goes out just when clear is true.
QCoro::Task<> ShareSettingsDialog::_applyPassword(bool clear)
{
    const QString value = clear ? QString() : _passwordCtl->text().trimmed();
    if (!clear && value.isEmpty())
        co_return;
    // Created before the wait, while the dialog surely exists. After the wait it is tested before
    // any member is used, since the dialog may have closed meanwhile.
    ScreenGuard open(this);
    _busy = true;
    redraw();
    const bool ok = co_await api().setPassword(m_videoId, value);
    if (!open)
        co_return;
    _busy = false;
    if (!ok)
        _message = QStringLiteral("Password update failed");
    else if (clear)
        _message = QStringLiteral("Password cleared");
    else
        _message = QStringLiteral("Password set");
    // The field is emptied just after a successful clear; after a failure the text stays for
    // another try.
    if (ok && clear)
        _passwordCtl->clear();
    redraw();
}

QCoro::Task<> ShareSettingsDialog::_pickExpiration()
{
    ScreenGuard open(this);
    const QDateTime now = QDateTime::currentDateTime();
    const QDate first = now.date();
    // 604800 seconds are 7 days, so a picker opened at noon on 1 March starts on 8 March. The
    // 315360000 below are 3650 days, the furthest date offered. Today is the earliest.
    const QDate shown = now.addSecs(604800).date();
    const QDate last = now.addSecs(315360000).date();
    const auto picked = co_await pickDate(this, first, shown, last);
    // Cancelling the picker ends here, before _busy is set, so nothing has to be undone.
    if (!open || !picked)
        co_return;
    _busy = true;
    redraw();
    const QString expiry = expiryText(*picked);
    const bool ok = co_await api().setExpiration(m_videoId, expiry);
    if (!open)
        co_return;
    _busy = false;
    if (ok) {
        // Stored after the API has accepted it, so a failed update leaves the earlier date on
        // show.
        _expiresOn = *picked;
        _message = QStringLiteral("Link expires ") + _ymd(*picked);
    } else {
        _message = QStringLiteral("Expiration update failed");
    }
    redraw();
}

QCoro::Task<> ShareSettingsDialog::_clearExpiration()
{
    ScreenGuard open(this);
    _busy = true;
    redraw();
    // No value in place of a date asks for the expiry to be removed. If that fails, _expiresOn
    // keeps its date and the Clear button stays visible for another try.
    const bool ok = co_await api().setExpiration(m_videoId, std::nullopt);
    if (!open)
        co_return;
    _busy = false;
    if (ok) {
        _expiresOn.reset();
        _message = QStringLiteral("Expiration cleared");
    } else {
        _message = QStringLiteral("Expiration update failed");
    }
    redraw();
}

// mode is taken by value because it is read again after the wait: the coroutine keeps its own
// copy, whereas a reference could outlive the caller's string.
QCoro::Task<> ShareSettingsDialog::_applyEmailGate(QString mode)
{
    ScreenGuard open(this);
    _busy = true;
    _gate = mode; // selected at once, and kept on failure
    redraw();
    const bool ok = co_await api().setEmailGate(m_videoId, mode);
    if (!open)
        co_return;
    _busy = false;
    _message = ok ? QStringLiteral("Email gate: ") + mode : QStringLiteral("Email gate update failed");
    redraw();
}

} // namespace zorva
