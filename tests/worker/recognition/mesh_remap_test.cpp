#include "worker/recognition/mesh_remap.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

namespace pixmerel::recognition {
namespace {

TEST(MeshRemap, axis_roles_merge_borders_and_expected_edges) {
  struct Case {
    int size;
    std::vector<double> expected;
    std::vector<double> positions;
    std::vector<int> roles;
  };
  const Case cases[] = {
      {100, {20, 50, 80}, {0, 20, 50, 80, 100}, {-1, 0, 1, 2, -1}},
      {100, {0, 50, 100}, {0, 50, 100}, {0, 1, 2}},       // grid edges on the border take the grid role
      {100, {50, 20}, {0, 20, 50, 100}, {-1, 1, 0, -1}},  // unsorted expected edges keep their indices
      {100, {30, 30.0005}, {0, 30, 100}, {-1, 0, -1}},    // near duplicates kept once, first index
  };
  for (const auto& c : cases) {
    const auto roles = axis_roles(c.size, c.expected);
    ASSERT_EQ(roles.size(), c.positions.size());
    for (size_t i = 0; i < roles.size(); ++i) {
      EXPECT_NEAR(roles[i].position, c.positions[i], 1e-9);
      EXPECT_EQ(roles[i].grid_index, c.roles[i]);
    }
  }
}

TEST(MeshRemap, identity_mesh_reproduces_the_image) {
  cv::Mat img(60, 80, CV_8UC1);
  cv::randu(img, 0, 255);
  const auto ax = axis_roles(80, {20, 50});
  const auto ay = axis_roles(60, {30});
  Mesh mesh(ay.size(), std::vector<cv::Point2d>(ax.size()));
  for (size_t r = 0; r < ay.size(); ++r)
    for (size_t c = 0; c < ax.size(); ++c)
      mesh[r][c] = {std::min(79.0, ax[c].position), std::min(59.0, ay[r].position)};
  // The last destination edge is the image size while its node sits on the last
  // pixel, so only the interior cells are exact.
  const cv::Mat out = mesh_remap(img, mesh, ax, ay);
  EXPECT_EQ(cv::norm(out(cv::Rect(0, 0, 50, 30)), img(cv::Rect(0, 0, 50, 30)), cv::NORM_INF), 0.0);
}

TEST(MeshRemap, shifted_node_moves_the_grid_line_to_its_destination) {
  cv::Mat img(100, 100, CV_8UC1, cv::Scalar(255));
  cv::line(img, {0, 47}, {99, 47}, cv::Scalar(0), 1);  // printed line 3 px above its place
  const auto ax = axis_roles(100, {});
  const auto ay = axis_roles(100, {50});
  Mesh mesh = {{{0, 0}, {99, 0}}, {{0, 47}, {99, 47}}, {{0, 99}, {99, 99}}};
  const cv::Mat out = mesh_remap(img, mesh, ax, ay);
  EXPECT_LT(out.at<uchar>(50, 40), 60);
  EXPECT_GT(out.at<uchar>(47, 40), 200);
}

TEST(MeshRemap, spacing_enforcement_keeps_ends_and_validation_catches_folds) {
  Mesh mesh = {{{0, 0}, {10, 0}, {11, 0}, {30, 0}}, {{0, 20}, {10, 20}, {11, 20}, {30, 20}}};
  enforce_mesh_spacing(mesh, 5.0);
  EXPECT_DOUBLE_EQ(mesh[0][0].x, 0.0);
  EXPECT_DOUBLE_EQ(mesh[0][3].x, 30.0);
  EXPECT_GE(mesh[0][2].x - mesh[0][1].x, 5.0 - 1e-9);
  EXPECT_TRUE(mesh_is_valid(mesh, 5.0, 10.0));
  Mesh folded = {{{0, 0}, {10, 0}}, {{0, 20}, {10, 20}}, {{0, 21}, {10, 21}}};
  EXPECT_FALSE(mesh_is_valid(folded, 5.0, 10.0));
}

TEST(MeshRemap, nodes_pushed_apart_pass_the_validation_at_the_spacing_they_were_given) {
  // The table's frame 10.5 px from the last pixel of a 1180-px image with a
  // spacing of 0.18 of a 60-px row: the pushed node lies 10.8 px from the edge,
  // which the subtraction gives back a rounding error short.
  const double spacing = 0.18 * 60.0;
  Mesh mesh = {{{0, 0}, {175, 0}, {1169, 0}, {1179, 0}}, {{0, 359}, {175, 359}, {1169, 359}, {1179, 359}}};
  enforce_mesh_spacing(mesh, spacing);
  EXPECT_LT(mesh[0][2].x, 1169.0);
  EXPECT_TRUE(mesh_is_valid(mesh, spacing, 48.0));
  // A node truly closer than the spacing still fails.
  Mesh close = {{{0, 0}, {175, 0}, {1168.5, 0}, {1179, 0}}, {{0, 359}, {175, 359}, {1168.5, 359}, {1179, 359}}};
  EXPECT_FALSE(mesh_is_valid(close, spacing, 48.0));
}

}  // namespace
}  // namespace pixmerel::recognition
