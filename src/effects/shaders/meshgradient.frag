#version 440
// The animated gradient in one pass: up to eight elliptical blobs laid over
// each other in order, each solid to 90 % of its radius and fading out to
// its edge, all softened as if blurred, and the whole field fading out across
// its own edges the same way. With a line width, only the inner half of a
// stroke that wide along the field's rounded edge shows.
// The softening stands in for a blur whose kernel is two Gaussians added:
// 0.475 of deviation `wide` and 0.525 of deviation `narrow`.
layout(location = 0) in vec2 qt_TexCoord0;
layout(location = 0) out vec4 fragColor;
layout(std140, binding = 0) uniform buf {
    mat4 qt_Matrix;
    float qt_Opacity;
    vec2 fieldSize;   // the field in points
    vec2 drawnSize;   // this effect in points,
    vec2 drawnOrigin; //   its top left in field points
    float wide;
    float narrow;
    float lineWidth;  // 0: the whole field
    float cornerRadius;
    float dpr;
    vec4 shape0; vec4 shape1; vec4 shape2; vec4 shape3;
    vec4 shape4; vec4 shape5; vec4 shape6; vec4 shape7;
    vec4 color0; vec4 color1; vec4 color2; vec4 color3;
    vec4 color4; vec4 color5; vec4 color6; vec4 color7;
};

const float kWideShare = 0.475;

// The normal distribution's CDF, closely enough.
float cdf(float x) {
    return 1.0 / (1.0 + exp(-1.702 * x));
}

vec2 cdf(vec2 x) {
    return 1.0 / (1.0 + exp(-1.702 * x));
}

// The normal distribution's density.
vec2 density(vec2 x) {
    return exp(-0.5 * x * x) * 0.39894228;
}

// Premultiplied colour so far, with one more blob laid over it, blurred by a
// Gaussian of deviation s.
vec4 over(vec4 under, vec2 p, float s, vec4 shape, vec4 color) {
    if (color.a <= 0.0)
        return under;
    vec2 radius = max(shape.zw * fieldSize, vec2(1e-3));
    vec2 q = (p - shape.xy * fieldSize) / radius;
    float k = length(q);
    // Distance in points from the middle of the fade (95 % of the radius),
    // through the gradient of k; the fade's width goes into the blur.
    float g = max(length(q / radius) / max(k, 1e-4), 1e-6);
    float d = (k - 0.95) / g;
    float fade = 0.1 / g;
    float a = cdf(-d / sqrt(s * s + fade * fade / 12.0)) * color.a;
    return vec4(color.rgb * a, a) + under * (1.0 - a);
}

// Every blob, blurred by a Gaussian of deviation s. Near an edge the blur
// gathers only from inside the field: the blobs are taken where the part of
// the Gaussian inside has its centre.
vec4 blobs(vec2 p, float s) {
    vec2 fromLow = p / s;
    vec2 fromHigh = (fieldSize - p) / s;
    p += s * (density(fromLow) / max(cdf(fromLow), 1e-4) - density(fromHigh) / max(cdf(fromHigh), 1e-4));
    vec4 c = vec4(0.0);
    c = over(c, p, s, shape0, color0);
    c = over(c, p, s, shape1, color1);
    c = over(c, p, s, shape2, color2);
    c = over(c, p, s, shape3, color3);
    c = over(c, p, s, shape4, color4);
    c = over(c, p, s, shape5, color5);
    c = over(c, p, s, shape6, color6);
    c = over(c, p, s, shape7, color7);
    return c;
}

// The field's own edges through a Gaussian of deviation s.
float edges(vec2 p, float s) {
    vec2 inside = cdf(p / s) - cdf((p - fieldSize) / s);
    return max(inside.x, 0.0) * max(inside.y, 0.0);
}

// Signed distance from the field's rounded rectangle: negative inside.
float roundedDistance(vec2 p) {
    vec2 half_ = fieldSize * 0.5;
    float r = min(cornerRadius, min(half_.x, half_.y));
    vec2 q = abs(p - half_) - (half_ - vec2(r));
    return length(max(q, 0.0)) + min(max(q.x, q.y), 0.0) - r;
}

void main() {
    vec2 p = drawnOrigin + qt_TexCoord0 * drawnSize;
    float mask = 1.0;
    if (lineWidth > 0.0) {
        // Half a device pixel of antialiasing each side of the stroke's inner half.
        float d = roundedDistance(p) * dpr;
        mask = clamp(0.5 - d, 0.0, 1.0) * clamp(d + lineWidth * 0.5 * dpr + 0.5, 0.0, 1.0);
        if (mask <= 0.0) {
            fragColor = vec4(0.0);
            return;
        }
    }
    vec4 c = kWideShare * edges(p, wide) * blobs(p, wide)
             + (1.0 - kWideShare) * edges(p, narrow) * blobs(p, narrow);
    fragColor = c * mask * qt_Opacity;
}
