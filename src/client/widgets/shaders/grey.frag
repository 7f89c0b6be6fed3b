#version 440
// The disabled look: each colour channel becomes 0.2126 R + 0.7152 G + 0.0722 B + 30/255,
// clamped; alpha stays. The source is premultiplied, so the grey is worked out on straight
// colour and multiplied back.
layout(location = 0) in vec2 qt_TexCoord0;
layout(location = 0) out vec4 fragColor;
layout(std140, binding = 0) uniform buf {
    mat4 qt_Matrix;
    float qt_Opacity;
};
layout(binding = 1) uniform sampler2D source;

void main() {
    vec4 pixel = texture(source, qt_TexCoord0);
    vec3 straight = pixel.a > 0.0 ? pixel.rgb / pixel.a : vec3(0.0);
    float g = clamp(dot(straight, vec3(0.2126, 0.7152, 0.0722)) + 30.0 / 255.0, 0.0, 1.0);
    fragColor = vec4(vec3(g) * pixel.a, pixel.a) * qt_Opacity;
}
