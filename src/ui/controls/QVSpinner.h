#pragma once
// A small spinner: twelve frames "spinner00" to "spinner11", one cycle a second, running from its
// set-up (awakeFromNib) on. One made in code and never set up shows nothing.

#include "ui/controls/QVFrameAnimatedView.h"

class QVSpinner : public QVFrameAnimatedView {
public:
    explicit QVSpinner(QWidget* parent = nullptr, qv::MainQueue* queue = nullptr);
    void awakeFromNib();
};
