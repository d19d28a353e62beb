/*
 * Builds the tips overlay and runs its paging and its newsletter sign-up. The constructor supplies
 * any missing pictures, lays out and connects the widgets, then advances the stored opening
 * counter and shows the tip it points to. The arrows and the page control both go through
 * setSelectedIndex(), which keeps picture, dots and text in step. A sign-up goes from subscribe()
 * to a process-wide service and comes back through subscribed(). That service has to be set before
 * a window is built, or its sign-up row stays hidden.
 */
#include "ui/shell/QVTipsWindow.h"

#include <QCheckBox>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLinearGradient>
#include <QMetaObject>
#include <QPainter>
#include <QPointer>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>

#include "effects/QVEffectsSupport.h"
#include "ui/controls/QVImageLibrary.h"
#include "ui/controls/QVPageControl.h"
#include "ui/controls/QVProgressIndicator.h"
#include "ui/services/QVDialogs.h"
#include "ui/shell/QVKeyCommands.h"

namespace {

QString tipsText(const char* key) { return QString::fromStdString(QVLocalizedString(key)); }

QVTipsWindow::NewsletterService& newsletter() {
    // One service for the whole process, shared by every tips window. An empty function means
    // there is none, which callers test by converting it to bool.
    static QVTipsWindow::NewsletterService service;
    return service;
}

constexpr QSize kPictureSize(600, 300);

// The tips' pictures are drawn here: a dark gradient with the tip's number, in the window's
// orange.
QPixmap tipPicture(int number) {
    QPixmap picture(kPictureSize);
    QPainter p(&picture);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient g(0, 0, kPictureSize.width(), kPictureSize.height());
    // The starting corner gets lighter with the number: tip 1 gives (30, 32, 36) and tip 5 gives
    // (54, 48, 36), while the far corner is the same for all.
    g.setColorAt(0, QColor(24 + 6 * number, 28 + 4 * number, 36));
    g.setColorAt(1, QColor(10, 10, 12));
    p.fillRect(picture.rect(), g);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(252, 114, 3, 60));
    p.drawEllipse(QPoint(kPictureSize.width() / 2, kPictureSize.height() / 2), 96, 96);
    QFont f("Roboto");
    f.setPixelSize(110);
    f.setWeight(QFont::Light);
    p.setFont(f);
    p.setPen(QColor(252, 114, 3));
    p.drawText(picture.rect(), Qt::AlignCenter, QString::number(number));
    return picture;
}

QString styled(const QString& body, int lineSpacing) {
    // The body is escaped because the labels show rich text and some texts contain "&". It is
    // filled in last, so a "%" sequence inside it is not taken for a placeholder. A spacing of 4
    // gives a line height of 19 pixels.
    return QString("<div style=\"line-height:%1px\">%2</div>").arg(15 + lineSpacing).arg(body.toHtmlEscaped());
}

}  // namespace

QStringList QVTipsWindow::tipsDescriptionTexts() {
    // The key is put in after translation, so a translated text must keep its "%1".
    const QString compareTip = tipsText("Press and hold the \"%1\" key on the keyboard to compare your edit with the original.")
                                   .arg(QChar(QVQuickCompareKey));
    // The order has to match screenImageNames(): entry 0 is shown with "img_1", entry 4 with
    // "img_5". Adding a tip also means changing the literal 5 used for the pictures, the page
    // control and the wrapping.
    return {tipsText("Saturation Tab in Color Filter menu will let you reveal selected colors on the image for a more "
                 "dramatic or creative effect."),
            tipsText("Protection slider prevents clarity & structure from applying in highlights zones (like sky), where "
                 "you don't usually need them."),
            tipsText("If the sum total of your enhancements is too strong, adjust the amount at the bottom of the panel. "
                 "You can also control the amount for presets and layers."),
            compareTip,
            tipsText("Perform selective editing with adjustable brush. You can customize the size, opacity and softness. "
                 "Plus erase the mask from certain parts of the image.")};
}

QStringList QVTipsWindow::screenImageNames() {
    static const QStringList names = [] {
        QStringList n;
        for (int i = 1; i <= 5; ++i) n << QString("img_%1").arg(i);
        return n;
    }();
    return names;
}

void QVTipsWindow::setWantsShowAtStartup(bool show, qv::UserDefaults& defaults) {
    defaults.setBool(show, kShowTipsKey);
    defaults.synchronize();
}

// A key never written reads as false, so the window is not wanted at start-up until the box has
// been ticked.
bool QVTipsWindow::wantsShowAtStartup(const qv::UserDefaults& defaults) { return defaults.boolForKey(kShowTipsKey, false); }

void QVTipsWindow::setNewsletterService(NewsletterService service) { newsletter() = std::move(service); }

bool QVTipsWindow::validateEmail(const QString& email) {
    static const QRegularExpression address(R"(^[^@\s]+@[^@\s]+\.[^@\s.]+$)");
    return address.match(email).hasMatch();
}

QVTipsWindow::QVTipsWindow(QWidget* parent, qv::UserDefaults* defaults)
    : QVOverlayWindow(parent), defaults_(defaults ? *defaults : qv::UserDefaults::standard()) {
    setObjectName("QVTipsWindow");
    for (int i = 0; i < 5; ++i) {
        const QString name = screenImageNames()[i];
        // An image already registered under the name is kept; only gaps are filled. This has to
        // come before the first setSelectedIndex(), which looks the pictures up by name.
        if (QVImageLibrary::imageNamed(name).isNull()) QVImageLibrary::registerImage(name, tipPicture(i + 1));
    }
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 16);
    layout->setSpacing(10);

    auto* pictureRow = new QHBoxLayout;
    prevButton_ = new QPushButton(QStringLiteral("\u2039"), this);
    nextButton_ = new QPushButton(QStringLiteral("\u203A"), this);
    for (QPushButton* b : {prevButton_, nextButton_}) {
        b->setFlat(true);
        b->setFixedWidth(28);
        QFont f = b->font();
        f.setPixelSize(28);
        b->setFont(f);
    }
    // The picture labels are placed in this fixed-size widget by hand, without a layout, so that
    // the old and new ones can lie on top of each other during the fade.
    tipsContainerView_ = new QWidget(this);
    tipsContainerView_->setFixedSize(kPictureSize);
    pictureRow->addWidget(prevButton_);
    pictureRow->addWidget(tipsContainerView_);
    pictureRow->addWidget(nextButton_);
    layout->addLayout(pictureRow);

    tipsDescription_ = new QLabel(this);
    tipsDescription_->setWordWrap(true);
    tipsDescription_->setTextFormat(Qt::RichText);
    tipsDescription_->setMinimumHeight(52);
    QFont roboto("Roboto");
    roboto.setPointSize(14);
    tipsDescription_->setFont(roboto);
    QPalette white = tipsDescription_->palette();
    white.setColor(QPalette::WindowText, Qt::white);
    tipsDescription_->setPalette(white);
    layout->addWidget(tipsDescription_);

    pageControl_ = new QVPageControl(this);
    pageControl_->setNumberOfItems(5);
    pageControl_->setFixedSize(5 * 12 + 4 * 6, 12);
    pageControl_->setTarget(this, [this](QVPageControl* c) { setSelectedIndex(c->selectedIndex()); });
    layout->addWidget(pageControl_, 0, Qt::AlignHCenter);

    subscribeDescription_ = new QLabel(this);
    subscribeDescription_->setWordWrap(true);
    subscribeDescription_->setFont(roboto);
    subscribeDescription_->setPalette(white);
    subscribeDescription_->setText(styled(tipsText("For more great tips & inspiration, sign-up for our newsletter!"), 3));
    auto* signUp = new QHBoxLayout;
    emailTextField_ = new QLineEdit(this);
    emailTextField_->setPlaceholderText(tipsText("E-mail Address"));
    subscribeButton_ = new QPushButton(tipsText("Sign Up"), this);
    progressIndicator_ = new QVProgressIndicator(this);
    progressIndicator_->setFixedSize(16, 16);
    progressIndicator_->hide();
    signUp->addWidget(emailTextField_, 1);
    signUp->addWidget(progressIndicator_);
    signUp->addWidget(subscribeButton_);
    layout->addWidget(subscribeDescription_);
    layout->addLayout(signUp);
    // Read once here: setting a service later does not bring the row up in a window that is
    // already open.
    const bool canSubscribe = bool(newsletter());
    subscribeDescription_->setVisible(canSubscribe);
    emailTextField_->setVisible(canSubscribe);
    subscribeButton_->setVisible(canSubscribe);

    auto* bottom = new QHBoxLayout;
    showAtStartupCheckbox_ = new QCheckBox(tipsText("Show at startup"), this);
    showAtStartupCheckbox_->setPalette(white);
    auto* closeButton = new QPushButton(tipsText("Close"), this);
    // Close is the default button only without the sign-up row; with it, Return in the address
    // field is connected to subscribe().
    closeButton->setDefault(!canSubscribe);
    bottom->addWidget(showAtStartupCheckbox_);
    bottom->addStretch(1);
    bottom->addWidget(closeButton);
    layout->addLayout(bottom);

    connect(prevButton_, &QPushButton::clicked, this, [this] { prevTip(); });
    connect(nextButton_, &QPushButton::clicked, this, [this] { nextTip(); });
    connect(subscribeButton_, &QPushButton::clicked, this, [this] { subscribe(); });
    connect(emailTextField_, &QLineEdit::returnPressed, this, [this] { subscribe(); });
    connect(closeButton, &QPushButton::clicked, this, &QVOverlayWindow::close);

    // The box shows what is stored, so ticking it is seen the next time too.
    showAtStartupCheckbox_->setChecked(wantsShowAtStartup(defaults_));
    // Connected after the box has its initial state, so that setting it does not write the
    // defaults.
    connect(showAtStartupCheckbox_, &QCheckBox::toggled, this,
            [this](bool on) { setWantsShowAtStartup(on, defaults_); });

    // The counter grows by one per opening and is reduced to a tip only when used: a stored 7
    // opens on index 2 and leaves 8 behind.
    const std::int64_t n = defaults_.integerForKey(kTipIndexKey, 0);
    defaults_.setInteger(n + 1, kTipIndexKey);
    defaults_.synchronize();
    // A value no tip can have, so the call below does not return early as "already shown" and the
    // first picture and text do get set.
    selectedIndex_ = std::numeric_limits<std::int64_t>::max();
    // The remainder of a negative number is negative or zero in C++, so 5 is added and the
    // remainder taken again: -3 gives 2, and -5 gives 0.
    setSelectedIndex(((n % 5) + 5) % 5);
    if (canSubscribe) emailTextField_->setFocus();
}

void QVTipsWindow::setSelectedIndex(std::int64_t index) {
    if (index == selectedIndex_) return;
    const std::int64_t count = 5;
    // An index out of range goes to the opposite end instead of being reduced by a remainder: -1
    // gives 4, and both 5 and 12 give 0.
    if (index < 0) index = count - 1;
    if (index >= count) index = 0;
    auto* view = new QLabel(tipsContainerView_);
    view->setGeometry(tipsContainerView_->rect());
    view->setPixmap(QVImageLibrary::imageNamed(screenImageNames()[int(index)]));
    // A child created after its parent is on screen stays hidden until it is shown explicitly.
    view->show();
    // There is no old picture on the first call, so the first tip appears without a fade.
    if (QLabel* old = tipImageView_) {
        // A half-second cross-fade from the old picture to the new one.
        auto* fadeIn = new QGraphicsOpacityEffect(view);
        fadeIn->setOpacity(0);
        view->setGraphicsEffect(fadeIn);
        auto* in = new QPropertyAnimation(fadeIn, "opacity", view);
        in->setDuration(500);
        in->setEndValue(1.0);
        auto* fadeOut = new QGraphicsOpacityEffect(old);
        // Installing an effect deletes the widget's previous one, so paging on during a fade
        // replaces the unfinished fade-in of the old label.
        old->setGraphicsEffect(fadeOut);
        auto* out = new QPropertyAnimation(fadeOut, "opacity", old);
        out->setDuration(500);
        out->setEndValue(0.0);
        // The old label goes once it has faded out. Its animation is its own child and is still
        // emitting at this point, so the deletion waits for the event loop.
        connect(out, &QPropertyAnimation::finished, old, &QObject::deleteLater);
        in->start(QAbstractAnimation::DeleteWhenStopped);
        out->start(QAbstractAnimation::DeleteWhenStopped);
    }
    tipImageView_ = view;
    // Set before the page control is updated: should that call back here with the same index, the
    // check at the top ends it.
    selectedIndex_ = index;
    pageControl_->setSelectedIndex(index);
    tipsDescription_->setText(styled(tipsDescriptionTexts()[int(index)], 4));
}

void QVTipsWindow::subscribe() {
    // Surrounding spaces are dropped before both checks and before the address is sent. A rejected
    // address returns before any control is disabled, so it can be corrected at once.
    const QString email = emailTextField_->text().trimmed();
    QVAlert alert;
    alert.buttons = {tipsText("OK")};
    if (email.isEmpty()) {
        alert.messageText = tipsText("Error");
        alert.informativeText = tipsText("E-mail Address field cannot be empty");
        return QVDialogs::shared().showAlert(this, alert, {});
    }
    if (!validateEmail(email)) {
        alert.messageText = tipsText("Incorrect E-mail format");
        return QVDialogs::shared().showAlert(this, alert, {});
    }
    // The service can have been cleared since the window opened, and calling an empty
    // std::function throws.
    if (!newsletter()) return;
    // With the field and the button both disabled, neither Return nor a click can start a second
    // request while one is pending; subscribed() ends this state.
    emailTextField_->setEnabled(false);
    subscribeButton_->setEnabled(false);
    progressIndicator_->show();
    progressIndicator_->startAnimation();
    QPointer<QVTipsWindow> self(this);
    newsletter()(email, [self](bool success) {
        // The service may answer from any thread; the window changes on the main thread.
        if (!self) return;
        // Queued, so subscribed() runs from the event loop even if the service answers from within
        // the call. The window may be destroyed while the call waits, hence the second check.
        QMetaObject::invokeMethod(self.data(), [self, success] {
            if (self) self->subscribed(success);
        }, Qt::QueuedConnection);
    });
}

void QVTipsWindow::subscribed(bool success) {
    progressIndicator_->stopAnimation();
    progressIndicator_->hide();
    // After success the field stays disabled with the thanks in it and the button is gone, so this
    // window takes no further sign-up. After a failure both are enabled again with the address
    // still in place, ready for another try.
    if (success) {
        emailTextField_->setText(tipsText("Thank you!"));
        subscribeButton_->hide();
        return;
    }
    QVAlert alert;
    alert.buttons = {tipsText("OK")};
    alert.messageText = tipsText("Error");
    alert.informativeText = tipsText("Could not subscribe you. Please check your internet connection.");
    QVDialogs::shared().showAlert(this, alert, {});
    subscribeButton_->setEnabled(true);
    emailTextField_->setEnabled(true);
}
