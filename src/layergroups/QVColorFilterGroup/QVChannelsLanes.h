#pragma once
// The colour filter's mix (QVChannelsEffect) on rows of ARGB pixels.

#include <cstddef>

namespace qvlg {

// What the mix settles before the pixels: the seven bands' (red .. violet, then red again)
// luminance factor L, its step to the next band dL, saturation factor S and its step dS, and the
// exposure curve's inverse V with its last step at scale 0.8 (entries 0 .. N - 1) and at scale 1
// (N .. 2N - 1) in `outputs`.
struct ChannelsTables {
    float bands[7][4];
    const float* V;
    const float* outputs;
};

// The tables of the six bands' luminance and saturation factors, red to violet.
ChannelsTables channelsTables(const float luminance[6], const float saturation[6]);

// The n pixels of src into dst (which may be src), in the widest vectors the processor has. A
// passes through; R, G and B come out within [0, 1].
void channelsRow(const ChannelsTables& t, const float* src, float* dst, std::size_t n);

// The one-pixel form, whose bytes every lane of channelsRow gives on every processor.
void channelsPixel(const ChannelsTables& t, const float* s, float* d);

}  // namespace qvlg
