/*
 * Does the longer quaternion work: reading an angle back, blending two rotations and turning a
 * vector. All of it expects unit quaternions.
 */
#include "platform/base/Math.h"

namespace engine {

float Quaternion::ZDegrees() const {
    // atan2 yields half the angle, so doubling can leave the range: z = w = -0.707 gives -135,
    // doubled -270, which the loops bring to 90.
    float deg = 2.0f * std::atan2(z, w) * kRad2Deg;
    while (deg > 180.0f)
        deg -= 360.0f;
    while (deg <= -180.0f)
        deg += 360.0f;
    return deg;
}

Quaternion Quaternion::Slerp(Quaternion a, Quaternion b, float t) {
    t = Clamp01(t);
    float d = Dot(a, b);
    if (d < 0) { // take the shorter arc
        b = {-b.x, -b.y, -b.z, -b.w};
        d = -d;
    }
    float wa, wb;
    if (d > 0.9995f) { // nearly equal: linear is exact enough and avoids dividing by ~0
        wa = 1 - t;
        wb = t;
    } else {
        float theta = std::acos(d);
        float s = std::sin(theta);
        wa = std::sin((1 - t) * theta) / s;
        wb = std::sin(t * theta) / s;
    }
    Quaternion r{a.x * wa + b.x * wb, a.y * wa + b.y * wb, a.z * wa + b.z * wb, a.w * wa + b.w * wb};
    // The linear branch cuts across the arc and comes out slightly short, so the length is
    // restored here.
    float n = std::sqrt(Dot(r, r));
    return {r.x / n, r.y / n, r.z / n, r.w / n};
}

Vector3 Quaternion::Rotate(Vector3 v) const {
    // v' = q v q*, expanded
    float tx = 2 * (y * v.z - z * v.y), ty = 2 * (z * v.x - x * v.z), tz = 2 * (x * v.y - y * v.x);
    return {v.x + w * tx + (y * tz - z * ty), v.y + w * ty + (z * tx - x * tz),
            v.z + w * tz + (x * ty - y * tx)};
}

} // namespace engine
