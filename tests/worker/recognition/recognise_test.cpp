/*
 * Runs recognise() on drawn order halves and checks the status, orders and error it returns. Both
 * tests wrap the shipped template in a PageRequest and then vary one thing at a time: the turn of
 * the image, keep_orientation, the cancel token or the template. The upright reading comes first
 * because the turned page's marks are compared with it.
 */
#include "worker/recognition/recognise.h"

#include <gtest/gtest.h>

#include <atomic>

#include "common/json_file.h"
#include "support/sheet_fixtures.h"
#include "support/temp_dir.h"
#include "worker/recognition/page_location.h"

namespace pixmerel::recognition {
namespace {

std::shared_ptr<const Json> shipped_template() {
  return std::make_shared<const Json>(
      read_json_object_file(testing::source_dir() / "resources/profiles/default/order_sheet_template.json"));
}

PageRequest request_for(std::shared_ptr<const Json> tmpl) {
  PageRequest r;
  r.tmpl = std::move(tmpl);
  r.columns = 6;
  return r;
}

// The page the operator turned is read as it stands; left alone it is turned upright.
TEST(Recognise, reads_a_page_upright_unless_the_operator_turned_it) {
  cv::Mat half = testing::draw_order_half({.start_frame = 41});
  testing::shade_marks(half, testing::half_table_layout(), {{0, 0, 1}, {2, 3, 2}});
  PageRequest r = request_for(shipped_template());
  const Recognition upright = recognise(half, r);
  ASSERT_EQ(upright.status, RecognitionStatus::done);
  ASSERT_EQ(upright.orders.size(), 1u);
  ASSERT_TRUE(upright.orders[0].recognized);
  EXPECT_EQ(upright.orders[0].start_frame, 41);

  const cv::Mat turned = rotate_image(half, 180);
  const Recognition found = recognise(turned, r);
  ASSERT_EQ(found.status, RecognitionStatus::done);
  ASSERT_TRUE(found.orders[0].recognized);
  EXPECT_EQ(found.orders[0].rotation, 180);
  // The loop indexes both lists with one i, so their lengths must agree before it starts. Cells
  // without copies are compared as well.
  ASSERT_EQ(found.orders[0].marks.size(), upright.orders[0].marks.size());
  for (size_t i = 0; i < found.orders[0].marks.size(); ++i)
    EXPECT_EQ(found.orders[0].marks[i]->copies, upright.orders[0].marks[i]->copies) << i;

  // Only this flag differs from the request before, so the missing turn is its doing. Done means
  // that the read ran to its end; whether the upside-down table was recognized is left open here.
  r.keep_orientation = true;
  const Recognition kept = recognise(turned, r);
  ASSERT_EQ(kept.status, RecognitionStatus::done);
  EXPECT_EQ(kept.orders[0].rotation, 0);
}

// A stopped read leaves nothing of the page, never a reading that only looks
// unread; a template the stages cannot use is a failure with the stage's words.
TEST(Recognise, a_stopped_or_failed_read_says_so) {
  const cv::Mat half = testing::draw_order_half({.start_frame = 41});
  // Set before the call, so the outcome does not hang on timing. The token gets the flag's
  // address, so the flag has to outlive the read.
  std::atomic<bool> stop{true};
  const Recognition stopped = recognise(half, request_for(shipped_template()), CancelToken(&stop));
  EXPECT_EQ(stopped.status, RecognitionStatus::cancelled);
  EXPECT_TRUE(stopped.orders.empty());

  // The shared template is const, so the key is erased from a copy.
  Json broken = *shipped_template();
  broken.erase("grid");
  const Recognition failed = recognise(half, request_for(std::make_shared<const Json>(broken)));
  ASSERT_EQ(failed.status, RecognitionStatus::failed);
  EXPECT_FALSE(failed.error.empty());
  EXPECT_TRUE(failed.orders.empty());
}

}  // namespace
}  // namespace pixmerel::recognition
