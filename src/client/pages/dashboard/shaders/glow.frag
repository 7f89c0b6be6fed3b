#version 440
// A radial glow: `tint` at `strength` alpha at `centre`, falling linearly to clear at `radius`
// (both in pixels of an item of `size`). Worked out in float per pixel and dithered by about
// one step of the 8-bit target, so the faint ramp shows no bands.
layout(location = 0) in vec2 qt_TexCoord0;
layout(location = 0) out vec4 fragColor;
layout(std140, binding = 0) uniform buf {
    mat4 qt_Matrix;
    float qt_Opacity;
    vec3 tint;
    float strength;
    vec2 size;
    vec2 centre;
    float radius;
};

void main() {
    float t = clamp(distance(qt_TexCoord0 * size, centre) / max(radius, 1.0), 0.0, 1.0);
    // Interleaved gradient noise in [0, 1): a fixed pattern with no visible structure.
    float noise = fract(52.9829189 * fract(dot(gl_FragCoord.xy, vec2(0.06711056, 0.00583715))));
    float alpha = clamp(strength * (1.0 - t) + (noise - 0.5) / 127.5, 0.0, 1.0);
    fragColor = vec4(tint * alpha, alpha) * qt_Opacity;
}
