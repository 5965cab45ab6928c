#pragma once

// Springs described the way designers give them (a response time and a damping
// fraction, or mass, stiffness and damping) turned into the two numbers that
// Qt Quick's SpringAnimation takes.
//
// SpringAnimation does not integrate a physical spring in seconds. It advances in
// whole steps of h = 16 ms and, per step, with unit mass:
//     v <- v + spring * (to - x) - damping * v
//     x <- x + h * v
// That is a semi-implicit Euler step of x'' = k (to - x) - c x' with
// spring = k h and damping = c h, where for a response T and damping fraction z
// k = (2 pi / T)^2 and c = 4 pi z / T. This first-order mapping is poor for the
// short responses we use: at T = 0.25 s a step covers h w = 0.4 rad, and the
// motion overshoots half as much as it should (z = 0.7) or lands far from the
// critically damped curve (z = 1).
//
// So we match the poles instead. With e = x - to, one step maps (e, v) by
//     M = [[1 - h spring, h (1 - damping)], [-spring, 1 - damping]],
//     det M = 1 - damping,  trace M = 2 - h spring - damping.
// The continuous spring has poles w (-z +- i sqrt(1 - z^2)), w = 2 pi / T; sampled
// every h they become p1, p2 with p1 p2 = exp(-2 z w h) and
// p1 + p2 = 2 exp(-z w h) cos(w sqrt(1 - z^2) h) (cosh of w sqrt(z^2 - 1) h when
// z > 1). Equating determinant and trace:
//     damping = 1 - exp(-2 z w h)
//     spring  = (1 + exp(-2 z w h) - 2 exp(-z w h) cos(w sqrt(1 - z^2) h)) / h
// which reduce to c h and k h for small h. The sampled motion then decays and
// oscillates exactly like the continuous one (same overshoot, same settling).
// Examples: T 0.5 s, z 0.7 -> spring 2.195, damping 0.245;
//           T 0.25 s, z 1.0 -> spring 6.852, damping 0.553.
struct QtSpring {
  double spring = 0;
  double damping = 0;
};

namespace SpringMotion {

// SpringAnimation's fixed step, in seconds.
constexpr double kStepSeconds = 0.016;

// A spring that settles with the given response (seconds) and damping fraction.
QtSpring fromResponse(double responseSeconds, double dampingFraction);

// A spring given physically: mass, stiffness and damping coefficient.
QtSpring fromPhysics(double mass, double stiffness, double damping);

}  // namespace SpringMotion
