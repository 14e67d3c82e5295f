/*
 * Builds shadow images from a picture's alpha. The drop shadow thresholds coverage into a mask
 * padded by dropShadowMargin, then widens it by dilation and softens it by a Gaussian blur. It
 * then clears what the shifted shadow would put under the content. The inner shadow writes
 * inverted coverage into a white, padded hole and softens it with repeated three-tap passes. It
 * then multiplies the offset result by the content's alpha and the colour's alpha.
 */
#include "figma/ImageEffects.h"

#include <cmath>
#include <vector>

namespace
{
// A single-channel copy with its own pixels, so writes never reach a shared source.
juce::Image singleChannelCopy (const juce::Image& source)
{
    auto copy = source.convertedToFormat (juce::Image::SingleChannel);
    copy.duplicateIfShared();
    return copy;
}

void dilate (juce::Image& mask, int spread)
{
    // Each output pixel takes the brightest mask pixel within a disc of radius spread; the loops
    // stop once 255 is found, since nothing exceeds it. Writing into a fresh image keeps newly
    // widened pixels from widening again in the same pass.
    const int w = mask.getWidth(), h = mask.getHeight();
    juce::Image out (juce::Image::SingleChannel, w, h, true);
    const juce::Image::BitmapData src (mask, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData dst (out, juce::Image::BitmapData::writeOnly);
    const int spreadSquared = spread * spread;

    for (int y = 0; y < h; ++y)
    {
        for (int x = 0; x < w; ++x)
        {
            int best = 0;

            for (int dy = -spread; dy <= spread && best < 255; ++dy)
            {
                const int sy = y + dy;
                if (sy < 0 || sy >= h)
                    continue;

                for (int dx = -spread; dx <= spread && best < 255; ++dx)
                {
                    const int sx = x + dx;
                    if (sx < 0 || sx >= w || dx * dx + dy * dy > spreadSquared)
                        continue;
                    best = juce::jmax (best, (int) *src.getPixelPointer (sx, sy));
                }
            }

            *dst.getPixelPointer (x, y) = (juce::uint8) best;
        }
    }

    mask = out;
}

// Separable Gaussian: rows into a temporary image, then columns back into the mask; indices beyond an
// edge take the edge pixel.
void gaussianBlur (juce::Image& mask, float sigma, int half)
{
    // Weights of a 2 * half + 1 tap kernel, normalised to sum to 1 so a flat area keeps its value;
    // for example, sigma 2 gives half 6 and 13 taps.
    std::vector<float> weights ((size_t) (2 * half + 1));
    float sum = 0.0f;
    for (int i = 0; i <= 2 * half; ++i)
    {
        const auto d = (float) (i - half);
        weights[(size_t) i] = std::exp (-(d * d) / (2.0f * sigma * sigma));
        sum += weights[(size_t) i];
    }
    for (auto& weight : weights)
        weight /= sum;

    const int w = mask.getWidth(), h = mask.getHeight();
    juce::Image temp (juce::Image::SingleChannel, w, h, true);

    auto pass = [&] (const juce::Image& from, juce::Image& to, bool horizontal)
    {
        const juce::Image::BitmapData src (from, juce::Image::BitmapData::readOnly);
        const juce::Image::BitmapData dst (to, juce::Image::BitmapData::writeOnly);

        for (int y = 0; y < h; ++y)
        {
            for (int x = 0; x < w; ++x)
            {
                float acc = 0.0f;
                for (int i = 0; i <= 2 * half; ++i)
                {
                    const int sx = horizontal ? juce::jlimit (0, w - 1, x + i - half) : x;
                    const int sy = horizontal ? y : juce::jlimit (0, h - 1, y + i - half);
                    acc += weights[(size_t) i] * (float) *src.getPixelPointer (sx, sy);
                }
                *dst.getPixelPointer (x, y) = (juce::uint8) juce::jlimit (0, 255, juce::roundToInt (acc));
            }
        }
    };

    pass (mask, temp, true);
    pass (temp, mask, false);
}

void blurTriplets (juce::uint8* d, int num, int delta) noexcept
{
    // In-place three-tap mean with rounding, where last keeps the neighbour's value from before it
    // was overwritten. The end pixels average with their single neighbour but still divide by
    // three. Needs num of at least 3, because the loop reads one step past the second pixel;
    // boxBlurSingleChannel checks this.
    juce::uint32 last = d[0];
    d[0] = (juce::uint8) ((d[0] + d[delta] + 1) / 3);
    d += delta;
    num -= 2;

    do
    {
        const juce::uint32 next = d[0];
        d[0] = (juce::uint8) ((last + d[0] + d[delta] + 1) / 3);
        d += delta;
        last = next;
    } while (--num > 0);

    d[0] = (juce::uint8) ((last + d[0] + 1) / 3);
}
} // namespace

namespace
{
// Three sigma on each side covers almost all of the Gaussian's weight.
int gaussianHalfWidth (float sigma) { return (int) std::ceil (3.0f * sigma); }
} // namespace

int dropShadowMargin (int radius, int spread)
{
    // Blur reach plus dilation plus two spare pixels; for example, radius 8 and spread 3 give
    // sigma 4, half width 12 and a margin of 17.
    return gaussianHalfWidth ((float) radius * 0.5f) + juce::jmax (spread, 0) + 2;
}

ShadowMask makeDropShadowMask (const juce::Image& content, int radius, juce::Point<int> offset, int spread)
{
    if (! content.isValid())
        return {};

    const auto sigma = (float) radius * 0.5f;
    const auto half = gaussianHalfWidth (sigma);
    const auto pad = dropShadowMargin (radius, spread);
    const int w = content.getWidth(), h = content.getHeight();

    ShadowMask result;
    result.margin = pad;
    result.mask = juce::Image (juce::Image::SingleChannel, w + 2 * pad, h + 2 * pad, true);

    const auto coverage = singleChannelCopy (content);
    {
        const juce::Image::BitmapData src (coverage, juce::Image::BitmapData::readOnly);
        const juce::Image::BitmapData dst (result.mask, juce::Image::BitmapData::readWrite);
        // The mask is binary: pixels at or above shadowCoverageAlpha become fully opaque, and the
        // rest stay clear, shifted in by the margin.
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                if (*src.getPixelPointer (x, y) >= shadowCoverageAlpha)
                    *dst.getPixelPointer (pad + x, pad + y) = 255;
    }

    if (spread > 0)
        dilate (result.mask, spread);

    // Skips the blur for small sigma, including radius 0, where the weight formula would divide by
    // zero.
    if (sigma >= 0.5f)
        gaussianBlur (result.mask, sigma, half);

    // Knock-out: the mask is drawn shifted by the offset, so clear what would land on covered pixels.
    {
        const juce::Image::BitmapData src (coverage, juce::Image::BitmapData::readOnly);
        const juce::Image::BitmapData dst (result.mask, juce::Image::BitmapData::readWrite);
        for (int y = 0; y < h; ++y)
        {
            for (int x = 0; x < w; ++x)
            {
                if (*src.getPixelPointer (x, y) < shadowCoverageAlpha)
                    continue;
                // Where this content pixel falls in the mask's frame once the mask is drawn
                // shifted by offset; for example, margin 17 and offset (4, 4) put content pixel
                // (0, 0) at (13, 13).
                const int mx = pad - offset.x + x, my = pad - offset.y + y;
                if (mx >= 0 && my >= 0 && mx < dst.width && my < dst.height)
                    *dst.getPixelPointer (mx, my) = 0;
            }
        }
    }

    return result;
}

void boxBlurSingleChannel (juce::Image& image, int radius)
{
    if (image.getWidth() < 3 || image.getHeight() < 3 || radius <= 0)
        return;

    const juce::Image::BitmapData bm (image, juce::Image::BitmapData::readWrite);
    // Each three-tap pass widens the blur by one pixel; 2 * radius passes over rows, then over
    // columns, approach a Gaussian.
    const int repetitions = 2 * radius;

    for (int y = 0; y < bm.height; ++y)
        for (int i = 0; i < repetitions; ++i)
            blurTriplets (bm.getLinePointer (y), bm.width, bm.pixelStride);

    for (int x = 0; x < bm.width; ++x)
        for (int i = 0; i < repetitions; ++i)
            blurTriplets (bm.getPixelPointer (x, 0), bm.height, bm.lineStride);
}

juce::Image makeInnerShadow (const juce::Image& content, juce::Colour colour, int radius, int offsetX, int offsetY)
{
    if (! content.isValid())
        return {};

    const auto a = singleChannelCopy (content);
    const int w = a.getWidth(), h = a.getHeight();
    // Padding wide enough for the offset sample and the blur's reach; for example, offset (3, -2)
    // and radius 4 give 8.
    const int pad = juce::jmax (std::abs (offsetX), std::abs (offsetY)) + radius + 1;

    juce::Image hole (juce::Image::SingleChannel, w + 2 * pad, h + 2 * pad, false);
    // The hole is white outside the shape and holds inverted coverage inside, so after the blur,
    // light bleeds in only near the shape's edges.
    hole.clear (hole.getBounds(), juce::Colours::white);
    {
        const juce::Image::BitmapData src (a, juce::Image::BitmapData::readOnly);
        const juce::Image::BitmapData dst (hole, juce::Image::BitmapData::readWrite);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                *dst.getPixelPointer (pad + x, pad + y) = (juce::uint8) (255 - *src.getPixelPointer (x, y));
    }

    boxBlurSingleChannel (hole, radius);

    juce::Image result (juce::Image::ARGB, w, h, true);
    const juce::Image::BitmapData src (a, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData blurred (hole, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData dst (result, juce::Image::BitmapData::writeOnly);
    const auto colourAlpha = (juce::uint32) colour.getAlpha();

    for (int y = 0; y < h; ++y)
    {
        for (int x = 0; x < w; ++x)
        {
            // Sampling the hole at the offset position shifts the shadow: with a positive offsetX,
            // pixels near the right edge sample the white outside and get the most shadow.
            const int sx = pad + x + offsetX, sy = pad + y + offsetY;
            if (sx < 0 || sy < 0 || sx >= blurred.width || sy >= blurred.height)
                continue;

            // Alpha is content times blurred hole times colour alpha, divided by 255 squared; for
            // example, 255, 128 and 255 give 128. Pixels that come out as zero stay transparent.
            const auto v = juce::jmin ((juce::uint32) 255,
                                       (juce::uint32) *src.getPixelPointer (x, y)
                                           * *blurred.getPixelPointer (sx, sy) * colourAlpha / 65025u);
            if (v != 0)
                dst.setPixelColour (x, y, colour.withAlpha ((juce::uint8) v));
        }
    }

    return result;
}
