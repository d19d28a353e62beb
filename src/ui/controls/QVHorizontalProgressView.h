#pragma once
// An endless horizontal activity strip: frames "horizontal_progress_view_01" to "_05", half a
// second a cycle, running from creation on.

#include "ui/controls/QVFrameAnimatedView.h"

class QVHorizontalProgressView : public QVFrameAnimatedView {
public:
    explicit QVHorizontalProgressView(QWidget* parent = nullptr, qv::MainQueue* queue = nullptr);
    static constexpr const char* QV_IMAGE_NAME = "horizontal_progress_view";
};
