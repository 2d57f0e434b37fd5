// Turning HDR pictures (HLG or PQ, BT.2020) into SDR BT.709 8-bit RGB, the way a phone shows an
// HDR movie on an SDR screen: reference white (HLG 75 %, PQ 203 cd/m²) becomes SDR white,
// colours are moved into BT.709 primaries, and highlights above white roll off smoothly instead
// of clipping. platform/media (internal, no FFmpeg); tables are built once and shared.
#pragma once

#include <cstdint>

#include "platform/media/core/PixelBuffer.h"

namespace korvane::media_detail {

enum class HdrTransfer { None, HLG, PQ };

class HdrToSdr {
public:
    // Tables for one transfer; `transfer` must not be None.
    static const HdrToSdr& forTransfer(HdrTransfer transfer);

    // One row of 16-bit R'G'B' (full range, BT.2020 primaries, the HDR transfer) to 8-bit
    // BT.709 pixels in `format`.
    void convertRow(const std::uint16_t* rgb, int width, std::uint8_t* out, PixelFormat format) const;

private:
    explicit HdrToSdr(HdrTransfer transfer);
    HdrTransfer m_transfer;
    float m_linear[65536];        // signal → linear light (scene light for HLG, display light for PQ)
    float m_systemGamma[4096];    // HLG: scene luminance → luminance^(γ−1) · peak / reference white
    std::uint8_t m_encode[4096];  // SDR display light [0, 1] → BT.709 (BT.1886) 8-bit code
};

}  // namespace korvane::media_detail
