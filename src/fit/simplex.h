#pragma once
// Resumable downhill simplex (Nelder-Mead family). It never evaluates the
// objective itself: each call consumes the value F of the point it handed out
// last and hands out exactly one new point X. The caller owns the
// evaluation, the iteration count and every stopping rule but the
// minimiser's own convergence test.
//
// The variant: reflection of the worst vertex W through the centroid C of
// the others (2C - W); when the reflection beats the worst vertex, an
// expansion to 4C - 3W, keeping the better of the two; otherwise one
// contraction to (C + W) / 2; when that fails too, every vertex moves halfway
// towards the best one. Converged when worst value - best value < Tolerance.
// Cost: n evaluations for the starting simplex, two per step, n after each
// shrink.
#include <array>
#include <span>

#include "core/types.h"

namespace tessaly {

// Six curves of four parameters (eta of a pseudo-Voigt curve) and a
// background of six terms.
inline constexpr Int Simplex_Max_Params = 30;

enum class Simplex_State { Idle = 0, Running = 1, Converged = 2 };

// What the point handed out last was.
enum class Simplex_Phase {
  Initial = 0,  // a vertex of the starting simplex, or a vertex after a shrink
  Reflect,
  Expand,
  Contract
};

// All the minimiser's state between calls, of fixed size: nothing is
// allocated during a run. Start a run from a value-initialised workspace
// (Simplex_Workspace ws{}), then set N and Tolerance before the first call.
struct Simplex_Workspace {
  using Point = std::array<Real, Simplex_Max_Params + 1>;  // coordinates [1..N]

  Int N = 0;           // number of parameters, 1..Simplex_Max_Params
  Real Tolerance = 0;  // convergence threshold on the spread of the vertex values

  Simplex_State State = Simplex_State::Idle;
  Simplex_Phase Phase = Simplex_Phase::Initial;
  Int Next_Vertex = 0;  // vertex being evaluated during Initial
  Int Skip_Vertex = 0;  // vertex the evaluation loop passes over (-1: none)

  std::array<Point, Simplex_Max_Params + 1> Vertex{};  // Vertex[c][i]: coordinate i of vertex c = 0..N
  std::array<Real, Simplex_Max_Params + 1> Vertex_Value{};
  Int Worst = 0, Best = 0;
  Real Worst_Value = 0, Best_Value = 0;
  Point Centroid{};   // of all vertices but Worst
  Point Reflected{};
  Real Reflected_Value = 0;  // kept while the expansion point is evaluated
  Point Trial{};      // expansion or contraction point
};

// One step. On the first call (State Idle) x[1..N] is the starting point, f
// its value and step[1..N] the initial step of each parameter (vertex c of
// the starting simplex is the start moved by step[c] along axis c); step is
// not read again. On every later call f is the value at the point handed out
// last. On return with State Running, x holds the next point to evaluate;
// with State Converged, x holds the best vertex and f its value, and the
// caller stops. Element 0 of x and step is not used.
//
// Ranking takes ties to the later vertex; every comparison is on the values
// as given (nothing is checked or scaled). Throws std::invalid_argument when
// N is outside 1..Simplex_Max_Params or x or step is too short.
void Simplex_Step(Simplex_Workspace& ws, std::span<Real> x, Real& f, std::span<const Real> step);

}  // namespace tessaly
