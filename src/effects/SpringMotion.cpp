/*
 * Converts designer-style spring parameters into SpringAnimation's per-step spring and damping by
 * matching the sampled poles.
 */
#include "effects/SpringMotion.h"

#include <cmath>

namespace SpringMotion {

QtSpring fromResponse(double responseSeconds, double dampingFraction) {
  // The test !(x > 0) also rejects NaN; a rejected input yields a zero spring.
  if (!(responseSeconds > 0) || dampingFraction < 0) return {};
  const double h = kStepSeconds;
  const double w = 2 * M_PI / responseSeconds;
  const double z = dampingFraction;
  const double decay = std::exp(-z * w * h);
  const double turn =
      z < 1 ? std::cos(w * std::sqrt(1 - z * z) * h) : std::cosh(w * std::sqrt(z * z - 1) * h);
  return {(1 + decay * decay - 2 * decay * turn) / h, 1 - decay * decay};
}

QtSpring fromPhysics(double mass, double stiffness, double damping) {
  if (!(mass > 0) || !(stiffness > 0)) return {};
  const double w = std::sqrt(stiffness / mass);
  return fromResponse(2 * M_PI / w, damping / (2 * std::sqrt(stiffness * mass)));
}

}  // namespace SpringMotion
