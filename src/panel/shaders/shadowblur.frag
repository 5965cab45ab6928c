#version 440
// One pass of the panel shadow's Gaussian blur over the source's alpha: taps
// on texel centres along one direction, weights normalised, the result scaled
// by 1 / thickness and tinted with the shadow colour. Outside the source
// reads as transparent.
layout(location = 0) in vec2 qt_TexCoord0;
layout(location = 0) out vec4 fragColor;
layout(std140, binding = 0) uniform buf {
    mat4 qt_Matrix;
    float qt_Opacity;
    vec2 scale;     // this item's texture coordinates to the source's:
    vec2 offset;    //   coord * scale + offset
    vec2 dirstep;   // one source texel along the blur
    vec4 color;
    float radius;   // taps each side, at most 32
    float deviation;
    float thickness;
};
layout(binding = 1) uniform sampler2D source;

void main() {
    vec2 at = qt_TexCoord0 * scale + offset;
    float sum = 0.0;
    float total = 0.0;
    for (int i = -32; i <= 32; ++i) {
        float d = float(i);
        if (abs(d) > radius)
            continue;
        float w = exp(-d * d / (2.0 * deviation * deviation));
        total += w;
        vec2 p = at + dirstep * d;
        if (p.x >= 0.0 && p.y >= 0.0 && p.x <= 1.0 && p.y <= 1.0)
            sum += w * texture(source, p).a;
    }
    fragColor = color * clamp(sum / total / thickness, 0.0, 1.0) * qt_Opacity;
}
