// scene2d_t: a small 2D scene graph. Each node has a local transform, its own bounds and
// a shape, an update and a draw function, and its children in drawing order. An update
// walks the visible tree, computes every node's world transform and world bounds (which
// grow to hold the visible children's); a draw walks it again in the same order.
// Nodes are owned by whoever made them; the graph only links them. Main thread only.
#pragma once

#include "velk/container/vector.h"
#include "velk/core/stringid.h"
#include "velk/graphics/geometry.h"
#include "velk/graphics/shape.h"

namespace velk {

class GraphicsDevice;
struct scene2d_t;

typedef void (*scene_update_t)(scene2d_t* node, float dt);
typedef void (*scene_draw_t)(scene2d_t* node, GraphicsDevice& device);
typedef void (*scene_walk_t)(scene2d_t* node, void* user);

struct scene2d_t {
    bool visible = true; // invisible nodes and their subtrees are skipped (not the root)
    stringid_t name;     // for logs
    matrix4x4_t local;   // relative to the parent
    matrix4x4_t world;   // parent's world × local, from the update
    rectangle_t localBounds;
    rectangle_t worldBounds; // from the update: the node's own and its visible children's
    shape2d_t shape;         // what the default draw draws
    scene2d_t* parent = nullptr;
    scene_update_t update = nullptr;
    scene_draw_t draw = nullptr;
    vector_t<scene2d_t*> children;
};

// Visible, the name given (interned), identity matrices, empty bounds, a cleared shape,
// no parent or children, the default update and draw. False when the name cannot be
// interned (the node is then nameless but usable).
bool scene_initialise(scene2d_t& node, const char* name = nullptr);
// Detaches the node from its parent, detaches its children from it (they are not
// released), frees the child list and drops the name. Safe to call twice.
void scene_release(scene2d_t& node);

// Appends the child, detaching it from a previous parent first; a child already under
// this parent stays where it is. False (nothing changed) for a null node, the node itself
// or one of its ancestors, or when memory runs out.
bool scene_add_child(scene2d_t* parent, scene2d_t* child);
// Detaches the child when it is under this parent; otherwise nothing.
void scene_remove_child(scene2d_t* parent, scene2d_t* child);

// Calls the node's update, sets world = parentWorld × local and the world bounds to the
// box of the two transformed local corners, then updates each visible child in order and
// grows the world bounds by each child's that has a positive width and height.
void scene_update_hierarchy(scene2d_t* node, const matrix4x4_t& parentWorld, float dt);
// The node's draw, then each visible child's subtree in order.
void scene_draw_hierarchy(scene2d_t* node, GraphicsDevice& device);
// Calls `fn` on the node, then on each visible child's subtree in order.
void scene_walk_hierarchy(scene2d_t* node, scene_walk_t fn, void* user);

// Does nothing.
void scene_default_update(scene2d_t* node, float dt);
// Draws the node's shape with its world matrix when its kinds are not 0.
void scene_default_draw(scene2d_t* node, GraphicsDevice& device);

// Whether the rectangle has a positive width and height, and whether it holds the point
// (edges included).
bool scene_bounds_valid(const rectangle_t& bounds);
bool scene_bounds_contain(const rectangle_t& bounds, float x, float y);

} // namespace velk
