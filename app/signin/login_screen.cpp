/*
 * Builds the sign-in card and runs its two steps as coroutines: opening the web page and
 * exchanging the typed code. Both report through _busy and _error, which reach the widgets only
 * when redraw copies them over, so a change to either needs that call. The screen may be deleted
 * while a coroutine waits, so each one creates a guard before the wait and checks it before
 * touching a member again. A successful exchange replaces this screen with the library; a failed
 * one leaves its message below the code field.
 */
#include "login_screen.h"

#include "app/library/library_screen.h"
#include "app/service/quarn_api.h"
#include "app/shell/camera_bubble.h"
#include "app/shell/helpers.h"
#include "app/shell/navigator.h"
#include "app/shell/pill_button.h"
#include "app/shell/plain_text.h"
#include "app/shell/plugins.h"
#include "app/shell/settings.h"
#include "app/signin/sso_code.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLinearGradient>
#include <QPainter>
#include <QRadialGradient>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

namespace zorva {

namespace {

// The card is white in both theme modes, so its texts keep dark ink in both.
const QColor kCardInk = QColor(0x1B, 0x1B, 0x21);
const QColor kCardMuted = QColor(0x47, 0x46, 0x4F);
const QColor kCardBorder = QColor(0x78, 0x76, 0x80);

QLabel *text(const QString &content, int pixelSize, int weight, const QColor &color, QWidget *parent)
{
    auto *label = new PlainLabel(content, parent);
    QFont font = label->font();
    font.setPixelSize(pixelSize);
    font.setWeight(QFont::Weight(weight));
    label->setFont(font);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    label->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(color.name()));
    return label;
}

// A soft shadow around a rounded rectangle (corner radius kShadowSpread), as a blur of it would
// give, drawn from gradients: the blur falls from nearly full to nothing over kShadowSpread on
// each side of the edge. Only the band around the edge is painted; the card covers the rest.
constexpr int kShadowSpread = 16;

void paintSoftShadow(QPainter &p, const QRect &shape, const QColor &colour)
{
    const int h = kShadowSpread;
    // Alpha at (distance from the edge + h) / 2h: a Gaussian edge of sigma h / 2.
    const auto falloff = [&colour](QGradient &g) {
        // Position 0 lies h inside the edge, 0.5 on the edge and 1 h outside it, so the edge
        // itself gets half of the colour's alpha.
        const std::pair<qreal, qreal> stops[] = {{0.0, 0.98},  {0.25, 0.84},  {0.5, 0.5}, {0.625, 0.31},
                                                 {0.75, 0.16}, {0.875, 0.07}, {1.0, 0.0}};
        for (const auto &[at, share] : stops) {
            QColor c = colour;
            // Scales the colour's own alpha: with 40 of 255 the edge is painted at about 20.
            c.setAlphaF(colour.alphaF() * share);
            g.setColorAt(at, c);
        }
    };
    const QRect inner = shape.adjusted(h, h, -h, -h); // the corners' centres are its corners
    const auto corner = [&](QPoint centre, QRect square) {
        // The radius spans the whole band, 32 pixels. The rounded edge is 16 from the centre and
        // so falls on the 0.5 stop, in line with the straight sides.
        QRadialGradient g(centre, 2 * h);
        falloff(g);
        p.fillRect(square, g);
    };
    // The four corners and four bands meet without sharing a pixel, which is why some start one
    // pixel further on. The colour is translucent, so an overlap would show as a darker line.
    corner(inner.topLeft(), QRect(QPoint(shape.left() - h, shape.top() - h), inner.topLeft()));
    corner(inner.topRight(),
           QRect(QPoint(inner.right() + 1, shape.top() - h), QPoint(shape.right() + h, inner.top())));
    corner(inner.bottomLeft(),
           QRect(QPoint(shape.left() - h, inner.bottom() + 1), QPoint(inner.left(), shape.bottom() + h)));
    corner(inner.bottomRight(),
           QRect(inner.bottomRight() + QPoint(1, 1), shape.bottomRight() + QPoint(h, h)));
    const auto edge = [&](QPointF inside, QPointF outside, QRect band) {
        // Both end points share one coordinate, so the colour changes only across the band and is
        // constant along it.
        QLinearGradient g(inside, outside);
        falloff(g);
        p.fillRect(band, g);
    };
    edge(QPointF(0, inner.top()), QPointF(0, shape.top() - h),
         QRect(QPoint(inner.left() + 1, shape.top() - h), QPoint(inner.right(), inner.top())));
    edge(QPointF(0, inner.bottom()), QPointF(0, shape.bottom() + h),
         QRect(QPoint(inner.left() + 1, inner.bottom() + 1), QPoint(inner.right(), shape.bottom() + h)));
    edge(QPointF(inner.left(), 0), QPointF(shape.left() - h, 0),
         QRect(QPoint(shape.left() - h, inner.top() + 1), QPoint(inner.left(), inner.bottom())));
    edge(QPointF(inner.right(), 0), QPointF(shape.right() + h, 0),
         QRect(QPoint(inner.right() + 1, inner.top() + 1), QPoint(shape.right() + h, inner.bottom())));
}

} // namespace

LoginScreen::LoginScreen(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("loginScreen"));

    auto *card = new QWidget(this);
    m_card = card;
    card->setObjectName(QStringLiteral("loginCard"));
    card->setFixedWidth(400);
    card->setAttribute(Qt::WA_StyledBackground);
    // The focus border is one pixel thicker and the padding one pixel smaller (1 + 9 = 2 + 8, 1 +
    // 12 = 2 + 11), so the text does not shift when the field gets the focus.
    card->setStyleSheet(QStringLiteral("#loginCard { background: white; border-radius: 16px; }"
                                       "QLineEdit { background: white; color: %1; border: 1px solid %2;"
                                       " border-radius: 8px; padding: 9px 12px; font-size: 15px;"
                                       " letter-spacing: 2px; selection-background-color: %3; }"
                                       "QLineEdit:focus { border: 2px solid %3; padding: 8px 11px; }")
                            .arg(kCardInk.name(), kCardBorder.name(), accent.name()));
    // The card's shadow is painted by this screen (paintEvent): a blur effect on the card would
    // draw the card and its fields off screen and blur them at every repaint, a caret's blink too.

    auto *column = new QVBoxLayout(card);
    column->setContentsMargins(32, 32, 32, 28);
    column->setSpacing(0);

    column->addWidget(_cameraBubble(72, accent, card), 0, Qt::AlignHCenter);
    column->addSpacing(16);
    column->addWidget(text(QStringLiteral("ZORVA"), 32, QFont::Black, kCardInk, card));
    column->addSpacing(4);
    column->addWidget(text(QStringLiteral("Record. Share. Instantly."), 14, QFont::Normal, kCardMuted, card));
    column->addSpacing(24);

    m_signInButton = new PillButton(QStringLiteral("Sign in with Google (Velmint)"), card);
    m_signInButton->setObjectName(QStringLiteral("signInBtn"));
    m_signInButton->setIconName(QStringLiteral("login"));
    connect(m_signInButton, &QPushButton::clicked, this, [this] { _openSsoPage(); });
    column->addWidget(m_signInButton);
    column->addSpacing(12);

    column->addWidget(text(
        QStringLiteral(
            "Your browser will open. Sign in with your Velmint Google account, then enter the code shown."),
        12, QFont::Normal, kCardMuted, card));
    column->addSpacing(20);

    auto *row = new QHBoxLayout;
    row->setSpacing(8);
    auto *fieldColumn = new QVBoxLayout;
    fieldColumn->setSpacing(4);
    auto *fieldLabel = text(QStringLiteral("One-time code"), 12, QFont::Medium, kCardMuted, card);
    // Overrides the centring that text() gives its labels.
    fieldLabel->setAlignment(Qt::AlignLeft);
    fieldColumn->addWidget(fieldLabel);
    _codeController = new QLineEdit(card);
    _codeController->setObjectName(QStringLiteral("ssoCodeField"));
    _codeController->setPlaceholderText(QStringLiteral("ABCD2345"));
    // At most eight code characters; blanks around them (a pasted code) are allowed and trimmed.
    _codeController->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral("^\\s*\\S{0,8}\\s*$")), _codeController));
    _codeController->setInputMethodHints(Qt::ImhUppercaseOnly | Qt::ImhNoPredictiveText);
    _codeController->setAccessibleName(QStringLiteral("One-time code"));
    fieldLabel->setBuddy(_codeController);
    // QLineEdit sends returnPressed only for input its validator accepts. The pattern accepts
    // fewer than eight characters too, so Enter on a short code still gets here and brings up the
    // error message.
    connect(_codeController, &QLineEdit::returnPressed, this, [this] { _continueWithCode(); });
    fieldColumn->addWidget(_codeController);
    row->addLayout(fieldColumn, 1);

    m_continueButton = new PillButton(QStringLiteral("Continue"), card);
    m_continueButton->setObjectName(QStringLiteral("ssoContinueBtn"));
    m_continueButton->setMinimumWidth(110);
    connect(m_continueButton, &QPushButton::clicked, this, [this] { _continueWithCode(); });
    row->addWidget(m_continueButton, 0, Qt::AlignBottom);
    column->addLayout(row);

    m_errorLabel = text(QString(), 13, QFont::Normal, errorRed, card);
    m_errorLabel->setObjectName(QStringLiteral("ssoError"));
    column->addSpacing(12);
    column->addWidget(m_errorLabel);

    // The equal stretches above and below keep the card centred vertically.
    auto *outer = new QVBoxLayout(this);
    outer->addStretch();
    outer->addWidget(card, 0, Qt::AlignHCenter);
    outer->addStretch();

    // Brings the widgets in line with the starting state, which also hides the empty error label.
    redraw();
    _codeController->setFocus();
}

LoginScreen::~LoginScreen()
{
    markScreenGone(this);
}

void LoginScreen::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), canvasOf(this));
    // The shadow is moved 4 pixels down, as if lit from above. A parent paints before its
    // children, so the card then covers the inner part of the band.
    paintSoftShadow(p, m_card->geometry().translated(0, 4), QColor(0, 0, 0, 40));
}

void LoginScreen::redraw()
{
    m_signInButton->setEnabled(!_busy);
    m_continueButton->setBusy(_busy);
    m_errorLabel->setText(_error);
    // A hidden label takes no height, so the card grows only when there is a message.
    m_errorLabel->setVisible(!_error.isEmpty());
}

QCoro::Task<> LoginScreen::_openSsoPage()
{
    ScreenGuard alive(this);
    const QString address = settings().signInUrl;
    // Strict parsing makes a malformed address an invalid URL instead of repairing it.
    const QUrl page(address, QUrl::StrictMode);
    const bool opened = co_await launchUrl(page);
    // Nothing is reported when the browser opened; only a failure goes on to the message, which
    // spells out the address so the user can type it elsewhere.
    if (!alive || opened)
        co_return;
    _error = QStringLiteral("Could not open a browser. Visit %1 yourself, then enter the code.").arg(address);
    redraw();
}

QCoro::Task<> LoginScreen::_continueWithCode()
{
    // Typed as " abcd2345 ", the code becomes ABCD2345, so case and outer blanks do not matter to
    // the check below.
    const QString code = normalizeSsoCode(_codeController->text());
    // A malformed code is turned down here, without a request and without entering the busy state.
    if (!isValidSsoCode(code)) {
        _error = QStringLiteral("Enter the 8-character code shown in your browser.");
        redraw();
        co_return;
    }
    _busy = true;
    // Removes the message of an earlier try, so it does not stand beside the running one.
    _error.clear();
    redraw();

    // Must exist before the wait begins, so that a deletion during the wait is noticed.
    ScreenGuard alive(this);
    const auto failure = co_await api().ssoExchange(code);
    if (!alive)
        co_return;
    // Cleared before the result is looked at, so both outcomes leave the buttons usable.
    _busy = false;
    redraw();
    // An empty result means success; otherwise it holds the text to show.
    if (!failure) {
        // The sign-in screen and the update gate around it give way to the library for good.
        if (auto *nav = Navigator::of(this))
            nav->replace(new LibraryScreen);
        // Leaves at once, since the screen has been replaced and its members should not be used
        // any more.
        co_return;
    }
    _error = *failure;
    redraw();
}

} // namespace zorva
