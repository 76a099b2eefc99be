// histogram_mesh_t without OpenGL: the box, the vertex heights of the curves (the
// square-root scale, a lone tallest bin, an empty histogram) and when vertices are
// rewritten.
#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <vector>

#include "controller/histogram_mesh.h"
#include "velk/image/histogram.h"

using namespace velk;
using namespace velk::fennick;

namespace {

// Each test gets a freshly initialised mesh and a cleared histogram; TearDown releases the mesh
// even if initialisation failed, because a fatal failure in SetUp skips only the test body.
class HistogramMeshTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(histogram_mesh_initialise(mesh));
        histogram_clear(histogram);
    }
    void TearDown() override { histogram_mesh_release(mesh); }

    // Reads vertex k of a channel's line strip straight from its byte buffer, one vertex per bin,
    // so k runs from 0 to 255.
    const histogram_vertex_t& Line(int channel, uint32_t k) const {
        return reinterpret_cast<const histogram_vertex_t*>(mesh.lines[channel].bytes)[k];
    }
    // The fill strip holds two vertices per bin, the top at 2k and the baseline at 2k + 1, so v
    // runs from 0 to 511.
    const histogram_vertex_t& Fill(int channel, uint32_t v) const {
        return reinterpret_cast<const histogram_vertex_t*>(mesh.fills[channel].bytes)[v];
    }

    histogram_mesh_t mesh;
    histogram_t histogram;
};

// Any channel value other than red or green selects blue.
histogram_channel_t& channel_of(histogram_t& histogram, int channel) {
    return channel == HISTOGRAM_Red     ? histogram.red
           : channel == HISTOGRAM_Green ? histogram.green
                                        : histogram.blue;
}

// Sets one bin and keeps the maxima as a computation would.
void set_bin(histogram_t& histogram, int channel, uint32_t k, uint32_t count) {
    // Both the channel's maximum and the whole histogram's maximum are raised because the mesh
    // scales every channel by the histogram's maximum; a case that writes a bin directly leaves
    // the maximum stale on purpose.
    histogram_channel_t& c = channel_of(histogram, channel);
    c.bins[k] = count;
    c.maximum = std::max(c.maximum, count);
    histogram.maximum = std::max(histogram.maximum, count);
}

} // namespace

TEST_F(HistogramMeshTest, InitialisesTheBoxAndFixedSizeBuffers) {
    EXPECT_EQ(mesh.source.id, 0);
    EXPECT_EQ(mesh.source.version, 0);
    // The box is 256 units wide, one per bin, and 100 high, the rise a full bin reaches above the
    // baseline.
    EXPECT_EQ(mesh.shape.kinds, uint32_t(SHAPE_Fill | SHAPE_Outline));
    EXPECT_EQ(mesh.shape.alignment, uint32_t(ALIGN_Left | ALIGN_Bottom));
    EXPECT_EQ(mesh.shape.width, 256.0f);
    EXPECT_EQ(mesh.shape.height, 100.0f);
    EXPECT_FLOAT_EQ(mesh.shape.fillColour.a, 0.85f);
    EXPECT_FLOAT_EQ(mesh.shape.outlineColour.r, 0.4f);
    for (int c = 0; c < 3; ++c) {
        // The fill buffer is twice the line buffer because it carries a top and a bottom vertex
        // for each bin.
        EXPECT_EQ(mesh.lines[c].capacity, 3072u);
        EXPECT_EQ(mesh.fills[c].capacity, 6144u);
    }
}

// Each case fills the histogram and gives the expected line height per channel and bin.
TEST_F(HistogramMeshTest, VertexHeightsFollowTheSquareRootOfTheCounts) {
    struct Case {
        const char* name;
        std::function<void(histogram_t&)> fill;
        std::function<float(int channel, uint32_t k)> height;
    };
    // Heights are 0.625 + 100 × sqrt(count / histogram maximum), with 0.625 as the baseline: with
    // a maximum of 1600, a count of 400 gives sqrt(0.25) = 0.5, so 50.625, and 16 gives 0.1, so
    // 10.625.
    const Case cases[] = {
        {"a lone tallest bin reaches the top, everything else lies on the baseline",
         [](histogram_t& h) { set_bin(h, HISTOGRAM_Green, 77, 5000); },
         [](int c, uint32_t k) { return c == HISTOGRAM_Green && k == 77 ? 100.625f : 0.625f; }},
        {"a quarter of the tallest count reaches half way",
         [](histogram_t& h) {
             set_bin(h, HISTOGRAM_Red, 20, 1600);
             // Blue's own maximum is 400, yet its bin 10 reaches only half way: the scale is the
             // maximum over all channels, 1600.
             set_bin(h, HISTOGRAM_Blue, 10, 400);
             set_bin(h, HISTOGRAM_Blue, 11, 16);
         },
         [](int c, uint32_t k) {
             if (c == HISTOGRAM_Red && k == 20)
                 return 100.625f;
             if (c == HISTOGRAM_Blue && k == 10)
                 return 50.625f;
             if (c == HISTOGRAM_Blue && k == 11)
                 return 10.625f;
             return 0.625f;
         }},
        {"an empty histogram draws flat curves, not a division by zero", [](histogram_t&) {},
         [](int, uint32_t) { return 0.625f; }},
        {"a single counted pixel is a full-height bin in each channel",
         [](histogram_t& h) {
             set_bin(h, HISTOGRAM_Red, 0, 1);
             set_bin(h, HISTOGRAM_Green, 128, 1);
             set_bin(h, HISTOGRAM_Blue, 255, 1);
         },
         [](int c, uint32_t k) {
             return (c == HISTOGRAM_Red && k == 0) || (c == HISTOGRAM_Green && k == 128) ||
                            (c == HISTOGRAM_Blue && k == 255)
                        ? 100.625f
                        : 0.625f;
         }},
        {"a bin above the stated maximum stays inside the box",
         [](histogram_t& h) {
             set_bin(h, HISTOGRAM_Red, 5, 100);
             // Written without raising the maximum of 100, this count of 400 would reach twice the
             // box height; it is clamped to the top instead.
             h.red.bins[6] = 400;
         },
         [](int c, uint32_t k) {
             return c == HISTOGRAM_Red && (k == 5 || k == 6) ? 100.625f : 0.625f;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        histogram_clear(histogram);
        c.fill(histogram);
        histogram_mesh_compute(mesh, histogram);
        EXPECT_EQ(mesh.source.id, histogram.id);
        EXPECT_EQ(mesh.source.version, histogram.version);
        for (int channel = 0; channel < 3; ++channel) {
            // Every compute fills the whole buffer, whatever the counts are.
            EXPECT_EQ(mesh.lines[channel].used, 3072u);
            EXPECT_EQ(mesh.fills[channel].used, 6144u);
            for (uint32_t k = 0; k < 256; ++k) {
                SCOPED_TRACE(::testing::Message() << "channel " << channel << ", bin " << k);
                const histogram_vertex_t& line = Line(channel, k);
                const histogram_vertex_t& top = Fill(channel, 2 * k);
                const histogram_vertex_t& bottom = Fill(channel, 2 * k + 1);
                ASSERT_TRUE(std::isfinite(line.y));
                ASSERT_NEAR(line.y, c.height(channel, k), 1e-4);
                // x is the bin index shifted by the same 0.625 as the baseline, so bin 0 sits at
                // 0.625 and bin 255 at 255.625.
                ASSERT_EQ(line.x, float(k) + 0.625f);
                ASSERT_EQ(top.x, line.x);
                ASSERT_EQ(top.y, line.y);
                ASSERT_EQ(bottom.x, line.x);
                ASSERT_EQ(bottom.y, 0.625f);
                // Lines and fills take their colours from separate per-channel tables, and the
                // baseline vertex is fully opaque.
                ASSERT_EQ(line.r, HISTOGRAM_LineColours[channel][0]);
                ASSERT_EQ(line.g, HISTOGRAM_LineColours[channel][1]);
                ASSERT_EQ(line.b, HISTOGRAM_LineColours[channel][2]);
                ASSERT_EQ(top.r, HISTOGRAM_FillColours[channel][0]);
                ASSERT_EQ(bottom.b, HISTOGRAM_FillColours[channel][2]);
                ASSERT_EQ(bottom.a, 255);
            }
        }
    }
}

TEST_F(HistogramMeshTest, RewritesVerticesOnlyWhenTheHistogramChanged) {
    set_bin(histogram, HISTOGRAM_Red, 3, 10);
    histogram_mesh_compute(mesh, histogram);
    // The line buffer's stamp version rises each time its vertices are rewritten, which is how the
    // test sees whether a compute wrote anything.
    int32_t written = mesh.lines[HISTOGRAM_Red].stamp.version;

    // The same id and version: nothing is rewritten, even though the bins differ now.
    histogram.red.bins[3] = 0;
    // The cleared bin still reads full height afterwards, showing that the compute left the
    // vertices untouched when the id and version matched.
    histogram_mesh_compute(mesh, histogram);
    EXPECT_EQ(mesh.lines[HISTOGRAM_Red].stamp.version, written);
    EXPECT_EQ(Line(HISTOGRAM_Red, 3).y, 100.625f);

    // A new version is rewritten and marked for upload.
    ++histogram.version;
    histogram_mesh_compute(mesh, histogram);
    EXPECT_GT(mesh.lines[HISTOGRAM_Red].stamp.version, written);
    EXPECT_EQ(Line(HISTOGRAM_Red, 3).y, 0.625f);

    // Another histogram that happens to have the same version is another source.
    histogram_t other;
    histogram_clear(other);
    // A matching version alone would skip this compute; because the mesh also compares the id, the
    // other histogram's bin 9 is written at full height.
    other.version = histogram.version;
    set_bin(other, HISTOGRAM_Blue, 9, 4);
    histogram_mesh_compute(mesh, other);
    EXPECT_EQ(mesh.source.id, other.id);
    EXPECT_EQ(Line(HISTOGRAM_Blue, 9).y, 100.625f);
}

TEST(HistogramMesh, ReleaseIsSafeTwiceAndAMeshCanBeInitialisedAgain) {
    histogram_mesh_t mesh;
    ASSERT_TRUE(histogram_mesh_initialise(mesh));
    histogram_mesh_release(mesh);
    // Releasing an already released mesh must not fail, and it leaves the buffers null.
    histogram_mesh_release(mesh);
    EXPECT_EQ(mesh.lines[0].bytes, nullptr);
    // A released mesh skips its channels instead of writing through null buffers.
    histogram_t histogram;
    histogram_clear(histogram);
    histogram_mesh_compute(mesh, histogram);
    // Initialising the released mesh again resets its source version to 0.
    ASSERT_TRUE(histogram_mesh_initialise(mesh));
    EXPECT_EQ(mesh.source.version, 0);
    histogram_mesh_release(mesh);
}
