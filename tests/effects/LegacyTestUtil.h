#pragma once
// Helpers of the tests of the groups and effects of older documents: flat pictures, effects made
// by class name with some sliders moved, and one pass of an effect into a separate image.

#include <gtest/gtest.h>

#include <cstdlib>
#include <initializer_list>
#include <utility>

#include "LayerGroupsTestUtil.h"

namespace legacytest {

inline QVImage::Ref flatImage(std::size_t w, std::size_t h, float r, float g, float b, float a = 0.5f) {
    auto* buf = static_cast<float*>(std::malloc(w * h * 16));
    for (std::size_t i = 0; i < w * h; ++i) buf[i * 4] = a, buf[i * 4 + 1] = r, buf[i * 4 + 2] = g, buf[i * 4 + 3] = b;
    return QVImage::withBuffer(buf, w, h);
}

// `values` by key, or by bare identifier ("Saturation").
inline QVEffect::Ref makeEffect(const char* name, std::initializer_list<std::pair<const char*, float>> values) {
    QVRegisterLayerGroupClasses();
    QVEffect::Ref e = QVMakeEffect(name);
    EXPECT_TRUE(e) << name;
    if (!e) return e;
    for (const auto& [key, v] : values) {
        auto p = e->parameterForKey(key) ? e->parameterForKey(key) : e->parameterWithIdentifier(key);
        EXPECT_TRUE(p) << key;
        if (p) p->setValue(v);
    }
    return e;
}

// A pass over `input` into a separate image: the whole picture, or `crop` of an original of
// `original` size.
inline QVImage::Ref runEffect(const QVEffect::Ref& effect, const QVImage::Ref& input, qv::Size original = {},
                              qv::Rect crop = {}) {
    QVImage::Ref out = input->copy();
    QVPreprocessor pre;
    if (original.width > 0)
        pre.setImage(input, nullptr, original, crop, QVDefaultCamData());
    else
        lgtest::preparePass(pre, input);
    EXPECT_TRUE(effect->processImage(input, out, nullptr, pre));
    return out;
}

}  // namespace legacytest
