#pragma once
// The options shown inside the export's save panel: output type, the type's own options (JPEG
// quality; TIFF compression and depth; PNG depth), colour space and a denoise preset. The choices live in
// a `QVExportOptions` (document/), which remembers the type for the next export; this view only
// shows and edits them.
//
// The panel offers only the chosen type: when the type changes, a Qt file dialog around the view
// gets that type's filter and default suffix. The type written is always the chosen one, even
// when the name typed ends otherwise.

#include <QWidget>
#include <memory>
#include <string>
#include <vector>

#include "document/QVExportOptions.h"
#include "ui/services/QVDialogs.h"

class QComboBox;
class QHBoxLayout;
class QLabel;
class QSlider;
class QStackedWidget;

class QVExportOptionsView : public QWidget {
    Q_OBJECT

public:
    // `metadata`: the source's properties; `type` empty: the remembered one (JPEG at first);
    // `depth`: the source's bits per component; `denoisePresetNames`: the library's denoise
    // presets, offered after "None"; `denoisePresetIndex` the item chosen at first.
    QVExportOptionsView(qv::PropDict metadata, const std::string& type, int depth,
                        const std::vector<std::string>& denoisePresetNames, int denoisePresetIndex,
                        qv::UserDefaults& defaults, QWidget* parent = nullptr);
    ~QVExportOptionsView() override;

    // Puts the view into the panel and lets it offer only the current type.
    void addViewToSavePanel(QVDialogs::SavePanel& panel);

    const std::string& type() const { return options_->type(); }
    int depth() const { return options_->depth(); }
    // 0 sRGB, 1 Adobe RGB (1998), 2 ProPhoto RGB.
    int colorSpaceIndex() const;
    // 0 none, n the denoise preset n - 1; applied to the exported picture.
    int denoisePresetIndex() const;
    qv::PropDict imageProperties() const { return options_->imageProperties(); }
    // The choices, up to date with every control.
    const QVExportOptions& options() const;

    // The controls, for tests that drive the view as a person would.
    QComboBox* typePopUp() const { return typePopUp_; }
    QStackedWidget* tabView() const { return tabView_; }
    QComboBox* compressionPopUp() const { return compressionPopUp_; }
    QComboBox* depthPopUp() const { return depthPopUp_; }
    QComboBox* colorSpacePopUp() const { return colorSpacePopUp_; }
    QSlider* qualitySlider() const { return qualitySlider_; }
    QComboBox* denoisePopUp() const { return denoisePopUp_; }

private:
    void typeDidChange(int index);
    void allowOnlyCurrentType();
    // The type's own options page, with the depth on it where the type has one.
    void showTab();

    std::unique_ptr<QVExportOptions> options_;
    QComboBox* typePopUp_ = nullptr;
    QStackedWidget* tabView_ = nullptr;
    QComboBox* compressionPopUp_ = nullptr;
    QComboBox* depthPopUp_ = nullptr;
    QWidget* depthBox_ = nullptr;
    QHBoxLayout* tiffRow_ = nullptr;
    QHBoxLayout* pngRow_ = nullptr;
    QComboBox* colorSpacePopUp_ = nullptr;
    QSlider* qualitySlider_ = nullptr;
    QLabel* qualityValue_ = nullptr;
    QComboBox* denoisePopUp_ = nullptr;
};
