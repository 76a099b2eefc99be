// The 2D scene graph: linking nodes, world transforms and bounds from the update, what
// invisible nodes skip, and the walk order the pickers rely on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "velk/graphics/matrix.h"
#include "velk/graphics/scene2d.h"

using namespace velk;

namespace {

struct Nodes : ::testing::Test {
    void SetUp() override {
        for (int i = 0; i < 4; ++i)
            ASSERT_TRUE(scene_initialise(node[i], ("node " + std::to_string(i)).c_str()));
    }
    void TearDown() override {
        for (scene2d_t& n : node)
            scene_release(n);
    }
    static void Record(scene2d_t* n, void* user) {
        static_cast<std::vector<std::string>*>(user)->push_back(n->name.text);
    }
    std::vector<std::string> Walk(scene2d_t* from) {
        std::vector<std::string> names;
        scene_walk_hierarchy(from, &Record, &names);
        return names;
    }
    scene2d_t node[4];
    matrix4x4_t identity = [] {
        matrix4x4_t m;
        matrix_identity(m);
        return m;
    }();
};

} // namespace

TEST_F(Nodes, AddingMovesAChildAndRefusesCycles) {
    EXPECT_TRUE(scene_add_child(&node[0], &node[1]));
    EXPECT_TRUE(scene_add_child(&node[0], &node[2]));
    EXPECT_TRUE(scene_add_child(&node[0], &node[1])); // same parent: stays first
    EXPECT_EQ(Walk(&node[0]), (std::vector<std::string>{"node 0", "node 1", "node 2"}));
    // Moving node 1 under node 2 takes it from node 0.
    EXPECT_TRUE(scene_add_child(&node[2], &node[1]));
    EXPECT_EQ(node[0].children.count, 1u);
    EXPECT_EQ(node[1].parent, &node[2]);
    EXPECT_EQ(Walk(&node[0]), (std::vector<std::string>{"node 0", "node 2", "node 1"}));
    // A node under its own descendant would loop for ever.
    EXPECT_FALSE(scene_add_child(&node[1], &node[0]));
    EXPECT_FALSE(scene_add_child(&node[1], &node[1]));
    EXPECT_FALSE(scene_add_child(&node[1], nullptr));
    scene_remove_child(&node[0], &node[1]); // not its child: nothing
    EXPECT_EQ(node[1].parent, &node[2]);
    // Releasing a node in the middle leaves no dangling links behind.
    scene_release(node[2]);
    EXPECT_EQ(node[0].children.count, 0u);
    EXPECT_EQ(node[1].parent, nullptr);
}

TEST_F(Nodes, UpdateComposesTransformsAndGrowsBoundsByVisibleChildren) {
    scene_add_child(&node[0], &node[1]);
    scene_add_child(&node[0], &node[2]);
    scene_add_child(&node[1], &node[3]);
    matrix_apply_translation(node[0].local, vector3_t{100, 50, 0});
    node[0].localBounds = rectangle_t{-10, -10, 10, 10};
    matrix_apply_scaling(node[1].local, vector3_t{2, 2, 1}, vector3_t{});
    node[1].localBounds = rectangle_t{-5, -5, 5, 5};
    matrix_apply_translation(node[3].local, vector3_t{20, 0, 0});
    node[3].localBounds = rectangle_t{0, 0, 10, 10}; // world x 140..160, y 50..70
    node[2].localBounds = rectangle_t{-500, -500, 500, 500};
    node[2].visible = false;
    scene_update_hierarchy(&node[0], identity, 1.0f);
    vector3_t p = matrix_transform(node[3].world, vector3_t{1, 1, 0});
    EXPECT_FLOAT_EQ(p.x, 100 + 2 * (20 + 1));
    EXPECT_FLOAT_EQ(p.y, 50 + 2 * 1);
    const rectangle_t& b = node[0].worldBounds;
    EXPECT_FLOAT_EQ(b.x0, 90); // the hidden node's huge box is left out
    EXPECT_FLOAT_EQ(b.y0, 40);
    EXPECT_FLOAT_EQ(b.x1, 160);
    EXPECT_FLOAT_EQ(b.y1, 70);
    EXPECT_EQ(Walk(&node[0]), (std::vector<std::string>{"node 0", "node 1", "node 3"}));
}

TEST_F(Nodes, EmptyChildBoundsDoNotStretchTheParent) {
    scene_add_child(&node[0], &node[1]);
    node[0].localBounds = rectangle_t{0, 0, 10, 10};
    matrix_apply_translation(node[1].local, vector3_t{-1000, -1000, 0});
    // A child with nothing to show has empty bounds: a point far away.
    scene_update_hierarchy(&node[0], identity, 1.0f);
    EXPECT_FLOAT_EQ(node[0].worldBounds.x0, 0);
    EXPECT_FLOAT_EQ(node[0].worldBounds.y0, 0);
    EXPECT_FALSE(scene_bounds_valid(node[1].worldBounds));
}

TEST_F(Nodes, RotatedBoundsAreTheBoxOfTheTransformedCorners) {
    // A quarter turn clockwise: (x, y) becomes (y, −x).
    matrix4x4_t& m = node[0].local;
    m.m[0] = 0;
    m.m[4] = 1;
    m.m[1] = -1;
    m.m[5] = 0;
    node[0].localBounds = rectangle_t{-30, -20, 30, 20};
    scene_update_hierarchy(&node[0], identity, 1.0f);
    const rectangle_t& b = node[0].worldBounds;
    EXPECT_FLOAT_EQ(b.x0, -20);
    EXPECT_FLOAT_EQ(b.x1, 20);
    EXPECT_FLOAT_EQ(b.y0, -30);
    EXPECT_FLOAT_EQ(b.y1, 30);
    EXPECT_TRUE(scene_bounds_contain(b, 20, -30)); // edges count
    EXPECT_FALSE(scene_bounds_contain(b, 25, 0));
}
