#pragma once
// The cell of the legacy texture-overlay effect: a button showing the chosen texture (its name and
// a square thumbnail) that lets the user load another texture file, and a pop-up for the texture's
// blend mode. While no texture is chosen (the empty texture) a prompt shows, the button has no
// thumbnail and the pop-up is off. Changes reach the parameter with undo; undo comes back through
// the parameter's value.

#include <QPointer>

#include "effects/QVCustomCellParameter.h"
#include "presets/QVTexture.h"
#include "ui/panels/QVCellView.h"

#include <QLabel>
#include <QPixmap>
class QVButton;
namespace qv {
class MainQueue;
}
class QVPopUpButton;

class QVDirtAndScratchesCell : public QVCellView {
    Q_OBJECT

public:
    static constexpr const char* kClassName = "QVDirtAndScratchesCell";
    static constexpr int kCellHeight = 150;

    explicit QVDirtAndScratchesCell(QWidget* parent = nullptr);
    ~QVDirtAndScratchesCell() override;
    static QVDirtAndScratchesCell* cell() { return new QVDirtAndScratchesCell; }

    void setItem(std::shared_ptr<QVObservable> item) override;
    std::shared_ptr<QVCustomCellParameter> parameter() const { return itemAs<QVCustomCellParameter>(); }

    void setSelectedTexture(const QVTexture::Ref& texture);
    const QVTexture::Ref& selectedTexture() const { return selectedTexture_; }
    void adjustUI();
    void validateUI();
    // The button's title for a texture identifier: localized whole, or, for exactly two words,
    // the localized first word and the second word as it is.
    static QString titleForTextureID(const std::string& textureID);

    // Brings the button into view in the enclosing scroll area (50 points of margin, over 0.1 s on
    // the animation queue's clock), then runs the open panel. Outside a scroll area the panel runs
    // at once.
    void onShowSelectionPanel();
    static constexpr double kScrollSeconds = 0.1;
    void setAnimationQueue(qv::MainQueue* queue) { queue_ = queue; }
    // Black at half opacity, as wide as the button and 25 points high: laid under the title so
    // that it reads over any texture.
    QPixmap opaqueBackgroundForLabel();
    // The caption's opacity: 1 while the cell and its parameter are enabled, else 0.4.
    double captionAlpha() const;
    void popupButtonValueChanged();

    QVButton* button() const { return button_; }
    QVPopUpButton* popupButton() const { return popupButton_; }
    QLabel* blendModeTextField() const { return caption_; }
    QWidget* selectTextureView() const { return prompt_; }

protected:
    void cellEnabledDidChange() override { validateUI(); }

private:
    void registerKVOForParameter(const std::shared_ptr<QVCustomCellParameter>& parameter);
    void unregisterKVOForParameter();
    QVTexture::Ref firstValue() const;
    void runSelectionPanel();
    void scrollStep(unsigned generation, double start, double seconds, int from, int to);

    QVButton* button_;
    QVPopUpButton* popupButton_;
    QLabel* caption_;
    QPixmap opaqueBackgroundForLabel_;
    qv::MainQueue* queue_ = nullptr;
    unsigned scrollGeneration_ = 0;
    QLabel* prompt_;
    QMenu* menu_;
    QVTexture::Ref selectedTexture_;
    std::weak_ptr<QVCustomCellParameter> observed_;
    QVObserverToken token_ = 0;
};
