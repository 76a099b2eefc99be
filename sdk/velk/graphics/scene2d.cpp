// The 2D scene graph.
#include "velk/graphics/scene2d.h"

#include <algorithm>

#include "velk/graphics/matrix.h"

namespace velk {

namespace {

// A linear search removes only the first entry that matches. A node with no parent is left as it
// is.
void detach(scene2d_t* child) {
    scene2d_t* parent = child->parent;
    if (parent == nullptr)
        return;
    for (uint32_t i = 0; i < parent->children.count; ++i)
        if (parent->children.items[i] == child) {
            vector_remove(parent->children, i);
            break;
        }
    child->parent = nullptr;
}

} // namespace

bool scene_initialise(scene2d_t& node, const char* name) {
    node.visible = true;
    // Every field is reset, so a node that is reused must be released first or it keeps its old
    // parent's entry and name reference.
    node.name = stringid_t{};
    matrix_identity(node.local);
    matrix_identity(node.world);
    node.localBounds = rectangle_t{};
    node.worldBounds = rectangle_t{};
    shape_clear(node.shape);
    node.parent = nullptr;
    node.update = &scene_default_update;
    node.draw = &scene_default_draw;
    vector_initialise(node.children, 0);
    // A null or empty name leaves the node nameless and still counts as success.
    if (name == nullptr || name[0] == 0)
        return true;
    stringid_resolve(node.name, string_make(name));
    // Interning that gives a zero-length id is reported as failure, but the node stays usable.
    return node.name.length > 0;
}

void scene_release(scene2d_t& node) {
    detach(&node);
    // Children are only orphaned; they keep their own subtrees and are not released.
    for (uint32_t i = 0; i < node.children.count; ++i)
        node.children.items[i]->parent = nullptr;
    vector_release(node.children);
    stringid_remove_reference(node.name);
    node.name = stringid_t{};
}

bool scene_add_child(scene2d_t* parent, scene2d_t* child) {
    if (parent == nullptr || child == nullptr)
        return false;
    // Re-adding a child that is already under this parent keeps its position instead of moving it
    // to the end.
    if (child->parent == parent)
        return true;
    // A node under its own subtree would make the walks endless.
    for (scene2d_t* up = parent; up != nullptr; up = up->parent)
        if (up == child)
            return false;
    // The room is reserved before detaching, so a failed growth leaves the child under its old
    // parent. Growth goes 0 → 4 → 8 → 16.
    if (parent->children.count == parent->children.capacity &&
        !vector_reserve(parent->children, std::max(4u, parent->children.capacity * 2)))
        return false;
    detach(child);
    vector_append(parent->children, child);
    child->parent = parent;
    return true;
}

void scene_remove_child(scene2d_t* parent, scene2d_t* child) {
    if (parent != nullptr && child != nullptr && child->parent == parent)
        detach(child);
}

void scene_update_hierarchy(scene2d_t* node, const matrix4x4_t& parentWorld, float dt) {
    if (node == nullptr)
        return;
    // The update runs before the world matrix is built, so a change it makes to local takes effect
    // in this same pass.
    if (node->update != nullptr)
        node->update(node, dt);
    matrix_multiply(node->world, node->local, parentWorld);
    vector3_t a =
        matrix_transform(node->world, vector3_t{node->localBounds.x0, node->localBounds.y0, 0});
    vector3_t b =
        matrix_transform(node->world, vector3_t{node->localBounds.x1, node->localBounds.y1, 0});
    rectangle_t& w = node->worldBounds;
    // Only the two given corners are transformed and boxed. Empty local bounds still seed w with
    // the node's transformed origin, which the children's boxes then extend.
    w = rectangle_t{std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y)};
    // The update of a child may move nodes between parents (a grid follows its image), so
    // the list is read afresh at each step.
    for (uint32_t i = 0; i < node->children.count; ++i) {
        scene2d_t* child = node->children.items[i];
        // An invisible child is neither updated nor merged, so its world bounds and matrix keep
        // their values from an earlier pass.
        if (!child->visible)
            continue;
        scene_update_hierarchy(child, node->world, dt);
        const rectangle_t& c = child->worldBounds;
        // A child box with zero width or height, such as one with empty local bounds, does not
        // grow the parent's.
        if (!scene_bounds_valid(c))
            continue;
        w.x0 = std::min(w.x0, c.x0);
        w.y0 = std::min(w.y0, c.y0);
        w.x1 = std::max(w.x1, c.x1);
        w.y1 = std::max(w.y1, c.y1);
    }
}

void scene_draw_hierarchy(scene2d_t* node, GraphicsDevice& device) {
    if (node == nullptr)
        return;
    // The node's own draw runs whatever its visible flag says; visibility is only checked for
    // children, so the root is always drawn.
    if (node->draw != nullptr)
        node->draw(node, device);
    for (uint32_t i = 0; i < node->children.count; ++i)
        if (node->children.items[i]->visible)
            scene_draw_hierarchy(node->children.items[i], device);
}

void scene_walk_hierarchy(scene2d_t* node, scene_walk_t fn, void* user) {
    if (node == nullptr || fn == nullptr)
        return;
    // As in drawing, the parent is visited before its children, and a subtree under an invisible
    // child is skipped.
    fn(node, user);
    for (uint32_t i = 0; i < node->children.count; ++i)
        if (node->children.items[i]->visible)
            scene_walk_hierarchy(node->children.items[i], fn, user);
}

void scene_default_update(scene2d_t*, float) {}

void scene_default_draw(scene2d_t* node, GraphicsDevice& device) {
    if (node->shape.kinds != 0)
        shape_draw(device, node->shape, node->world);
}

bool scene_bounds_valid(const rectangle_t& bounds) {
    // A zero-width or zero-height box is invalid, for example {0, 0, 0, 0}.
    return bounds.x1 > bounds.x0 && bounds.y1 > bounds.y0;
}

bool scene_bounds_contain(const rectangle_t& bounds, float x, float y) {
    return x >= bounds.x0 && x <= bounds.x1 && y >= bounds.y0 && y <= bounds.y1;
}

} // namespace velk
