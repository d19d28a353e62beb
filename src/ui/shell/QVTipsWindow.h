#pragma once
// The welcome screen: an overlay that pages through five illustrated tips, starting each time at
// the tip after the one the last opening started with ("QVTipIndexKey"), with a check box for
// showing it at start-up ("QVShowTipsKey", shown as stored) and a newsletter sign-up.
//
// The sign-up needs a newsletter service; none exists on this platform unless one is given
// (`setNewsletterService`), and without one the sign-up row is not shown. The maker's video
// page has no address here either: its button is not shown.

#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <limits>

#include "foundation/UserDefaults.h"
#include "ui/shell/QVOverlayWindows.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QVPageControl;
class QVProgressIndicator;

class QVTipsWindow : public QVOverlayWindow {
    Q_OBJECT

public:
    static constexpr const char* kTipIndexKey = "QVTipIndexKey";
    static constexpr const char* kShowTipsKey = "QVShowTipsKey";

    // Opening: reads and advances "QVTipIndexKey" in `defaults` (the standard ones when null).
    explicit QVTipsWindow(QWidget* parent = nullptr, qv::UserDefaults* defaults = nullptr);

    static void setWantsShowAtStartup(bool show, qv::UserDefaults& defaults);
    static bool wantsShowAtStartup(const qv::UserDefaults& defaults);

    // The tips' texts (localised) and their pictures' names ("img_1" .. "img_5").
    static QStringList tipsDescriptionTexts();
    static QStringList screenImageNames();

    std::int64_t selectedIndex() const { return selectedIndex_; }
    // Shows tip `index`, wrapping at both ends; the tip shown already changes nothing.
    void setSelectedIndex(std::int64_t index);
    void nextTip() { setSelectedIndex(selectedIndex_ + 1); }
    void prevTip() { setSelectedIndex(selectedIndex_ - 1); }

    // Subscribes `email` with approval; calls `done(success)` later (from any thread).
    using NewsletterService = std::function<void(const QString& email, std::function<void(bool)> done)>;
    static void setNewsletterService(NewsletterService service);
    // The address check of the sign-up: one "@", a name before it and a dotted domain after it.
    static bool validateEmail(const QString& email);
    void subscribe();

    QLabel* tipsDescription() const { return tipsDescription_; }
    QLabel* tipImageView() const { return tipImageView_; }
    QVPageControl* pageControl() const { return pageControl_; }
    QCheckBox* showAtStartupCheckbox() const { return showAtStartupCheckbox_; }
    QLineEdit* emailTextField() const { return emailTextField_; }
    QPushButton* subscribeButton() const { return subscribeButton_; }
    QPushButton* nextButton() const { return nextButton_; }
    QPushButton* prevButton() const { return prevButton_; }
    QVProgressIndicator* progressIndicator() const { return progressIndicator_; }

private:
    void subscribed(bool success);

    qv::UserDefaults& defaults_;
    std::int64_t selectedIndex_ = std::numeric_limits<std::int64_t>::max();
    QWidget* tipsContainerView_ = nullptr;
    QLabel* tipImageView_ = nullptr;
    QLabel* tipsDescription_ = nullptr;
    QVPageControl* pageControl_ = nullptr;
    QCheckBox* showAtStartupCheckbox_ = nullptr;
    QLineEdit* emailTextField_ = nullptr;
    QPushButton* subscribeButton_ = nullptr;
    QPushButton* nextButton_ = nullptr;
    QPushButton* prevButton_ = nullptr;
    QLabel* subscribeDescription_ = nullptr;
    QVProgressIndicator* progressIndicator_ = nullptr;
};
