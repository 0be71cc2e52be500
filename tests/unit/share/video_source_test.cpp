// The native video source on GStreamer: placeholders of the declared size until the first
// captured frame, then the captured frames at their own size.

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <cstring>

#include "screen/gst/gst_support.hpp"
#include "screen/gst/video_source.hpp"

namespace screen::gst {
namespace {

struct Pulled {
  int width = 0;
  int height = 0;
  std::uint8_t first_luma = 0;
};

// The next frame that reached the sink within `timeout_ms`, or none.
std::optional<Pulled> pull(GstElement* sink, int timeout_ms) {
  GstSample* sample =
      gst_app_sink_try_pull_sample(GST_APP_SINK(sink), GstClockTime(timeout_ms) * GST_MSECOND);
  if (!sample) return std::nullopt;
  Pulled p;
  GstStructure* s = gst_caps_get_structure(gst_sample_get_caps(sample), 0);
  gst_structure_get_int(s, "width", &p.width);
  gst_structure_get_int(s, "height", &p.height);
  GstMapInfo map;
  GstBuffer* buffer = gst_sample_get_buffer(sample);
  if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
    p.first_luma = map.data[0];
    gst_buffer_unmap(buffer, &map);
  }
  gst_sample_unref(sample);
  return p;
}

VideoFrame grey_frame(std::uint32_t w, std::uint32_t h, std::int64_t ts) {
  VideoFrame f;
  f.buffer = I420Buffer::create(w, h, static_cast<int>(w), static_cast<int>(w / 2),
                                static_cast<int>(w / 2));
  std::memset(f.buffer.data.data(), 200, f.buffer.data.size());
  f.timestamp_us = ts;
  return f;
}

TEST(GstVideoSource, PlaceholdersOfTheDeclaredSizeUntilTheFirstFrame) {
  ensure_gst();
  GError* error = nullptr;
  GstElement* pipeline = gst_parse_launch(
      "appsrc name=src is-live=true format=time ! appsink name=sink sync=false", &error);
  ASSERT_EQ(error, nullptr);
  GstElement* src = gst_bin_get_by_name(GST_BIN(pipeline), "src");
  GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
  gst_element_set_state(pipeline, GST_STATE_PLAYING);

  GstVideoSource source(1280, 720);
  EXPECT_TRUE(GstVideoSource::is_screen_content());
  source.push_frame(grey_frame(640, 360, 0));  // before attach: dropped
  source.attach(src, 30);
  for (int i = 0; i < 3; ++i) {  // the first at once, then one every 100 ms
    auto p = pull(sink, 1000);
    ASSERT_TRUE(p) << i;
    EXPECT_EQ(p->width, 1280);
    EXPECT_EQ(p->height, 720);
    EXPECT_EQ(p->first_luma, 16);  // black
  }
  source.push_frame(grey_frame(640, 360, 5000));
  std::optional<Pulled> real;
  for (int i = 0; i < 3 && (!real || real->first_luma != 200); ++i) real = pull(sink, 1000);
  ASSERT_TRUE(real);
  EXPECT_EQ(real->width, 640);
  EXPECT_EQ(real->height, 360);
  EXPECT_EQ(real->first_luma, 200);
  // No placeholder follows the first captured frame.
  EXPECT_FALSE(pull(sink, 350));
  source.detach();

  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(src);
  gst_object_unref(sink);
  gst_object_unref(pipeline);
}

TEST(GstVideoSource, DeclaredHeightZeroAnnouncesSixteenByNine) {
  GstVideoSource source(1280, 0);
  EXPECT_EQ(source.width(), 1280u);
  EXPECT_EQ(source.height(), 720u);
}

}  // namespace
}  // namespace screen::gst
