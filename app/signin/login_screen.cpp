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

#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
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

} // namespace

LoginScreen::LoginScreen(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("loginScreen"));

    auto *card = new QWidget(this);
    card->setObjectName(QStringLiteral("loginCard"));
    card->setFixedWidth(400);
    card->setAttribute(Qt::WA_StyledBackground);
    card->setStyleSheet(QStringLiteral("#loginCard { background: white; border-radius: 16px; }"
                                       "QLineEdit { background: white; color: %1; border: 1px solid %2;"
                                       " border-radius: 8px; padding: 9px 12px; font-size: 15px;"
                                       " letter-spacing: 2px; selection-background-color: %3; }"
                                       "QLineEdit:focus { border: 2px solid %3; padding: 8px 11px; }")
                            .arg(kCardInk.name(), kCardBorder.name(), accent.name()));
    auto *shadow = new QGraphicsDropShadowEffect(card);
    shadow->setBlurRadius(24);
    shadow->setOffset(0, 4);
    shadow->setColor(QColor(0, 0, 0, 40));
    card->setGraphicsEffect(shadow);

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

    auto *outer = new QVBoxLayout(this);
    outer->addStretch();
    outer->addWidget(card, 0, Qt::AlignHCenter);
    outer->addStretch();

    redraw();
    _codeController->setFocus();
}

LoginScreen::~LoginScreen()
{
    markScreenGone(this);
}

void LoginScreen::paintEvent(QPaintEvent *)
{
    QPainter(this).fillRect(rect(), canvasOf(this));
}

void LoginScreen::redraw()
{
    m_signInButton->setEnabled(!_busy);
    m_continueButton->setBusy(_busy);
    m_errorLabel->setText(_error);
    m_errorLabel->setVisible(!_error.isEmpty());
}

QCoro::Task<> LoginScreen::_openSsoPage()
{
    ScreenGuard alive(this);
    const QString address = settings().signInUrl;
    const QUrl page(address, QUrl::StrictMode);
    const bool opened = co_await launchUrl(page);
    if (!alive || opened)
        co_return;
    _error = QStringLiteral("Could not open a browser. Visit %1 yourself, then enter the code.").arg(address);
    redraw();
}

QCoro::Task<> LoginScreen::_continueWithCode()
{
    const QString code = normalizeSsoCode(_codeController->text());
    if (!isValidSsoCode(code)) {
        _error = QStringLiteral("Enter the 8-character code shown in your browser.");
        redraw();
        co_return;
    }
    _busy = true;
    _error.clear();
    redraw();

    ScreenGuard alive(this);
    const auto failure = co_await api().ssoExchange(code);
    if (!alive)
        co_return;
    _busy = false;
    redraw();
    if (!failure) {
        // The sign-in screen and the update gate around it give way to the library for good.
        if (auto *nav = Navigator::of(this))
            nav->replace(new LibraryScreen);
        co_return;
    }
    _error = *failure;
    redraw();
}

} // namespace zorva
