/*
 * Builds the owner's row of tools: trimming, removing silence and share settings. Trimming and
 * silence removal are coroutines that await a dialog, set _ownerBusy, await the service and report
 * the outcome in a toast. redraw disables their two buttons and shows the spinner while the flag
 * is set; share settings stays available. After an await, the section is used again only once the
 * guard says it still exists.
 */
#include "owner_tools_section.h"

#include "app/service/quarn_api.h"
#include "app/shell/dialogs.h"
#include "app/shell/helpers.h"
#include "app/shell/icons.h"
#include "app/shell/navigator.h"
#include "app/shell/plain_text.h"
#include "app/shell/spinner.h"
#include "app/shell/wrap_layout.h"
#include "share_settings_dialog.h"
#include "viewer_screen.h"

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>

namespace zorva {

namespace {

// Shared by the pills, the title and the spinner's box so that the row lines up. The 17px corner
// radius in the style sheet is half of it, so the two change together.
constexpr int kButtonHeight = 34;

QPushButton *outlinedPill(const QString &icon, const QString &label, const QString &key, const QColor &ink,
                          QWidget *parent)
{
    auto *button = new QPushButton(label, parent);
    button->setObjectName(key);
    button->setCursor(Qt::PointingHandCursor);
    button->setFixedHeight(kButtonHeight);
    button->setIconSize(QSize(18, 18));
    // Icon and style sheet hold fixed colour values, so both are built anew when the theme
    // changes.
    onThemeChanged(button, [button, icon, ink] {
        button->setIcon(materialIcon(icon, button->isEnabled() ? ink : mutedOf(button), 18));
        QColor hover = ink;
        // 22 of 255 is about 9 percent opacity. The style sheet needs the HexArgb name for it, as
        // the plain name() leaves alpha out.
        hover.setAlpha(22);
        button->setStyleSheet(
            QStringLiteral("QPushButton { color: %1; border: 1px solid %2; border-radius: 17px;"
                           " padding: 0px 14px; font-weight: 600; background: transparent; }"
                           "QPushButton:hover { background: %3; }"
                           "QPushButton:disabled { color: %4; }")
                .arg(ink.name(), borderOf(button).name(), hover.name(QColor::HexArgb),
                     mutedOf(button).name()));
    });
    return button;
}

// The dialog owns the edits. The QPointers turn null if it is deleted, so _openTrim can tell a
// field that is gone.
struct TrimFields
{
    QPointer<QLineEdit> start, end;
};

// The trim dialog with its two empty fields.
BasicDialog *trimDialog(QWidget *parent, TrimFields &fields)
{
    auto *dialog = new BasicDialog(QStringLiteral("Trim video"), parent);
    dialog->setObjectName(QStringLiteral("trimDialog"));
    // One round per field: the label, the object name, and the slot in fields that receives the
    // new edit.
    for (auto [label, key, field] : {std::tuple{"Start (seconds)", "trimStartField", &fields.start},
                                     std::tuple{"End (seconds)", "trimEndField", &fields.end}}) {
        auto *caption = new PlainLabel(QLatin1String(label), dialog);
        auto *edit = new QLineEdit(dialog);
        edit->setObjectName(QLatin1String(key));
        edit->setAccessibleName(QLatin1String(label));
        // Only a hint to on-screen keyboards, not a check: any text can still arrive in
        // trimFieldMs.
        edit->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
        dialog->body()->addWidget(caption);
        dialog->body()->addWidget(edit);
        *field = edit;
    }
    auto *cancel = dialog->addTextButton(QStringLiteral("Cancel"), QStringLiteral("trimCancelBtn"));
    auto *trim = dialog->addPillButton(QStringLiteral("Trim"), QStringLiteral("trimConfirmBtn"));
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    // Accepts without looking at the fields; _openTrim checks the range once the dialog has
    // closed.
    QObject::connect(trim, &QPushButton::clicked, dialog, &QDialog::accept);
    return dialog;
}

} // namespace

// Turns typed seconds into milliseconds: " 12.5 " gives 12500 and -1 gives -1000. Text that is not
// a number counts as 0, while nullopt marks a number that parses but is too large or not finite.
std::optional<qint64> trimFieldMs(const QString &text)
{
    bool ok = false;
    const double seconds = text.trimmed().toDouble(&ok);
    if (!ok)
        return 0; // not a number, the empty text included
    const double ms = seconds * 1000.0;
    // Up to 9e15, just under 2^53, a double still holds whole milliseconds exactly, and llround
    // cannot overflow. The finite test also catches a typed "nan", which would slip through the
    // comparison.
    if (!std::isfinite(ms) || std::abs(ms) > 9e15)
        return std::nullopt;
    return std::llround(ms); // halves away from zero
}

OwnerToolsSection::OwnerToolsSection(ViewerScreen &screen, QWidget *parent)
    : QWidget(parent), m_screen(screen)
{
    setObjectName(QStringLiteral("ownerTools"));
    // Without this attribute a QWidget subclass does not paint the border from its style sheet.
    setAttribute(Qt::WA_StyledBackground);
    onThemeChanged(this, [this] {
        // The #ownerTools selector keeps the border off the child widgets.
        setStyleSheet(QStringLiteral("#ownerTools { border: 1px solid %1; border-radius: 12px; }")
                          .arg(borderOf(this).name()));
    });
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(12, 10, 12, 10);
    auto *rowBox = new QWidget(this);
    auto *row = new WrapLayout(rowBox, 8);
    outer->addWidget(rowBox);

    auto *title = new PlainLabel(QStringLiteral("Owner tools"), rowBox);
    title->setFixedHeight(kButtonHeight);
    QFont f = title->font();
    f.setPixelSize(13);
    f.setBold(true);
    title->setFont(f);
    onThemeChanged(
        title, [title] { title->setStyleSheet(QStringLiteral("color: %1;").arg(mutedOf(title).name())); });
    row->addWidget(title);
    m_trim = outlinedPill(QStringLiteral("content_cut"), QStringLiteral("Trim"), QStringLiteral("trimBtn"),
                          inkOf(this), rowBox);
    connect(m_trim, &QPushButton::clicked, this, [this] { _openTrim(); });
    row->addWidget(m_trim);
    m_silence = outlinedPill(QStringLiteral("graphic_eq"), QStringLiteral("Remove silence"),
                             QStringLiteral("removeSilenceBtn"), inkOf(this), rowBox);
    connect(m_silence, &QPushButton::clicked, this, [this] { _removeSilence(); });
    row->addWidget(m_silence);
    // A local variable is enough, as redraw does not touch this button.
    auto *share = outlinedPill(QStringLiteral("lock"), QStringLiteral("Share settings"),
                               QStringLiteral("shareSettingsBtn"), deepAccent, rowBox);
    connect(share, &QPushButton::clicked, this, [this] { _openShareSettings(); });
    row->addWidget(share);
    auto *spinnerBox = new QWidget(rowBox);
    spinnerBox->setFixedSize(16, kButtonHeight);
    m_spinner = new Spinner(16, 2, accent, spinnerBox);
    // (34 - 16) / 2 = 9 pixels from the top centres the spinner against the buttons.
    m_spinner->move(0, (kButtonHeight - 16) / 2);
    row->addWidget(spinnerBox);
    // Must come last: redraw uses both buttons and the spinner without a null check.
    redraw();
}

OwnerToolsSection::~OwnerToolsSection()
{
    markScreenGone(this);
}

void OwnerToolsSection::redraw()
{
    m_trim->setEnabled(!_ownerBusy);
    m_silence->setEnabled(!_ownerBusy);
    // Hides the fixed-size box rather than just the spinner in it, so the box takes part in
    // showing and hiding as a whole.
    m_spinner->parentWidget()->setVisible(_ownerBusy);
}

QCoro::Task<> OwnerToolsSection::_openTrim()
{
    ScreenGuard alive(this);
    TrimFields fields;
    BasicDialog *dialog = trimDialog(this, fields);
    const int answer = co_await awaitDialog(dialog);
    // A page that is gone and a cancelled dialog end alike, with nothing sent to the service. The
    // guard is tested first because the lines below use this.
    if (!alive || answer != QDialog::Accepted)
        co_return;
    // The fields live until the dialog is deleted, which happens after this turn.
    const std::optional<qint64> start = fields.start ? trimFieldMs(fields.start->text()) : qint64(0);
    const std::optional<qint64> end = fields.end ? trimFieldMs(fields.end->text()) : qint64(0);
    // The optionals are tested before they are read. Two empty fields give 0 and 0 and are
    // refused; an empty start with an end of 10 trims from 0 to 10000 ms. An empty end also counts
    // as 0 and does not stand for the video's end.
    if (!start || !end || *start >= *end) {
        _toast(this, QStringLiteral("End must be after start"), errorRed);
        co_return;
    }
    // Set only after the dialog was accepted, so cancelling leaves the buttons as they were.
    _ownerBusy = true;
    redraw();
    _toast(this, QStringLiteral("Trimming..."));
    const bool ok = co_await api().trimVideo(m_screen.videoId, *start, *end);
    if (!alive)
        co_return;
    // Cleared before the outcome is looked at, so a failed trim gives the buttons back as well.
    _ownerBusy = false;
    redraw();
    if (ok)
        _toast(this, QStringLiteral("Trimmed"), deepAccent);
    else
        _toast(this, QStringLiteral("Trim failed"), errorRed);
}

QCoro::Task<> OwnerToolsSection::_removeSilence()
{
    ScreenGuard alive(this);
    // These strings are named locals so that they live in the coroutine's frame until the question
    // is answered.
    const QString title = QStringLiteral("Remove silence");
    const QString question =
        QStringLiteral("Strip silent stretches from the audio? This rewrites the source media.");
    const QString cancel = QStringLiteral("Cancel");
    const bool yes = co_await confirm(this, title, question, cancel, title);
    // Only an explicit yes goes on, since the service rewrites the source media.
    if (!alive || !yes)
        co_return;
    _ownerBusy = true;
    redraw();
    _toast(this, QStringLiteral("Removing silence..."));
    const bool ok = co_await api().removeSilence(m_screen.videoId);
    if (!alive)
        co_return;
    // As with trimming, the buttons come back on success and failure alike.
    _ownerBusy = false;
    redraw();
    if (ok)
        _toast(this, QStringLiteral("Silence removed"), deepAccent);
    else
        _toast(this, QStringLiteral("Could not remove silence"), errorRed);
}

QCoro::Task<> OwnerToolsSection::_openShareSettings()
{
    auto *dialog = new ShareSettingsDialog(m_screen.videoId, this);
    // Nothing after this await touches the section, so no ScreenGuard is needed, and the dialog's
    // answer is not used.
    co_await awaitDialog(dialog, true); // a click outside closes it
}

} // namespace zorva
