#include "fit/simplex.h"

#include <stdexcept>

namespace tessaly {

namespace {

using Point = Simplex_Workspace::Point;

void Hand_Out(const Simplex_Workspace& ws, const Point& p, std::span<Real> x) {
  for (Int i = 1; i <= ws.N; ++i) x[static_cast<std::size_t>(i)] = p[static_cast<std::size_t>(i)];
}

// Rank the vertices, test convergence, and otherwise hand out the
// reflection of the worst vertex through the centroid of the others.
void Main_Step(Simplex_Workspace& ws, std::span<Real> x, Real& f) {
  const Int n = ws.N;
  ws.Worst = ws.Best = 0;
  ws.Worst_Value = ws.Best_Value = ws.Vertex_Value[0];
  for (Int c = 1; c <= n; ++c) {
    const Real v = ws.Vertex_Value[static_cast<std::size_t>(c)];
    // ">=" and "<=": ties go to the later vertex; a new worst is not also
    // tested as best.
    if (v >= ws.Worst_Value) {
      ws.Worst = c;
      ws.Worst_Value = v;
    } else if (v <= ws.Best_Value) {
      ws.Best = c;
      ws.Best_Value = v;
    }
  }

  if (ws.Worst_Value - ws.Best_Value < ws.Tolerance) {
    Hand_Out(ws, ws.Vertex[static_cast<std::size_t>(ws.Best)], x);
    f = ws.Best_Value;
    ws.State = Simplex_State::Converged;
    return;
  }

  const Point& worst = ws.Vertex[static_cast<std::size_t>(ws.Worst)];
  for (Int i = 1; i <= n; ++i) {
    const auto u = static_cast<std::size_t>(i);
    Real sum = 0;
    for (Int c = 0; c <= n; ++c)
      if (c != ws.Worst) sum += ws.Vertex[static_cast<std::size_t>(c)][u];
    ws.Centroid[u] = sum / static_cast<Real>(n);
    ws.Reflected[u] = 2 * ws.Centroid[u] - worst[u];
  }
  Hand_Out(ws, ws.Reflected, x);
  ws.Phase = Simplex_Phase::Reflect;
  ws.State = Simplex_State::Running;
}

// The evaluation loop of the starting simplex and of a shrink: hands out
// vertex Next_Vertex, or the next one after it when it is the vertex to skip.
// Returns false when no vertex is left.
bool Hand_Out_Next_Vertex(Simplex_Workspace& ws, std::span<Real> x) {
  for (;;) {
    if (ws.Next_Vertex != ws.Skip_Vertex) {
      Hand_Out(ws, ws.Vertex[static_cast<std::size_t>(ws.Next_Vertex)], x);
      ws.Phase = Simplex_Phase::Initial;
      ws.State = Simplex_State::Running;
      return true;
    }
    if (ws.Next_Vertex == ws.N) return false;
    ++ws.Next_Vertex;
  }
}

void Continue_Vertices(Simplex_Workspace& ws, std::span<Real> x, Real& f) {
  if (ws.Next_Vertex < ws.N) {
    ++ws.Next_Vertex;
    if (Hand_Out_Next_Vertex(ws, x)) return;
  }
  Main_Step(ws, x, f);
}

void Replace_Worst(Simplex_Workspace& ws, const Point& p, Real value) {
  ws.Vertex[static_cast<std::size_t>(ws.Worst)] = p;
  ws.Vertex_Value[static_cast<std::size_t>(ws.Worst)] = value;
}

void Start(Simplex_Workspace& ws, std::span<Real> x, Real f, std::span<const Real> step) {
  const Int n = ws.N;
  if (n < 1 || n > Simplex_Max_Params)
    throw std::invalid_argument("Simplex_Step: the number of parameters must be 1..18");
  if (step.size() <= static_cast<std::size_t>(n))
    throw std::invalid_argument("Simplex_Step: the step vector is shorter than the parameters");
  ws.Vertex_Value[0] = f;
  for (Int c = 0; c <= n; ++c)
    for (Int i = 1; i <= n; ++i)
      ws.Vertex[static_cast<std::size_t>(c)][static_cast<std::size_t>(i)] = x[static_cast<std::size_t>(i)];
  for (Int c = 1; c <= n; ++c) {
    const auto u = static_cast<std::size_t>(c);
    ws.Vertex[u][u] = x[u] + step[u];
  }
  ws.Next_Vertex = 1;
  ws.Skip_Vertex = -1;
  Hand_Out_Next_Vertex(ws, x);
}

}  // namespace

void Simplex_Step(Simplex_Workspace& ws, std::span<Real> x, Real& f, std::span<const Real> step) {
  if (x.size() <= static_cast<std::size_t>(ws.N))
    throw std::invalid_argument("Simplex_Step: the point vector is shorter than the parameters");

  switch (ws.State) {
    case Simplex_State::Idle:
      Start(ws, x, f, step);
      return;
    case Simplex_State::Converged:
      Hand_Out(ws, ws.Vertex[static_cast<std::size_t>(ws.Best)], x);
      f = ws.Best_Value;
      return;
    case Simplex_State::Running:
      break;
  }

  const Point& worst = ws.Vertex[static_cast<std::size_t>(ws.Worst)];
  switch (ws.Phase) {
    case Simplex_Phase::Initial:
      ws.Vertex_Value[static_cast<std::size_t>(ws.Next_Vertex)] = f;
      Continue_Vertices(ws, x, f);
      return;

    case Simplex_Phase::Reflect:
      if (f < ws.Worst_Value) {
        // Better than the worst vertex: look three times as far beyond the
        // centroid before settling.
        ws.Reflected_Value = f;
        for (Int i = 1; i <= ws.N; ++i) {
          const auto u = static_cast<std::size_t>(i);
          ws.Trial[u] = 4 * ws.Centroid[u] - 3 * worst[u];
        }
        ws.Phase = Simplex_Phase::Expand;
      } else {
        for (Int i = 1; i <= ws.N; ++i) {
          const auto u = static_cast<std::size_t>(i);
          ws.Trial[u] = (ws.Centroid[u] + worst[u]) / 2;
        }
        ws.Phase = Simplex_Phase::Contract;
      }
      Hand_Out(ws, ws.Trial, x);
      return;

    case Simplex_Phase::Expand:
      if (f < ws.Reflected_Value)
        Replace_Worst(ws, ws.Trial, f);
      else
        Replace_Worst(ws, ws.Reflected, ws.Reflected_Value);
      Main_Step(ws, x, f);
      return;

    case Simplex_Phase::Contract:
      if (f < ws.Worst_Value) {
        Replace_Worst(ws, ws.Trial, f);
        Main_Step(ws, x, f);
        return;
      }
      // Shrink every vertex halfway towards the best one, which stays and
      // keeps its value; the others are evaluated again.
      {
        const Point& best = ws.Vertex[static_cast<std::size_t>(ws.Best)];
        for (Int c = 0; c <= ws.N; ++c) {
          if (c == ws.Best) continue;
          Point& v = ws.Vertex[static_cast<std::size_t>(c)];
          for (Int i = 1; i <= ws.N; ++i) {
            const auto u = static_cast<std::size_t>(i);
            v[u] = (v[u] + best[u]) / 2;
          }
        }
      }
      ws.Next_Vertex = 0;
      ws.Skip_Vertex = ws.Best;
      if (!Hand_Out_Next_Vertex(ws, x)) Main_Step(ws, x, f);
      return;
  }
}

}  // namespace tessaly
