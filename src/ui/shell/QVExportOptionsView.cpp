/*
 * Shows the export choices inside a save panel and keeps them in a QVExportOptions object. Format,
 * quality, compression and depth are written to that object as soon as their controls change,
 * while colour space and denoise are read from their pop-ups when options() is called. A change of
 * format also switches the page of format-specific controls and updates the file dialog's filter.
 * The depth control is a single widget that moves between the TIFF and PNG pages.
 */
#include "ui/shell/QVExportOptionsView.h"

#include <QComboBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QSlider>
#include <QStackedWidget>

#include "effects/QVEffectsSupport.h"

namespace {

QString exportOptionsText(const char* key) { return QString::fromStdString(QVLocalizedString(key)); }

// TIFF compressions by their tag value; the second (LZW) is chosen at first.
const std::pair<const char*, int> kCompressions[] = {{"None", 1}, {"LZW", 5}, {"ZIP", 8}, {"PackBits", 32773}};

}  // namespace

// Builds the controls, sets their starting values and only then connects the signals. The order
// matters: connected earlier, setting the format would run typeDidChange and store a type the user
// had not chosen.
QVExportOptionsView::QVExportOptionsView(qv::PropDict metadata, const std::string& type, int depth,
                                         const std::vector<std::string>& denoisePresetNames, int denoisePresetIndex,
                                         qv::UserDefaults& defaults, QWidget* parent)
    : QWidget(parent),
      options_(std::make_unique<QVExportOptions>(std::move(metadata), type, depth, denoisePresetIndex, defaults)) {
    setObjectName("QVExportOptionsView");
    auto* form = new QFormLayout(this);
    form->setContentsMargins(0, 8, 0, 0);

    typePopUp_ = new QComboBox(this);
    // Entries follow the order of readableSaveTypes, because the row number is passed unchanged to
    // setTypeIndex and taken from typeIndex.
    for (const auto& name : QVExportOptions::readableSaveTypes()) typePopUp_->addItem(exportOptionsText(name.c_str()));
    form->addRow(exportOptionsText("Format:"), typePopUp_);

    // The order in which pages are added is a contract with tabIndex(), whose value is used
    // directly as the page number. A new page belongs at the end, or the numbers in showTab have
    // to change as well.
    tabView_ = new QStackedWidget(this);
    tabView_->addWidget(new QWidget(tabView_));  // 0: no options of its own
    auto* quality = new QWidget(tabView_);        // 1: quality
    {
        auto* row = new QHBoxLayout(quality);
        row->setContentsMargins(0, 0, 0, 0);
        row->addWidget(new QLabel(exportOptionsText("Quality:"), quality));
        qualitySlider_ = new QSlider(Qt::Horizontal, quality);
        qualitySlider_->setRange(0, 100);
        row->addWidget(qualitySlider_, 1);
        qualityValue_ = new QLabel(quality);
        // Reserves room for the longest value, so the slider does not change length as the number
        // goes from 9 to 100.
        qualityValue_->setMinimumWidth(qualityValue_->fontMetrics().horizontalAdvance("100 %"));
        row->addWidget(qualityValue_);
    }
    tabView_->addWidget(quality);
    auto* tiff = new QWidget(tabView_);  // 2: compression and depth
    {
        auto* row = new QHBoxLayout(tiff);
        row->setContentsMargins(0, 0, 0, 0);
        row->addWidget(new QLabel(exportOptionsText("Compression:"), tiff));
        compressionPopUp_ = new QComboBox(tiff);
        // The tag is stored as the item's data, so the handler passes on 8 for ZIP and not its row
        // number, 2.
        for (const auto& [name, tag] : kCompressions) compressionPopUp_->addItem(exportOptionsText(name), tag);
        row->addWidget(compressionPopUp_);
        row->addSpacing(16);
        // The depth shows with TIFF's compression and on PNG's own page; it moves to the page shown.
        depthBox_ = new QWidget(tiff);
        auto* depthRow = new QHBoxLayout(depthBox_);
        depthRow->setContentsMargins(0, 0, 0, 0);
        depthRow->addWidget(new QLabel(exportOptionsText("Depth:"), depthBox_));
        depthPopUp_ = new QComboBox(depthBox_);
        depthPopUp_->addItems({exportOptionsText("8 bits/channel"), exportOptionsText("16 bits/channel")});
        depthRow->addWidget(depthPopUp_);
        row->addWidget(depthBox_);
        row->addStretch(1);
        tiffRow_ = row;
    }
    tabView_->addWidget(tiff);
    auto* png = new QWidget(tabView_);  // 3: depth only
    {
        // Starts with only a stretch; showTab puts the depth box in front of it when PNG is first
        // shown.
        pngRow_ = new QHBoxLayout(png);
        pngRow_->setContentsMargins(0, 0, 0, 0);
        pngRow_->addStretch(1);
    }
    tabView_->addWidget(png);
    form->addRow(QString(), tabView_);

    colorSpacePopUp_ = new QComboBox(this);
    colorSpacePopUp_->addItems({exportOptionsText("sRGB"), exportOptionsText("Adobe RGB (1998)"), exportOptionsText("ProPhoto RGB")});
    form->addRow(exportOptionsText("Color Space:"), colorSpacePopUp_);

    denoisePopUp_ = new QComboBox(this);
    // "None" takes row 0, so the first preset is row 1 and the indices here are one higher than in
    // the preset list.
    denoisePopUp_->addItem(exportOptionsText("None"));
    for (const auto& name : denoisePresetNames) denoisePopUp_->addItem(QString::fromStdString(name));
    // Keeps a stale index within the list: with three presets the rows are 0..3, so 7 selects 3
    // and -1 selects 0.
    denoisePopUp_->setCurrentIndex(std::clamp(denoisePresetIndex, 0, denoisePopUp_->count() - 1));
    form->addRow(exportOptionsText("Denoise:"), denoisePopUp_);

    // The controls show the choices as they start: the remembered type, the quality of 0.85,
    // LZW, the source's depth.
    typePopUp_->setCurrentIndex(options_->typeIndex());
    showTab();
    // Rounded, because the product can fall just under a whole number: 0.29 * 100 is slightly
    // below 29 and would be cut to 28.
    const int q = int(std::lround(options_->quality() * 100));
    qualitySlider_->setValue(q);
    qualityValue_->setText(QString("%1 %").arg(q));
    compressionPopUp_->setCurrentIndex(1);
    // Anything other than 8 shows as 16 bits, including a 14-bit or 32-bit source.
    depthPopUp_->setCurrentIndex(depth == 8 ? 0 : 1);

    connect(typePopUp_, &QComboBox::currentIndexChanged, this, [this](int i) { typeDidChange(i); });
    connect(qualitySlider_, &QSlider::valueChanged, this, [this](int v) {
        // The slider's 0..100 becomes 0..1, so 85 is stored as 0.85.
        options_->setQuality(v / 100.0);
        qualityValue_->setText(QString("%1 %").arg(v));
    });
    connect(compressionPopUp_, &QComboBox::currentIndexChanged, this,
            [this](int i) { options_->setCompression(compressionPopUp_->itemData(i).toInt()); });
    connect(depthPopUp_, &QComboBox::currentIndexChanged, this, [this](int i) { options_->setDepthIndex(i); });
}

QVExportOptionsView::~QVExportOptionsView() = default;

// The extension is the one for the type selected now; allowOnlyCurrentType keeps the open dialog
// in step after later changes.
void QVExportOptionsView::addViewToSavePanel(QVDialogs::SavePanel& panel) {
    panel.accessoryView = this;
    panel.extensions = {QString::fromStdString(QVExportOptions::extensionForType(type()))};
}

int QVExportOptionsView::colorSpaceIndex() const { return colorSpacePopUp_->currentIndex(); }

int QVExportOptionsView::denoisePresetIndex() const { return denoisePopUp_->currentIndex(); }

// Brings colour space and denoise up to date before returning, so read the choices through this
// call. The reference points into the view and later changes show through it; copy the result to
// keep it.
const QVExportOptions& QVExportOptionsView::options() const {
    options_->setColorSpaceIndex(colorSpaceIndex());
    options_->setDenoisePresetIndex(denoisePresetIndex());
    return *options_;
}

void QVExportOptionsView::typeDidChange(int index) {
    // Comes first because showTab reads the page number from the options.
    options_->setTypeIndex(index);  // remembered for the next export at once
    showTab();
    allowOnlyCurrentType();
}

// Moves the depth box only when the page to be shown needs it and it sits on the other one. On the
// pages without a depth choice it stays where it was last.
void QVExportOptionsView::showTab() {
    const int tab = options_->tabIndex();
    if (tab == 3 && depthBox_->parentWidget() != tabView_->widget(3)) {
        tiffRow_->removeWidget(depthBox_);
        pngRow_->insertWidget(0, depthBox_);
    } else if (tab == 2 && depthBox_->parentWidget() != tabView_->widget(2)) {
        pngRow_->removeWidget(depthBox_);
        // With the box gone the TIFF row holds label, pop-up, spacing and stretch, so count() - 1
        // is 3 and the box lands in its old place.
        tiffRow_->insertWidget(tiffRow_->count() - 1, depthBox_);  // before the closing stretch
    }
    // A widget can be left hidden when it changes parent, so it is shown explicitly.
    depthBox_->show();
    tabView_->setCurrentIndex(tab);
}

void QVExportOptionsView::allowOnlyCurrentType() {
    // The view's window is a QFileDialog only while it is embedded in one; under another kind of
    // window there is no filter to set.
    auto* panel = qobject_cast<QFileDialog*>(window());
    if (!panel) return;
    const QString ext = QString::fromStdString(QVExportOptions::extensionForType(type()));
    // Both cases are listed, as in "(*.jpg *.JPG)", so files with capital extensions also match
    // where names are case-sensitive.
    panel->setNameFilter(QString("%1 (*.%2 *.%3)").arg(typePopUp_->currentText(), ext, ext.toUpper()));
    panel->setDefaultSuffix(ext);
}
