#include "platform/media/VideoComposition.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

namespace korvane {

std::shared_ptr<MutableVideoCompositionLayerInstruction>
MutableVideoCompositionLayerInstruction::videoCompositionLayerInstructionWithAssetTrack(int trackID) {
    return std::shared_ptr<MutableVideoCompositionLayerInstruction>(
        new MutableVideoCompositionLayerInstruction(trackID));
}

void MutableVideoCompositionLayerInstruction::setTransform(const AffineTransform& transform,
                                                           const Time& atTime) {
    // A second transform at the same time replaces the first, so the list stays a function of time.
    const auto position =
        std::lower_bound(m_transforms.begin(), m_transforms.end(), atTime,
                         [](const Ramp& ramp, const Time& time) { return ramp.time < time; });
    if (position != m_transforms.end() && position->time == atTime) {
        position->transform = transform;
        return;
    }
    m_transforms.insert(position, Ramp{atTime, transform});
}

AffineTransform MutableVideoCompositionLayerInstruction::transformAtTime(const Time& time) const {
    const auto after = std::upper_bound(m_transforms.begin(), m_transforms.end(), time,
                                        [](const Time& t, const Ramp& ramp) { return t < ramp.time; });
    if (after == m_transforms.begin()) {
        return AffineTransform::identity();
    }
    return std::prev(after)->transform;
}

namespace {

// Pixels are worked on in chunks of this many, with their coordinates on the stack, so a call
// allocates nothing however wide the picture is.
constexpr int kChunk = 256;
// Bilinear weights in 1/256 of a pixel, so that a byte times a weight, plus rounding, fits the
// 16-bit lanes the blending loop vectorises into.
constexpr int kWeightBits = 8;
constexpr int kWeightOne = 1 << kWeightBits;

// One pixel of a plane: four bytes of packed RGB with alpha, or one byte of a Y, Cb or Cr plane.
template <int B>
struct Pixel {
    std::uint8_t bytes[std::size_t{B}];
};

// Opaque black in a packed layout.
Pixel<4> blackPixel(PixelFormat format) {
    Pixel<4> black{{0, 0, 0, 0}};
    black.bytes[format == PixelFormat::ARGB32 ? 0 : 3] = 0xFF;
    return black;
}

template <int B>
void fillPixels(std::uint8_t* row, int from, int to, const Pixel<B>& pixel) {
    for (int x = from; x < to; ++x) {
        std::memcpy(row + static_cast<std::size_t>(x) * B, pixel.bytes, B);
    }
}

// ARGB and BGRA are each other's byte reversal; a plane has one layout.
template <int B>
void reverseBytes(std::uint8_t* row, int from, int to) {
    if constexpr (B == 4) {
        for (int x = from; x < to; ++x) {
            std::uint8_t* p = row + static_cast<std::size_t>(x) * 4;
            std::swap(p[0], p[3]);
            std::swap(p[1], p[2]);
        }
    }
}

// The destination columns [first, last) of one row whose centres fall inside the source, given
// the source coordinate u(X) = start + X·step of column X's centre and the source extent.
void clipSpan(double start, double step, double extent, int& first, int& last) {
    if (step == 0) {
        if (!(start >= 0 && start <= extent)) {
            last = first;
        }
        return;
    }
    double low = (0 - start) / step;
    double high = (extent - start) / step;
    if (low > high) {
        std::swap(low, high);
    }
    const double from = std::max(static_cast<double>(first), std::ceil(low));
    const double to = std::min(static_cast<double>(last), std::floor(high) + 1);
    if (!(from < to)) {
        last = first;
        return;
    }
    first = static_cast<int>(from);
    last = static_cast<int>(to);
}

// The plane drawn into.
struct DestinationPlane {
    std::uint8_t* base = nullptr;
    std::size_t stride = 0;
    int width = 0;
    int height = 0;

    std::uint8_t* row(int y) const { return base + static_cast<std::size_t>(y) * stride; }
};

// The source plane and its geometry, shared by every row of one call.
struct Sampler {
    const std::uint8_t* base = nullptr;
    std::uint32_t stride = 0;
    int width = 0;
    int height = 0;
    std::uint32_t stepX = 0;  // bytes to the right neighbour (0 for a one-pixel-wide source)
    std::uint32_t stepY = 0;  // bytes to the neighbour below
};

// `B` bytes a pixel.
template <int B>
Sampler samplerOf(const std::uint8_t* base, std::size_t stride, int width, int height) {
    return Sampler{base,
                   static_cast<std::uint32_t>(stride),
                   width,
                   height,
                   width > 1 ? static_cast<std::uint32_t>(B) : 0u,
                   height > 1 ? static_cast<std::uint32_t>(stride) : 0u};
}

// Scratch for one chunk of a row, on the stack. Every loop runs over whole chunks (a constant
// trip count), which is what lets the compiler vectorise them at -O2; the tail of a short chunk
// is computed and thrown away.
template <int B>
struct Chunk {
    std::int32_t cellX[kChunk];
    std::int32_t cellY[kChunk];
    std::uint32_t offset[kChunk];
    std::uint16_t weightX[kChunk];
    std::uint16_t weightY[kChunk];
    // The four neighbours and the weights, one entry per byte of the output.
    std::uint8_t topLeft[std::size_t{B} * kChunk];
    std::uint8_t topRight[std::size_t{B} * kChunk];
    std::uint8_t bottomLeft[std::size_t{B} * kChunk];
    std::uint8_t bottomRight[std::size_t{B} * kChunk];
    std::uint16_t byteWeightX[std::size_t{B} * kChunk];
    std::uint16_t byteWeightY[std::size_t{B} * kChunk];
    std::uint8_t out[std::size_t{B} * kChunk];
};

// Splits a continuous source position (pixel-centre units) of one coordinate, in a source `size`
// pixels long, into a clamped integer cell and a weight toward the next cell.
inline void cellAndWeight(float pos, int size, std::int32_t& cell, std::uint16_t& weight) {
    pos = std::min(std::max(pos, 0.0f), static_cast<float>(size - 1));
    cell = std::min(static_cast<std::int32_t>(pos), std::max(size - 2, 0));
    weight = static_cast<std::uint16_t>(
        static_cast<std::int32_t>((pos - static_cast<float>(cell)) * kWeightOne + 0.5f));
}

// cellAndWeight for the positions start + X·step of columns X = begin ... begin + kChunk − 1.
void cellsAndWeights(float start, float step, int begin, int size, std::int32_t* __restrict cell,
                     std::uint16_t* __restrict weight) {
    for (int i = 0; i < kChunk; ++i) {
        cellAndWeight(start + static_cast<float>(begin + i) * step, size, cell[i], weight[i]);
    }
}

template <int B>
void sampleChunk(const Sampler& s, float startU, float du, float startV, float dv, int begin, int count,
                 Chunk<B>& chunk, std::uint8_t* out) {
    cellsAndWeights(startU, du, begin, s.width, chunk.cellX, chunk.weightX);
    cellsAndWeights(startV, dv, begin, s.height, chunk.cellY, chunk.weightY);
    for (int i = 0; i < kChunk; ++i) {
        chunk.offset[i] = static_cast<std::uint32_t>(chunk.cellY[i]) * s.stride +
                          static_cast<std::uint32_t>(chunk.cellX[i]) * static_cast<std::uint32_t>(B);
    }
    // The gather: the only loop that touches the source, and the only one that cannot vectorise.
    for (int i = 0; i < count; ++i) {
        const std::uint8_t* p = s.base + chunk.offset[i];
        std::memcpy(chunk.topLeft + B * i, p, B);
        std::memcpy(chunk.topRight + B * i, p + s.stepX, B);
        std::memcpy(chunk.bottomLeft + B * i, p + s.stepY, B);
        std::memcpy(chunk.bottomRight + B * i, p + s.stepY + s.stepX, B);
    }
    for (int i = 0; i < kChunk; ++i) {
        for (int k = 0; k < B; ++k) {
            chunk.byteWeightX[B * i + k] = chunk.weightX[i];
            chunk.byteWeightY[B * i + k] = chunk.weightY[i];
        }
    }
    // Two 16-bit linear interpolations per byte, all channels alike (so the layout does not
    // matter here): 255 · 256 + 128 still fits 16 bits.
    for (int j = 0; j < B * kChunk; ++j) {
        const std::uint16_t wx = chunk.byteWeightX[j];
        const std::uint16_t wy = chunk.byteWeightY[j];
        const auto top = static_cast<std::uint16_t>(
            (chunk.topLeft[j] * (kWeightOne - wx) + chunk.topRight[j] * wx + kWeightOne / 2) >> kWeightBits);
        const auto bottom = static_cast<std::uint16_t>(
            (chunk.bottomLeft[j] * (kWeightOne - wx) + chunk.bottomRight[j] * wx + kWeightOne / 2) >>
            kWeightBits);
        chunk.out[j] = static_cast<std::uint8_t>((top * (kWeightOne - wy) + bottom * wy + kWeightOne / 2) >>
                                                 kWeightBits);
    }
    std::memcpy(out, chunk.out, static_cast<std::size_t>(count) * B);
}

// A transform that takes pixel centres onto pixel centres in unit steps (translations by whole
// pixels, quarter and half turns, mirrors) only moves pixels: the inverse as integers, where the
// source pixel of destination pixel (X, Y) is (a·X + c·Y + tx, b·X + d·Y + ty).
struct WholePixelMap {
    std::int64_t a = 0, b = 0, c = 0, d = 0, tx = 0, ty = 0;
};

std::optional<WholePixelMap> wholePixelMap(const AffineTransform& inverse) {
    constexpr double kTolerance = 1e-6;
    constexpr double kLargest = 1e9;  // beyond this no pixel of any picture is reached anyway
    const auto whole = [&](double value, std::int64_t& out) {
        const double rounded = std::round(value);
        if (!(std::abs(value - rounded) <= kTolerance) || std::abs(rounded) > kLargest) {
            return false;
        }
        out = static_cast<std::int64_t>(rounded);
        return true;
    };
    WholePixelMap map;
    const Point corner = inverse.apply(Point{0.5, 0.5});
    if (!whole(inverse.a, map.a) || !whole(inverse.b, map.b) || !whole(inverse.c, map.c) ||
        !whole(inverse.d, map.d) || !whole(corner.x - 0.5, map.tx) || !whole(corner.y - 0.5, map.ty)) {
        return std::nullopt;
    }
    const bool unitSteps = std::abs(map.a) + std::abs(map.b) == 1 && std::abs(map.c) + std::abs(map.d) == 1 &&
                           map.a * map.d - map.b * map.c != 0;
    if (!unitSteps) {
        return std::nullopt;
    }
    return map;
}

// Narrows destination columns [first, last) to those whose source coordinate start + X·step
// (step −1, 0 or 1) lies in [0, extent).
void clipWholeSpan(std::int64_t start, std::int64_t step, std::int64_t extent, int& first, int& last) {
    std::int64_t from = first;
    std::int64_t to = last;
    if (step == 0) {
        if (start < 0 || start >= extent) {
            to = from;
        }
    } else if (step > 0) {
        from = std::max(from, -start);
        to = std::min(to, extent - start);
    } else {
        from = std::max(from, start - extent + 1);
        to = std::min(to, start + 1);
    }
    if (from >= to) {
        last = first;
        return;
    }
    first = static_cast<int>(from);
    last = static_cast<int>(to);
}

template <int B>
void copyWholePixels(const Sampler& source, const WholePixelMap& map, const DestinationPlane& destination,
                     const Pixel<B>& black, bool swapLayout) {
    const auto stride = static_cast<std::int64_t>(source.stride);
    const std::int64_t byteStep = map.b * stride + map.a * B;
    for (int y = 0; y < destination.height; ++y) {
        std::uint8_t* row = destination.row(y);
        const std::int64_t sx = map.c * y + map.tx;
        const std::int64_t sy = map.d * y + map.ty;
        int first = 0;
        int last = destination.width;
        clipWholeSpan(sx, map.a, source.width, first, last);
        clipWholeSpan(sy, map.b, source.height, first, last);
        fillPixels(row, 0, first, black);
        fillPixels(row, std::max(first, last), destination.width, black);
        if (first >= last) {
            continue;
        }
        const std::uint8_t* from = source.base + (sy + map.b * first) * stride + (sx + map.a * first) * B;
        std::uint8_t* to = row + static_cast<std::size_t>(first) * B;
        if (byteStep == B) {
            std::memcpy(to, from, static_cast<std::size_t>(last - first) * B);
        } else {
            for (int x = first; x < last; ++x, to += B, from += byteStep) {
                std::memcpy(to, from, B);
            }
        }
        if (swapLayout) {
            reverseBytes<B>(row, first, last);
        }
    }
}

// Scaling and translation only (no turn or shear): every row samples the same source columns
// with the same weights, and neighbouring rows mostly the same two source rows. So each source
// row is blended across once, into 16-bit values, and output rows are blended down from two of
// those. The arithmetic is the general path's step for step, so both draw the same bytes.
template <int B>
class AxisAlignedRenderer {
public:
    AxisAlignedRenderer(const Sampler& sampler, const AffineTransform& inverse, int outWidth)
        : m_sampler(sampler), m_inverse(inverse) {
        m_first = 0;
        m_last = outWidth;
        const double u0 = inverse.a * 0.5 + inverse.tx;
        clipSpan(u0, inverse.a, sampler.width, m_first, m_last);
        if (m_first >= m_last) {
            return;
        }
        const auto startU = static_cast<float>(u0 - 0.5);
        const auto count = static_cast<std::size_t>(m_last - m_first);
        const std::size_t padded = (count + kChunk - 1) / kChunk * kChunk;
        m_cellX.resize(padded);
        m_weightX.resize(padded, 0);
        Chunk<B>& chunk = *m_chunk;
        for (int x = m_first; x < m_last; x += kChunk) {
            cellsAndWeights(startU, static_cast<float>(inverse.a), x, sampler.width, chunk.cellX,
                            chunk.weightX);
            const auto taken = static_cast<std::size_t>(std::min(kChunk, m_last - x));
            std::copy_n(chunk.cellX, taken, m_cellX.begin() + (x - m_first));
            std::copy_n(chunk.weightX, taken, m_weightX.begin() + (x - m_first));
        }
        std::fill(m_cellX.begin() + static_cast<std::ptrdiff_t>(count), m_cellX.end(), m_cellX[count - 1]);
        for (Blended& slot : m_rows) {
            slot.values.resize(padded * B);
        }
    }

    void drawRow(int y, std::uint8_t* row, int outWidth, const Pixel<B>& black, bool swapLayout) {
        const double v0 = m_inverse.d * (y + 0.5) + m_inverse.ty;
        int first = m_first;
        int last = m_last;
        clipSpan(v0, 0, m_sampler.height, first, last);
        if (first >= last) {
            fillPixels(row, 0, outWidth, black);
            return;
        }
        fillPixels(row, 0, first, black);
        fillPixels(row, last, outWidth, black);
        std::int32_t topRow = 0;
        std::uint16_t wy = 0;
        cellAndWeight(static_cast<float>(v0 - 0.5), m_sampler.height, topRow, wy);
        const int bottomRow = m_sampler.stepY != 0 ? topRow + 1 : topRow;
        const std::uint16_t* top = blended(topRow, bottomRow);
        const std::uint16_t* bottom = blended(bottomRow, topRow);
        const std::size_t offset = static_cast<std::size_t>(first - m_first) * B;
        blendDown(top + offset, bottom + offset, wy, static_cast<std::size_t>(last - first) * B,
                  row + static_cast<std::size_t>(first) * B);
        if (swapLayout) {
            reverseBytes<B>(row, first, last);
        }
    }

private:
    // Whole blocks of a constant length, so the loop vectorises; blended rows are padded to a
    // whole block (a chunk of columns), and only `bytes` reach the output.
    static constexpr std::size_t kBlock = B * kChunk;

    static void blendDown(const std::uint16_t* __restrict top, const std::uint16_t* __restrict bottom,
                          std::uint16_t wy, std::size_t bytes, std::uint8_t* __restrict out) {
        std::uint8_t block[kBlock];
        for (std::size_t at = 0; at < bytes; at += kBlock) {
            for (std::size_t j = 0; j < kBlock; ++j) {
                block[j] = static_cast<std::uint8_t>(
                    (top[at + j] * (kWeightOne - wy) + bottom[at + j] * wy + kWeightOne / 2) >> kWeightBits);
            }
            std::memcpy(out + at, block, std::min(kBlock, bytes - at));
        }
    }

    struct Blended {
        int sourceRow = -1;
        std::vector<std::uint16_t> values;
    };

    // Source row `sourceRow` blended across at every column's cell and weight; kept in one of two
    // slots, never evicting the one holding `keep` (the other row the current output row needs).
    const std::uint16_t* blended(int sourceRow, int keep) {
        for (Blended& slot : m_rows) {
            if (slot.sourceRow == sourceRow) {
                return slot.values.data();
            }
        }
        Blended& slot = m_rows[0].sourceRow == keep ? m_rows[1] : m_rows[0];
        slot.sourceRow = sourceRow;
        const std::uint8_t* line = m_sampler.base + static_cast<std::size_t>(sourceRow) * m_sampler.stride;
        Chunk<B>& chunk = *m_chunk;
        // Columns come in whole chunks (cells and weights are padded with the last column's).
        for (std::size_t begin = 0; begin < m_cellX.size(); begin += kChunk) {
            for (int i = 0; i < kChunk; ++i) {
                const std::uint8_t* left =
                    line + static_cast<std::size_t>(m_cellX[begin + static_cast<std::size_t>(i)]) * B;
                std::memcpy(chunk.topLeft + B * i, left, B);
                std::memcpy(chunk.topRight + B * i, left + m_sampler.stepX, B);
            }
            blendAcross(chunk.topLeft, chunk.topRight, m_weightX.data() + begin, chunk.byteWeightX,
                        slot.values.data() + B * begin);
        }
        return slot.values.data();
    }

    static void blendAcross(const std::uint8_t* __restrict left, const std::uint8_t* __restrict right,
                            const std::uint16_t* __restrict weights, std::uint16_t* __restrict byteWeights,
                            std::uint16_t* __restrict out) {
        for (int i = 0; i < kChunk; ++i) {
            for (int k = 0; k < B; ++k) {
                byteWeights[B * i + k] = weights[i];
            }
        }
        for (int j = 0; j < B * kChunk; ++j) {
            const std::uint16_t wx = byteWeights[j];
            out[j] = static_cast<std::uint16_t>(
                (left[j] * (kWeightOne - wx) + right[j] * wx + kWeightOne / 2) >> kWeightBits);
        }
    }

    Sampler m_sampler;
    AffineTransform m_inverse;
    int m_first = 0;
    int m_last = 0;
    std::vector<std::int32_t> m_cellX;
    std::vector<std::uint16_t> m_weightX;
    Blended m_rows[2];
    std::unique_ptr<Chunk<B>> m_chunk = std::make_unique<Chunk<B>>();
};

// Scaling a plane of 4:2:0 the way a video scaler does: separable bicubic (Keys, a = −0.5), the
// kernel widened by the scale factor when reducing so that fine detail averages out instead of
// aliasing. Bilinear blurs an enlarged picture visibly (a landscape clip filling a portrait
// wallpaper is enlarged 1.78 times), and a movie's planes carry no alpha that overshoot could spoil.
constexpr int kFilterBits = 14;  // filter weights in 1/16384
constexpr int kFilterOne = 1 << kFilterBits;
// Source rows filtered across are kept as signed 16-bit values in 1/64 of a code: room for the
// kernel's overshoot either side of 0 … 255, and products with a weight that fit 32 bits.
constexpr int kAcrossBits = 6;

double cubic(double t) {
    constexpr double a = -0.5;
    t = std::abs(t);
    if (t < 1) {
        return ((a + 2) * t - (a + 3)) * t * t + 1;
    }
    if (t < 2) {
        return ((a * t - 5 * a) * t + 8 * a) * t - 4 * a;
    }
    return 0;
}

// The filter of one axis: for each destination position X (source coordinate of its centre
// start + X·step), the lowest of the `taps` consecutive source indices it reads (it may lie before
// the source, and the last after it: those read the edge sample) and their weights.
struct AxisFilter {
    int taps = 0;
    std::vector<std::int32_t> lowest;
    std::vector<std::int16_t> weight;

    AxisFilter(double start, double step, int first, int last, int size) {
        // No wider than the source: beyond that every tap reads an edge sample. So the table
        // holds at most about 8 × size entries, as fewer positions cover the source the wider
        // each one reaches.
        const double widening = std::clamp(std::abs(step), 1.0, static_cast<double>(size));
        const double support = 2 * widening;
        taps = static_cast<int>(std::ceil(2 * support));
        const auto positions = static_cast<std::size_t>(last - first);
        lowest.resize(positions);
        weight.resize(positions * static_cast<std::size_t>(taps));
        std::vector<double> exact(static_cast<std::size_t>(taps));
        for (int x = first; x < last; ++x) {
            // Sample k's centre is at k + 0.5.
            const double centre = start + x * step - 0.5;
            const int low = static_cast<int>(std::floor(centre - support)) + 1;
            lowest[static_cast<std::size_t>(x - first)] = low;
            double sum = 0;
            for (int i = 0; i < taps; ++i) {
                exact[static_cast<std::size_t>(i)] = cubic((low + i - centre) / widening);
                sum += exact[static_cast<std::size_t>(i)];
            }
            const std::size_t at = static_cast<std::size_t>(x - first) * static_cast<std::size_t>(taps);
            int total = 0;
            int largest = 0;
            for (int i = 0; i < taps; ++i) {
                const auto w =
                    static_cast<int>(std::lround(exact[static_cast<std::size_t>(i)] / sum * kFilterOne));
                weight[at + static_cast<std::size_t>(i)] = static_cast<std::int16_t>(w);
                total += w;
                largest = w > weight[at + static_cast<std::size_t>(largest)] ? i : largest;
            }
            // Rounding must not brighten or darken a flat picture: the weights sum to one exactly.
            weight[at + static_cast<std::size_t>(largest)] = static_cast<std::int16_t>(
                weight[at + static_cast<std::size_t>(largest)] + kFilterOne - total);
        }
    }
};

// One plane scaled and moved (no turn or shear) through the filter: each source row is filtered
// across once, and each output row filtered down from the rows its taps name.
class FilteredPlaneScaler {
public:
    FilteredPlaneScaler(const Sampler& sampler, const AffineTransform& inverse, int outWidth, int outHeight)
        : m_sampler(sampler) {
        const double u0 = inverse.a * 0.5 + inverse.tx;
        const double v0 = inverse.d * 0.5 + inverse.ty;
        m_firstX = 0;
        m_lastX = outWidth;
        clipSpan(u0, inverse.a, sampler.width, m_firstX, m_lastX);
        m_firstY = 0;
        m_lastY = outHeight;
        clipSpan(v0, inverse.d, sampler.height, m_firstY, m_lastY);
        if (m_firstX >= m_lastX || m_firstY >= m_lastY) {
            m_lastX = m_firstX;
            return;
        }
        m_across.emplace(u0, inverse.a, m_firstX, m_lastX, sampler.width);
        m_down.emplace(v0, inverse.d, m_firstY, m_lastY, sampler.height);
        const std::size_t padded =
            (static_cast<std::size_t>(m_lastX - m_firstX) + kChunk - 1) / kChunk * kChunk;
        const auto taps = static_cast<std::size_t>(m_down->taps);
        m_rows.resize(taps);
        for (Across& slot : m_rows) {
            slot.values.resize(padded);
        }
        m_sources.resize(taps);
        m_weights.resize(taps);
        m_line.resize(static_cast<std::size_t>(sampler.width) + 2 * static_cast<std::size_t>(m_across->taps));
    }

    void drawRow(int y, std::uint8_t* row, int outWidth, std::uint8_t black) {
        if (y < m_firstY || y >= m_lastY || m_firstX >= m_lastX) {
            std::memset(row, black, static_cast<std::size_t>(outWidth));
            return;
        }
        std::memset(row, black, static_cast<std::size_t>(m_firstX));
        std::memset(row + m_lastX, black, static_cast<std::size_t>(outWidth - m_lastX));
        const auto position = static_cast<std::size_t>(y - m_firstY);
        const int lowest = m_down->lowest[position];
        for (std::size_t j = 0; j < m_sources.size(); ++j) {
            m_sources[j] = across(std::clamp(lowest + static_cast<int>(j), 0, m_sampler.height - 1));
            m_weights[j] = m_down->weight[position * m_sources.size() + j];
        }
        const auto width = static_cast<std::size_t>(m_lastX - m_firstX);
        std::uint8_t* out = row + m_firstX;
        for (std::size_t begin = 0; begin < width; begin += kChunk) {
            std::int32_t sum[kChunk];
            for (int i = 0; i < kChunk; ++i) {
                sum[i] = 1 << (kFilterBits + kAcrossBits - 1);
            }
            for (std::size_t j = 0; j < m_sources.size(); ++j) {
                const std::int16_t* from = m_sources[j] + begin;
                // 16-bit by 16-bit, which vectorises into widening multiplies.
                const std::int16_t w = m_weights[j];
                for (int i = 0; i < kChunk; ++i) {
                    sum[i] += w * from[i];
                }
            }
            std::uint8_t block[kChunk];
            for (int i = 0; i < kChunk; ++i) {
                block[i] =
                    static_cast<std::uint8_t>(std::clamp(sum[i] >> (kFilterBits + kAcrossBits), 0, 255));
            }
            std::memcpy(out + begin, block, std::min<std::size_t>(kChunk, width - begin));
        }
    }

private:
    struct Across {
        int sourceRow = -1;
        std::vector<std::int16_t> values;
    };

    // Source row `sourceRow` filtered across. The rows one output row needs are consecutive, so
    // as many slots as taps, chosen by the row's remainder, never evict each other.
    const std::int16_t* across(int sourceRow) {
        Across& slot = m_rows[static_cast<std::size_t>(sourceRow) % m_rows.size()];
        if (slot.sourceRow == sourceRow) {
            return slot.values.data();
        }
        slot.sourceRow = sourceRow;
        // The row with its edge samples repeated `taps` times either side, so that every tap reads
        // from it directly.
        const std::uint8_t* line = m_sampler.base + static_cast<std::size_t>(sourceRow) * m_sampler.stride;
        const auto taps = static_cast<std::size_t>(m_across->taps);
        const auto size = static_cast<std::size_t>(m_sampler.width);
        std::memset(m_line.data(), line[0], taps);
        std::memcpy(m_line.data() + taps, line, size);
        std::memset(m_line.data() + taps + size, line[size - 1], taps);
        const auto width = static_cast<std::size_t>(m_lastX - m_firstX);
        const std::uint8_t* padded = m_line.data() + static_cast<std::ptrdiff_t>(taps);
        const std::int16_t* weight = m_across->weight.data();
        for (std::size_t x = 0; x < width; ++x, weight += taps) {
            const std::uint8_t* from = padded + m_across->lowest[x];
            std::int32_t sum = 1 << (kFilterBits - kAcrossBits - 1);
            for (std::size_t i = 0; i < taps; ++i) {
                sum += weight[i] * from[i];
            }
            slot.values[x] = static_cast<std::int16_t>(sum >> (kFilterBits - kAcrossBits));
        }
        return slot.values.data();
    }

    Sampler m_sampler;
    int m_firstX = 0;
    int m_lastX = 0;
    int m_firstY = 0;
    int m_lastY = 0;
    std::optional<AxisFilter> m_across;
    std::optional<AxisFilter> m_down;
    std::vector<Across> m_rows;
    // The current output row's source rows, filtered across, and their weights.
    std::vector<const std::int16_t*> m_sources;
    std::vector<std::int16_t> m_weights;
    std::vector<std::uint8_t> m_line;  // the source row being filtered, its edges repeated
};

// Draws one plane through `inverse` (from destination to source pixel space), filling with `black`
// where no source pixel lands.
template <int B>
void renderPlane(const Sampler& sampler, const AffineTransform& inverse, const DestinationPlane& destination,
                 const Pixel<B>& black, bool swapLayout) {
    const int outWidth = destination.width;
    const int outHeight = destination.height;
    if (const auto map = wholePixelMap(inverse)) {
        copyWholePixels(sampler, *map, destination, black, swapLayout);
        return;
    }
    if (inverse.b == 0 && inverse.c == 0) {
        if constexpr (B == 1) {
            FilteredPlaneScaler scaler(sampler, inverse, outWidth, outHeight);
            for (int y = 0; y < outHeight; ++y) {
                scaler.drawRow(y, destination.row(y), outWidth, black.bytes[0]);
            }
            return;
        }
        AxisAlignedRenderer<B> renderer(sampler, inverse, outWidth);
        for (int y = 0; y < outHeight; ++y) {
            renderer.drawRow(y, destination.row(y), outWidth, black, swapLayout);
        }
        return;
    }
    Chunk<B> chunk;
    for (int y = 0; y < outHeight; ++y) {
        std::uint8_t* row = destination.row(y);
        // The source position of this row's column X centre is (u0 + X·du, v0 + X·dv).
        const double centreY = y + 0.5;
        const double u0 = inverse.a * 0.5 + inverse.c * centreY + inverse.tx;
        const double v0 = inverse.b * 0.5 + inverse.d * centreY + inverse.ty;
        const double du = inverse.a;
        const double dv = inverse.b;
        int first = 0;
        int last = outWidth;
        clipSpan(u0, du, sampler.width, first, last);
        clipSpan(v0, dv, sampler.height, first, last);
        if (first >= last) {
            fillPixels(row, 0, outWidth, black);
            continue;
        }
        fillPixels(row, 0, first, black);
        fillPixels(row, last, outWidth, black);
        // Bilinear sampling reads around pixel centres, half a pixel in from the edges.
        const auto startU = static_cast<float>(u0 - 0.5);
        const auto startV = static_cast<float>(v0 - 0.5);
        for (int x = first; x < last; x += kChunk) {
            const int count = std::min(kChunk, last - x);
            sampleChunk(sampler, startU, static_cast<float>(du), startV, static_cast<float>(dv), x, count,
                        chunk, row + static_cast<std::size_t>(x) * B);
        }
        if (swapLayout) {
            reverseBytes<B>(row, first, last);
        }
    }
}

template <int B>
void fillPlane(const DestinationPlane& destination, const Pixel<B>& black) {
    for (int y = 0; y < destination.height; ++y) {
        fillPixels(destination.row(y), 0, destination.width, black);
    }
}

DestinationPlane destinationPlane(PixelBuffer& picture, int plane) {
    return DestinationPlane{picture.baseAddressOfPlane(plane), picture.bytesPerRowOfPlane(plane),
                            picture.widthOfPlane(plane), picture.heightOfPlane(plane)};
}

Sampler planeSampler(const PixelBuffer& picture, int plane) {
    return samplerOf<1>(picture.baseAddressOfPlane(plane), picture.bytesPerRowOfPlane(plane),
                        picture.widthOfPlane(plane), picture.heightOfPlane(plane));
}

// Black in limited-range Y, Cb and Cr.
constexpr Pixel<1> kPlanarBlack[3] = {{{16}}, {{128}}, {{128}}};

// The luma plane through `inverse`, then the chroma planes through the same transform in their
// own pixel space: a chroma sample sits at the centre of its 2 × 2 luma samples, so chroma
// coordinates are luma coordinates halved.
void renderPlanes(const PixelBuffer& source, const AffineTransform& inverse, PixelBuffer& destination) {
    renderPlane(planeSampler(source, 0), inverse, destinationPlane(destination, 0), kPlanarBlack[0], false);
    const AffineTransform chromaInverse =
        AffineTransform::makeScale(2, 2).concat(inverse).concat(AffineTransform::makeScale(0.5, 0.5));
    for (int plane = 1; plane < 3; ++plane) {
        renderPlane(planeSampler(source, plane), chromaInverse, destinationPlane(destination, plane),
                    kPlanarBlack[plane], false);
    }
}

bool finite(const AffineTransform& t) {
    return std::isfinite(t.a) && std::isfinite(t.b) && std::isfinite(t.c) && std::isfinite(t.d) &&
           std::isfinite(t.tx) && std::isfinite(t.ty);
}

}  // namespace

void fillWithBlack(PixelBuffer& picture) {
    if (picture.isPlanar()) {
        for (int plane = 0; plane < 3; ++plane) {
            fillPlane(destinationPlane(picture, plane), kPlanarBlack[plane]);
        }
        return;
    }
    fillPlane(destinationPlane(picture, 0), blackPixel(picture.pixelFormat()));
}

void renderVideoCompositionLayer(const PixelBuffer& source, const AffineTransform& transform,
                                 PixelBuffer& destination) {
    // Byte offsets into the source are 32-bit so the coordinate loops vectorise; the largest
    // picture a PixelBuffer allows fits, anything else is drawn as black. So is a source whose
    // kind (packed or planar) differs from the destination's.
    const bool offsetsFit = source.bytesPerRow() * static_cast<std::size_t>(source.height()) <=
                            static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max());
    if (!finite(transform) || !transform.isInvertible() || !offsetsFit ||
        source.isPlanar() != destination.isPlanar()) {
        fillWithBlack(destination);
        return;
    }
    const AffineTransform inverse = transform.inverted();
    if (destination.isPlanar()) {
        renderPlanes(source, inverse, destination);
        return;
    }
    const bool swapLayout = source.pixelFormat() != destination.pixelFormat();
    renderPlane(samplerOf<4>(source.baseAddress(), source.bytesPerRow(), source.width(), source.height()),
                inverse, destinationPlane(destination, 0), blackPixel(destination.pixelFormat()), swapLayout);
}

}  // namespace korvane
