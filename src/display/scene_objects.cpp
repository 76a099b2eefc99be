// The photo display's scene objects.
#include "display/scene_objects.h"

#include <cmath>
#include <cstdio>

#include "controller/liveview_cache.h"
#include "core/options.h"
#include "display/display_host.h"
#include "display/display_layout.h"
#include "velk/graphics/graphics_device.h"
#include "velk/graphics/matrix.h"
#include "velk/image/image.h"

namespace velk::fennick {

namespace {

// The scene callbacks assume every node is a scene_object_t, which the initialise functions below
// ensure for the nodes they create.
scene_object_t* object_of(scene2d_t* node) { return static_cast<scene_object_t*>(node); }

// Returns null without a host. Callers then fall back to built-in defaults: fading on, and a white
// 10×10 grid.
const options_t* app_options(const display_options_t& options) {
    return options.host != nullptr ? options.host->Options() : nullptr;
}

// Resets every per-object field so a reused object starts clean. It returns only whether
// scene_initialise succeeded, which lets callers note a failure and still go on.
bool initialise_object(scene_object_t& object, display_options_t& options, uint32_t kind,
                       const char* name, int32_t camera, scene_update_t update) {
    bool named = scene_initialise(object, name);
    object.kind = kind;
    object.options = &options;
    object.hover = false;
    object.dragging = false;
    object.dragOffset = vector2_t{};
    object.drag = nullptr;
    object.camera = camera;
    object.panel = nullptr;
    object.owner = nullptr;
    object.liveViewPosition = vector2_t{};
    object.liveViewScale = vector2_t{};
    object.update = update;
    return named;
}

// kinds == 0 is the hidden marker; drawing, picking and the grid all test it.
void hide_shape(scene2d_t* node) {
    node->shape.kinds = 0;
    node->localBounds = rectangle_t{};
    matrix_identity(node->local);
}

// The photo and the background: a centred texture grid of the image, fitted to the view.
void update_image(scene_object_t* object, const image_t* image, const rgba_t& colour) {
    if (image == nullptr || !image->grid.HasPixels()) {
        hide_shape(object);
        return;
    }
    display_options_t& options = *object->options;
    shape2d_t& shape = object->shape;
    shape.kinds = SHAPE_TextureGrid;
    shape.alignment = 0;
    shape.textureGrid = const_cast<TextureGrid*>(&image->grid);
    shape.width = float(image->grid.width);
    shape.height = float(image->grid.height);
    shape.textureColour = colour;
    // fit scales the image to the oriented view, and the matrix adds rotation and flip. This fits
    // the photo and background the same way the live view is fitted.
    float fit =
        display_fit(options.orientedWidth, options.orientedHeight, shape.width, shape.height);
    display_image_matrix(object->local, options.rotation, fit, options.flip);
    // Bounds are derived from the shape so later picking can test against them.
    shape_bounds(object->localBounds, shape);
}

} // namespace

bool scene_root_initialise(scene_object_t& object, display_options_t& options) {
    // The root has camera -1 and no panel or owner, so the camera-specific callbacks must never
    // get it.
    return initialise_object(object, options, SCENE_Root, "root", -1, &scene_root_update);
}

void scene_root_release(scene_object_t& object) { scene_release(object); }

bool scene_camera_initialise(scene_camera_t& camera, display_options_t& options, int32_t index) {
    char name[48];
    bool named = true;
    struct part_t {
        scene_object_t* object;
        uint32_t kind;
        const char* format;
        scene_update_t update;
    };
    const part_t parts[] = {
        {&camera.camera, SCENE_Camera, "camera %d", &scene_camera_update},
        {&camera.photo, SCENE_Photo, "photo %d", &scene_photo_update},
        {&camera.background, SCENE_Background, "background %d", &scene_background_update},
        {&camera.liveView, SCENE_LiveView, "liveview %d", &scene_liveview_update},
        {&camera.grid, SCENE_Grid, "grid %d", &scene_grid_update},
    };
    // Writing named after the call means a failed name does not stop the remaining parts from
    // being initialised. Every part shares the camera's state through panel and owner.
    for (const part_t& part : parts) {
        snprintf(name, sizeof(name), part.format, int(index));
        named =
            initialise_object(*part.object, options, part.kind, name, index, part.update) && named;
        part.object->panel = &camera.state;
        part.object->owner = &camera;
    }
    camera.photo.draw = &scene_image_draw;
    camera.liveView.draw = &scene_image_draw;
    camera.liveView.drag = &scene_liveview_drag;
    // Short-circuiting stops linking at the first failure. On success, the tree is root → camera →
    // {photo, background, live view}, with the grid starting under the photo.
    bool linked = scene_add_child(&options.root, &camera.camera) &&
                  scene_add_child(&camera.camera, &camera.photo) &&
                  scene_add_child(&camera.camera, &camera.background) &&
                  scene_add_child(&camera.camera, &camera.liveView) &&
                  scene_add_child(&camera.photo, &camera.grid);
    return named && linked;
}

// Releases the parts in reverse order of creation, children before their parents.
void scene_camera_release(scene_camera_t& camera) {
    scene_release(camera.grid);
    scene_release(camera.liveView);
    scene_release(camera.background);
    scene_release(camera.photo);
    scene_release(camera.camera);
}

void scene_root_update(scene2d_t* node, float) {
    display_options_t& options = *object_of(node)->options;
    display_root_matrix(node->local, options.viewWidth, options.viewHeight, options.zoom,
                        options.pan);
    // Bounds are centred on the origin. An 800×600 view gives (-400, -300) to (400, 300).
    node->localBounds = rectangle_t{-options.viewWidth / 2, -options.viewHeight / 2,
                                    options.viewWidth / 2, options.viewHeight / 2};
}

void scene_camera_update(scene2d_t* node, float) {
    scene_object_t* object = object_of(node);
    display_options_t& options = *object->options;
    scene_camera_t* camera = object->owner;
    scene_panel_state_t& state = camera->state;
    const camera_t& record = display_camera(options, object->camera);

    // Visibility is recomputed every frame from the panel state, options and camera record.
    camera->photo.visible = state.image != nullptr;
    camera->background.visible = options.showBackground && options.backgroundImage != nullptr;
    camera->liveView.visible = record.liveViewEnabled;
    camera->grid.visible = options.showGrid;

    // A new photo stays in front for the review time before live view or the background
    // cover it again.
    if (state.reviewEnd < state.reviewStart) {
        // The guard avoids underflow when now precedes reviewStart. With reviewStart 10 s,
        // duration 3 s and now 12 s, shown is 2 s, so background and live view are hidden. At 13 s
        // reviewEnd becomes now, and later frames skip this block.
        uint64_t shown = options.now > state.reviewStart ? options.now - state.reviewStart : 0;
        if (shown >= state.reviewDuration)
            state.reviewEnd = options.now;
        else {
            camera->background.visible = false;
            camera->liveView.visible = false;
        }
    }

    // The grid moves each frame to the topmost visible picture: the live view, else the
    // background, else the photo.
    scene2d_t* gridParent = camera->liveView.visible     ? &camera->liveView
                            : camera->background.visible ? &camera->background
                                                         : &camera->photo;
    scene_add_child(gridParent, &camera->grid);

    // In all-cameras mode each camera node becomes a faint outline placed in the rows×columns
    // layout by its index. Otherwise it is hidden, with an identity matrix, so its children sit
    // directly under the root's transform.
    if (options.displayMode == DISPLAY_AllCameras) {
        shape_clear(node->shape);
        node->shape.kinds = SHAPE_Outline;
        node->shape.alignment = 0;
        node->shape.width = options.viewWidth;
        node->shape.height = options.viewHeight;
        node->shape.outlineColour = rgba_t{1, 1, 1, 0.25f};
        display_panel_matrix(node->local, object->camera, options.rows, options.columns,
                             options.viewWidth, options.viewHeight);
        shape_bounds(node->localBounds, node->shape);
    } else {
        hide_shape(node);
    }
}

void scene_photo_update(scene2d_t* node, float) {
    scene_object_t* object = object_of(node);
    display_options_t& options = *object->options;
    scene_panel_state_t& state = *object->panel;
    const image_t* image = state.image;
    rgba_t colour{1, 1, 1, 1};
    const options_t* app = app_options(options);
    // Fading defaults to on when no application options are available.
    bool fade = app != nullptr ? app->fadeBetweenLoads : true;
    // completed < requested means a newer load is pending. alpha = 1/(4t + 1) gives 1 at t = 0,
    // 1/3 at 0.5 s and 0.2 at 1 s.
    if (fade && state.completed < state.requested) {
        // The old photo fades while the next one loads.
        float t = float(options.now > state.requested ? options.now - state.requested : 0) / 1e6f;
        colour.a = 1.0f / (4.0f * t + 1.0f);
    }
    update_image(object, image, colour);
    // A hidden photo neither feeds the histogram nor asks for the full image.
    if (node->shape.kinds == 0)
        return;
    // The histogram follows the last visible photo updated this frame.
    options.histogramImage = state.image;
    // Shown larger than the scaled decode holds: the panel asks for the whole picture.
    const matrix4x4_t& parent = node->parent != nullptr ? node->parent->world : node->world;
    float fit = display_fit(options.orientedWidth, options.orientedHeight, node->shape.width,
                            node->shape.height);
    // The length of the parent's first matrix column is its x scale, zoom included. If the photo
    // is drawn more than 5% larger than its decode and the decode is narrower than the full
    // picture, the panel asks for the full image. This function only sets the request; it never
    // clears it.
    float scale = std::sqrt(parent.m[0] * parent.m[0] + parent.m[1] * parent.m[1]) * fit;
    if (image->grid.width < image->full_width && scale > 1.05f)
        state.wantsFullImage = true;
}

void scene_background_update(scene2d_t* node, float) {
    scene_object_t* object = object_of(node);
    update_image(object, object->options->backgroundImage, rgba_t{1, 1, 1, 1});
}

void scene_liveview_update(scene2d_t* node, float) {
    scene_object_t* object = object_of(node);
    display_options_t& options = *object->options;
    LiveViewCache* cache = options.host != nullptr ? options.host->Cache() : nullptr;
    // A negative camera index, or no host, never reaches the cache.
    TextureGrid* frame = cache != nullptr && object->camera >= 0
                             ? cache->GetFrame(uint32_t(object->camera))
                             : nullptr;
    if (frame == nullptr || !frame->HasPixels()) {
        hide_shape(node);
        return;
    }
    // Records the last camera whose frame is shown.
    options.liveViewCamera = object->camera;
    shape2d_t& shape = node->shape;
    shape.kinds = SHAPE_TextureGrid | SHAPE_Outline;
    shape.alignment = 0;
    shape.textureGrid = frame;
    shape.width = float(frame->width);
    shape.height = float(frame->height);
    // Dragging shows a red outline at half opacity. Hovering shows a yellow outline with a bluish
    // tint. Otherwise the outline is grey.
    if (object->dragging) {
        shape.outlineColour = rgba_t{1, 0, 0, 1};
        shape.textureColour = rgba_t{1, 1, 1, options.liveViewOpacity * 0.5f};
    } else if (object->hover) {
        shape.outlineColour = rgba_t{1, 1, 0, 1};
        shape.textureColour = rgba_t{0.8f, 0.8f, 1, options.liveViewOpacity};
    } else {
        shape.outlineColour = rgba_t{0.8f, 0.8f, 0.8f, 1};
        shape.textureColour = rgba_t{1, 1, 1, options.liveViewOpacity};
    }
    const camera_t& record = display_camera(options, object->camera);
    // A record without a zoom size (no camera behind it) shows the whole frame.
    float zoomWidth = record.liveViewZoomWidth > 0 ? record.liveViewZoomWidth : 1.0f;
    float zoomHeight = record.liveViewZoomHeight > 0 ? record.liveViewZoomHeight : 1.0f;
    float fit =
        display_fit(options.orientedWidth, options.orientedHeight, shape.width, shape.height);
    // The scale is stored so scene_liveview_drag can recompute the position between updates with
    // the same values.
    object->liveViewScale = vector2_t{zoomWidth * fit, zoomHeight * fit};
    display_liveview_matrix(node->local, float(record.liveViewZoomX), float(record.liveViewZoomY),
                            options.rotation, object->liveViewScale.x, object->liveViewScale.y,
                            options.flip, object->dragOffset);
    // Recomputed every frame so the position tracks dragOffset even without a drag call.
    object->liveViewPosition =
        display_liveview_position(object->dragOffset, options.rotation, options.flip,
                                  object->liveViewScale.x, object->liveViewScale.y);
    shape_bounds(node->localBounds, shape);
}

void scene_grid_update(scene2d_t* node, float) {
    scene_object_t* object = object_of(node);
    const options_t* app = app_options(*object->options);
    // The identity matrix places the grid in its parent's local space, matching the parent's size
    // and alignment.
    matrix_identity(node->local);
    scene2d_t* parent = node->parent;
    // The grid hides whenever its parent is detached or hidden.
    if (parent == nullptr || parent->shape.kinds == 0) {
        hide_shape(node);
        return;
    }
    shape2d_t& shape = node->shape;
    shape.kinds = SHAPE_Grid;
    shape.alignment = parent->shape.alignment;
    shape.width = parent->shape.width;
    shape.height = parent->shape.height;
    // Without application options the grid falls back to 10×10 white.
    shape.rows = app != nullptr ? app->gridRows : 10;
    shape.columns = app != nullptr ? app->gridColumns : 10;
    shape.gridColour = app != nullptr ? app->gridColour : rgba_t{1, 1, 1, 1};
    shape_bounds(node->localBounds, shape);
}

void scene_image_draw(scene2d_t* node, GraphicsDevice& device) {
    if (node->shape.kinds == 0)
        return;
    // The options' program, when set, applies only to the picture parts; the outline below is
    // drawn without it.
    Program* program = object_of(node)->options->program;
    // The highlight applies to the pictures; the live view's outline is drawn plainly.
    shape2d_t picture = node->shape;
    picture.kinds &= ~uint32_t(SHAPE_Outline);
    if (picture.kinds != 0) {
        if (program != nullptr)
            device.SetProgram(*program);
        shape_draw(device, picture, node->world);
        if (program != nullptr)
            device.UnsetProgram();
    }
    if (node->shape.kinds & SHAPE_Outline) {
        shape2d_t outline = node->shape;
        outline.kinds = SHAPE_Outline;
        shape_draw(device, outline, node->world);
    }
}

void scene_liveview_drag(scene_object_t* object, const vector2_t& delta, bool finished) {
    // The parent is the camera panel node, whose world matrix converts window pixels into panel
    // units.
    scene2d_t* panel = object->parent;
    if (panel != nullptr) {
        // The panel's vertical scale (unrotated): window pixels per panel unit.
        float s = panel->world.m[1] + panel->world.m[5];
        // Skips conversion when the scale is near zero. With s = 2, a 10-pixel move shifts the
        // offset by 5 units, and y is subtracted because window y points down.
        if (std::fabs(s) > 1e-6f) {
            object->dragOffset.x += delta.x / s;
            object->dragOffset.y -= delta.y / s;
        }
    }
    display_options_t& options = *object->options;
    object->liveViewPosition =
        display_liveview_position(object->dragOffset, options.rotation, options.flip,
                                  object->liveViewScale.x, object->liveViewScale.y);
    // The host is told only when the drag finishes, with the position truncated to int.
    if (finished && options.host != nullptr)
        options.host->PositionLiveView(int(object->liveViewPosition.x),
                                       int(object->liveViewPosition.y));
}

// A live view qualifies only if it is visible, its camera has zoom enabled, and its valid world
// bounds contain the mouse. Each match overwrites the result.
void scene_find_dragable(scene2d_t* node, void* user) {
    scene_object_t* object = object_of(node);
    if (object->kind != SCENE_LiveView || object->shape.kinds == 0)
        return;
    const display_options_t& options = *object->options;
    if (!display_camera(options, object->camera).liveViewZoomEnabled)
        return;
    if (scene_bounds_valid(node->worldBounds) &&
        scene_bounds_contain(node->worldBounds, options.mouseX, options.mouseY))
        *static_cast<scene2d_t**>(user) = node;
}

// Finds a visible photo whose world bounds contain the view's centre; the last match wins.
void scene_find_photo(scene2d_t* node, void* user) {
    scene_object_t* object = object_of(node);
    if (object->kind != SCENE_Photo || object->shape.kinds == 0)
        return;
    const display_options_t& options = *object->options;
    if (scene_bounds_valid(node->worldBounds) &&
        scene_bounds_contain(node->worldBounds, options.viewWidth / 2, options.viewHeight / 2))
        *static_cast<scene2d_t**>(user) = node;
}

// Fills each node's world bounds at 10% alpha, green when the mouse is inside and blue otherwise,
// drawn from the bounds' lower corner.
void scene_debug_bounds(scene2d_t* node, void* user) {
    GraphicsDevice& device = *static_cast<GraphicsDevice*>(user);
    const display_options_t& options = *object_of(node)->options;
    const rectangle_t& b = node->worldBounds;
    bool inside = scene_bounds_contain(b, options.mouseX, options.mouseY);
    rgba_t colour = inside ? rgba_t{0, 1, 0, 1} : rgba_t{0, 0, 1, 1};
    shape2d_t shape;
    shape_clear(shape);
    shape.kinds = SHAPE_Fill | SHAPE_Outline;
    shape.width = b.x1 - b.x0;
    shape.height = b.y1 - b.y0;
    shape.outlineColour = colour;
    shape.fillColour = rgba_t{colour.r, colour.g, colour.b, 0.1f};
    shape_draw(device, shape, b.x0, b.y0);
}

} // namespace velk::fennick
