#pragma once
// Outlines of the flat shapes, as counter-clockwise point loops in a y-up plane, and polygon
// triangulation. Pure functions: the shape renderer and the UI both build on them.
#include <vector>

#include "platform/engine/math.h"

namespace platform {

// Twice the signed area: positive for counter-clockwise loops (y up).
float SignedArea2(const std::vector<Vector2>& loop);

// An ellipse of radii (rx, ry); `segments` points starting at angle 0.
std::vector<Vector2> CircleOutline(Vector2 center, float rx, float ry, int segments);

// A rectangle with circular corners of `radius` (clamped to half the shorter side);
// `segmentsPerCorner` points on each corner arc, 4 points for a plain rectangle (radius 0).
std::vector<Vector2> RoundedRectOutline(Rect r, float radius, int segmentsPerCorner);

// A gear around the origin: `teeth` trapezoid teeth between `rootRadius` and `tipRadius`, the
// first tooth centred on angle 0. `arcSegments` points on each tip and each root arc.
std::vector<Vector2> GearOutline(int teeth, float rootRadius, float tipRadius, int arcSegments);

// Points of a circle of `radius` around the origin at the polar angles of `loop`'s points, so the
// two loops can be joined by a strip (a gear's hole).
std::vector<Vector2> CircleAtAnglesOf(const std::vector<Vector2>& loop, float radius);

// Ear clipping of a simple polygon (either winding). Three indices per triangle into `loop`.
// Degenerate input falls back to a fan so something is always drawn.
std::vector<int> TriangulatePolygon(const std::vector<Vector2>& loop);

// Points on a circle of `radiusPixels` so that the polygon stays within a quarter pixel of it.
int CircleSegmentsForRadius(float radiusPixels);

}  // namespace platform
