#include "platform/media/HdrToSdr.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace korvane::media_detail {

namespace {

// HLG (BT.2100) inverse OETF: signal → scene light in [0, 1].
double hlgToScene(double signal) {
    constexpr double a = 0.17883277, b = 0.28466892, c = 0.55991073;
    return signal <= 0.5 ? signal * signal / 3.0 : (std::exp((signal - c) / a) + b) / 12.0;
}

// PQ (SMPTE ST 2084) EOTF: signal → display light in cd/m².
double pqToNits(double signal) {
    constexpr double m1 = 0.1593017578125, m2 = 78.84375, c1 = 0.8359375, c2 = 18.8515625, c3 = 18.6875;
    const double p = std::pow(signal, 1.0 / m2);
    return 10000.0 * std::pow(std::max(p - c1, 0.0) / (c2 - c3 * p), 1.0 / m1);
}

// HDR reference white (BT.2408): 203 cd/m², HLG's 75 % signal on a 1000 cd/m² display.
constexpr double kReferenceWhite = 203.0;
constexpr double kHlgPeak = 1000.0;
constexpr double kHlgSystemGamma = 1.2;

// Up to 80 % of white the picture is left as it is; above, highlights approach white smoothly.
double rollOff(double light) {
    constexpr double knee = 0.8;
    if (light <= knee) {
        return light;
    }
    return knee + (1.0 - knee) * (1.0 - std::exp(-(light - knee) / (1.0 - knee)));
}

// Linear BT.2020 RGB → linear BT.709 RGB (BT.2087).
constexpr float kToBt709[3][3] = {
    {1.6605F, -0.5876F, -0.0728F}, {-0.1246F, 1.1329F, -0.0083F}, {-0.0182F, -0.1006F, 1.1187F}};

}  // namespace

const HdrToSdr& HdrToSdr::forTransfer(HdrTransfer transfer) {
    static const std::unique_ptr<HdrToSdr> hlg(new HdrToSdr(HdrTransfer::HLG));
    static const std::unique_ptr<HdrToSdr> pq(new HdrToSdr(HdrTransfer::PQ));
    return transfer == HdrTransfer::PQ ? *pq : *hlg;
}

HdrToSdr::HdrToSdr(HdrTransfer transfer) : m_transfer(transfer) {
    for (int i = 0; i < 65536; ++i) {
        const double signal = i / 65535.0;
        m_linear[i] = static_cast<float>(transfer == HdrTransfer::PQ ? pqToNits(signal) / kReferenceWhite
                                                                     : hlgToScene(signal));
    }
    // HLG's OOTF scales each pixel by its scene luminance to the power γ − 1, for a 1000 cd/m²
    // display; dividing by reference white makes HLG 75 % grey land on SDR white.
    for (int i = 0; i < 4096; ++i) {
        const double luminance = i / 4095.0;
        m_systemGamma[i] =
            static_cast<float>(std::pow(luminance, kHlgSystemGamma - 1.0) * kHlgPeak / kReferenceWhite);
    }
    for (int i = 0; i < 4096; ++i) {
        const double light = i / 4095.0;
        m_encode[i] = static_cast<std::uint8_t>(std::lround(255.0 * std::pow(light, 1.0 / 2.4)));
    }
}

void HdrToSdr::convertRow(const std::uint16_t* rgb, int width, std::uint8_t* out, PixelFormat format) const {
    for (int x = 0; x < width; ++x, rgb += 3, out += 4) {
        float r = m_linear[rgb[0]];
        float g = m_linear[rgb[1]];
        float b = m_linear[rgb[2]];
        if (m_transfer == HdrTransfer::HLG) {
            const float luminance = std::clamp(0.2627F * r + 0.6780F * g + 0.0593F * b, 0.0F, 1.0F);
            const float scale = m_systemGamma[static_cast<int>(luminance * 4095.0F + 0.5F)];
            r *= scale;
            g *= scale;
            b *= scale;
        }
        float sdr[3];
        for (int c = 0; c < 3; ++c) {
            sdr[c] = std::max(0.0F, kToBt709[c][0] * r + kToBt709[c][1] * g + kToBt709[c][2] * b);
        }
        // Rolling off the brightest channel and scaling the others alike keeps the hue.
        const float brightest = std::max({sdr[0], sdr[1], sdr[2]});
        const float factor = brightest > 0.8F ? static_cast<float>(rollOff(brightest)) / brightest : 1.0F;
        std::uint8_t code[3];
        for (int c = 0; c < 3; ++c) {
            const float light = std::min(1.0F, sdr[c] * factor);
            code[c] = m_encode[static_cast<int>(light * 4095.0F + 0.5F)];
        }
        if (format == PixelFormat::ARGB32) {
            out[0] = 255;
            out[1] = code[0];
            out[2] = code[1];
            out[3] = code[2];
        } else {
            out[0] = code[2];
            out[1] = code[1];
            out[2] = code[0];
            out[3] = 255;
        }
    }
}

}  // namespace korvane::media_detail
