/*
 * Checks the order code from packing to reading: a packed binary record must match fixed bytes,
 * survive base85 in both directions, and come back with the same fields after being drawn as a QR
 * image. The payload tests work on strings alone and also feed hand-built records and the
 * hand-written "VX|key=value" text to the decoder. The image tests then run generated codes
 * through the readers, from a clean picture to a drawn sheet and a simulated poor scan. Text found
 * by a reader becomes fields only through a decode step, so a readable code and a valid payload
 * are asserted separately.
 */
#include "worker/recognition/order_qr.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "support/sheet_fixtures.h"

namespace pixmerel::recognition {
namespace {

// The loop variable is unsigned so that bytes from 0x80 up index the digit table correctly; with a
// signed char, 0xB6 would shift to a negative index.
std::string hex(std::string_view bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    if (!out.empty()) out.push_back(' ');
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

TEST(OrderQrPayload, version_one_record_matches_golden_bytes) {
  // The golden bytes split as "VX" (56 58), version 01, template length 01, start frame 00 01,
  // frames per sheet 00 06, template "A" (41) and a four-byte CRC. Numbers are stored high byte
  // first. Changing this layout would stop codes already printed from decoding.
  const std::string record = pack_payload_record(1, 6, "A", nullptr);
  EXPECT_EQ(hex(record), "56 58 01 01 00 01 00 06 41 1F 7A B6 8A");
  const std::string text = build_order_qr_payload(1, 6, "A", 1);
  EXPECT_EQ(text, base85_encode(record));
  EXPECT_EQ(build_order_qr_payload(1, 6, "A", 3), text);  // any version prints the v1 layout
  const auto p = decode_payload(text);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->version, 1);
  EXPECT_EQ(p->tpl, "A");
  EXPECT_EQ(p->start_frame, 1);
  EXPECT_EQ(p->frames_per_sheet, 6);
  EXPECT_FALSE(p->frame_numbers.has_value());
}

TEST(OrderQrPayload, version_two_record_carries_frame_list) {
  const std::vector<long long> frames = {7, 8, 9};
  const std::string record = pack_payload_record(7, 6, "A", &frames);
  // Dropping 2 bytes of "VX" in front and 4 of CRC behind leaves the body, hence size - 6. Version
  // 2 puts a count byte (03) and one 16-bit number per frame between the frames-per-sheet field
  // and the template name.
  EXPECT_EQ(hex(record.substr(2, record.size() - 6)), "02 01 00 07 00 06 03 00 07 00 08 00 09 41");
  EXPECT_EQ(hex(record.substr(record.size() - 4)), "31 45 DD 1D");
  const auto p = decode_payload(encode_payload(7, 6, "A", frames));
  ASSERT_TRUE(p);
  EXPECT_EQ(p->version, 2);
  EXPECT_EQ(p->frame_numbers, (std::vector<int>{7, 8, 9}));
}

TEST(OrderQrPayload, encoding_clamps_and_cuts) {
  // An empty list is written as a version 1 record, the same as having no list.
  EXPECT_EQ(decode_payload(encode_payload(1, 6, "A", std::vector<long long>{}))->version, 1);
  std::vector<long long> forty(40);
  for (int i = 0; i < 40; ++i) forty[static_cast<std::size_t>(i)] = i + 1;
  EXPECT_EQ(decode_payload(encode_payload(1, 6, "A", forty))->frame_numbers->size(), 32u);
  // The start frame has only 16 bits, so 70000 saturates at 65535 instead of wrapping to 4464,
  // which would look like a plausible frame.
  EXPECT_EQ(decode_payload(encode_payload(70000))->start_frame, 65535);
  EXPECT_EQ(decode_payload(encode_payload(-3))->start_frame, 0);
  EXPECT_EQ(decode_payload(encode_payload(1, 6, std::string(40, 'a')))->tpl, std::string(32, 'a'));
  // 31 ASCII bytes then a two-byte letter: byte 32 is the letter's first half.
  const auto cut = decode_payload(encode_payload(1, 6, std::string(31, 'a') + "ж"));
  // The cut counts bytes, not letters, so it can split a character. The decoder turns the orphaned
  // half into U+FFFD, which makes the decoded name 34 bytes long although 32 were stored.
  EXPECT_EQ(cut->tpl, std::string(31, 'a') + "\xEF\xBF\xBD");
}

TEST(OrderQrPayload, corrupted_or_malformed_binary_yields_nothing) {
  std::string record = pack_payload_record(1, 6, "A", nullptr);
  // Flips one bit in each body byte, indices 2 to 8 of this 13-byte record, leaving "VX" and the
  // stored CRC intact so that the checksum has to catch the change.
  for (std::size_t i = 2; i + 4 < record.size(); ++i) {
    std::string bad = record;
    bad[i] = static_cast<char>(bad[i] ^ 0x10);
    EXPECT_FALSE(decode_payload(base85_encode(bad))) << "byte " << i;
  }
  // A version-0 record and a version-2 record without frames, both with a valid CRC.
  auto record_of = [](std::string body) {
    // The CRC covers the body without the "VX" prefix and is appended high byte first. A valid
    // checksum lets the malformed bodies below reach the field checks rather than fail earlier.
    const std::uint32_t crc = static_cast<std::uint32_t>(
        ::crc32(0L, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size())));
    std::string rec = "VX" + body;
    for (int shift = 24; shift >= 0; shift -= 8) rec.push_back(static_cast<char>((crc >> shift) & 0xFF));
    return base85_encode(rec);
  };
  // The explicit length is needed because the body contains zero bytes, at which a plain C string
  // would end.
  EXPECT_FALSE(decode_payload(record_of(std::string("\x00\x00\x00\x01\x00\x06", 6))));
  const auto empty_list = decode_payload(record_of(std::string("\x02\x00\x00\x05\x00\x06\x00", 7)));
  ASSERT_TRUE(empty_list);
  // A stored count of zero decodes to a present but empty list, distinct from the missing list of
  // a version 1 record.
  EXPECT_EQ(empty_list->frame_numbers, std::vector<int>{});
  // frame_count larger than the record, and tpl_len past the end.
  EXPECT_FALSE(decode_payload(record_of(std::string("\x02\x00\x00\x05\x00\x06\x09", 7))));
  EXPECT_FALSE(decode_payload(record_of(std::string("\x01\x05\x00\x05\x00\x06A", 7))));
  EXPECT_FALSE(decode_payload("~~~~~"));              // group above 2^32 - 1
  EXPECT_FALSE(decode_payload("\xD0\x96VX"));         // not ASCII, not text form
  EXPECT_FALSE(decode_payload(base85_encode("VX")));  // too short
}

TEST(OrderQrPayload, text_form_cases) {
  struct Case {
    const char* text;
    bool ok;
    int start;
    int fps;
    std::optional<std::vector<int>> frames;
  };
  // The rows pin the precedence rules: keys ignore case, the last "sf" wins, and a missing "sf"
  // rejects the text. A "c" key shadows "fps" even when unreadable, so "c=abc|fps=8" gives the
  // default 6; likewise an empty "frames" shadows "f". List items that are not plain digits, such
  // as "x" and "+2", are dropped. Unlike the binary form, a negative start is kept.
  const Case cases[] = {
      {"vx|SF=12|c=abc|fps=8", true, 12, 6, std::nullopt},
      {"VX|sf=5|f=5;6;x;7", true, 5, 6, std::vector<int>{5, 6, 7}},
      {"VX|sf=5|frames=|f=5,6", true, 5, 6, std::nullopt},
      {"VX|v=2|c=6", false, 0, 0, std::nullopt},
      {"  VX|sf=-4|fps=9|f= 1 , +2, 3 ", true, -4, 9, std::vector<int>{1, 3}},
      {"VX|sf=3|sf=4|c=10", true, 4, 10, std::nullopt},
      {"XX|sf=3", false, 0, 0, std::nullopt},
      {"", false, 0, 0, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto p = decode_payload(c.text);
    ASSERT_EQ(p.has_value(), c.ok) << c.text;
    if (!c.ok) continue;
    EXPECT_EQ(p->start_frame, c.start) << c.text;
    EXPECT_EQ(p->frames_per_sheet, c.fps) << c.text;
    EXPECT_EQ(p->frame_numbers, c.frames) << c.text;
    EXPECT_EQ(p->tpl, "default") << c.text;
    EXPECT_EQ(p->version, 1) << c.text;
  }
}

TEST(OrderQrPayload, base85_round_trips_every_tail_length) {
  std::string bytes;
  // Lengths 0 to 11 cover each remainder of the four-byte groups three times, with up to two full
  // groups before the tail.
  for (int len = 0; len < 12; ++len) {
    EXPECT_EQ(base85_decode(base85_encode(bytes)), bytes) << len;
    bytes.push_back(static_cast<char>(0xF0 + len));
  }
}

TEST(OrderQrImage, generated_code_reads_back) {
  const std::string payload = build_order_qr_payload(123, 8, "A");
  const cv::Mat rgb = generate_qr_image(payload);
  EXPECT_EQ(rgb.type(), CV_8UC3);
  // A white corner pixel shows the quiet margin is there; without it the dark finder square would
  // start at the very corner.
  EXPECT_EQ(rgb.at<cv::Vec3b>(0, 0), cv::Vec3b(255, 255, 255));
  cv::Mat bgr;
  cv::cvtColor(rgb, bgr, cv::COLOR_RGB2BGR);
  EXPECT_EQ(read_qr_from_image(bgr), payload);
  cv::Mat grey;
  cv::cvtColor(rgb, grey, cv::COLOR_RGB2GRAY);
  EXPECT_EQ(read_qr_from_image(grey), payload);
}

TEST(OrderQrImage, nothing_found_reads_as_nothing) {
  EXPECT_FALSE(read_qr_from_image(cv::Mat()));
  EXPECT_FALSE(read_qr_from_image(cv::Mat(200, 200, CV_8UC3, cv::Scalar(255, 255, 255))));
  EXPECT_FALSE(read_qr_from_image(cv::Mat(3, 1, CV_8UC1, cv::Scalar(0))));
}

TEST(OrderQrImage, code_printed_on_sheet_decodes_to_built_payload) {
  testing::SheetFixtureOptions options;
  options.frames = 8;
  const cv::Mat page =
      testing::draw_sheet_page({{.start_frame = 41}, {.start_frame = 49, .order_code = "002"}}, options);
  // The QR boxes sit in the top band of each half.
  for (int half = 0; half < 2; ++half) {
    const cv::Mat band = page(cv::Rect(half * 1240, 0, 1240, 300));
    const auto text = read_qr_from_image(band);
    ASSERT_TRUE(text) << half;
    const auto payload = decode_payload(*text);
    ASSERT_TRUE(payload);
    EXPECT_EQ(payload->start_frame, half == 0 ? 41 : 49);
    EXPECT_EQ(payload->frames_per_sheet, 8);
    EXPECT_EQ(payload->tpl, "A");
  }
}

TEST(OrderQrImage, small_blurred_code_reads_the_hard_way_through_the_check) {
  // A 150-dpi flatbed scan of a printed code: about 3 px per module, slightly
  // turned, blurred, noisy and JPEG-compressed, on a page with a dark bed round it.
  const std::string payload = build_order_qr_payload(2853, 9, "A");
  cv::Mat qr;
  cv::cvtColor(generate_qr_image(payload, 3, 4), qr, cv::COLOR_RGB2GRAY);
  cv::Mat page(700, 600, CV_8UC1, cv::Scalar(40));
  page(cv::Rect(20, 0, 560, 700)).setTo(cv::Scalar(235));
  qr.copyTo(page(cv::Rect(300, 80, qr.cols, qr.rows)));
  cv::warpAffine(page, page, cv::getRotationMatrix2D(cv::Point2f(300, 350), 2.5, 1.0), page.size(), cv::INTER_LINEAR,
                 cv::BORDER_REPLICATE);
  // Blur comes before noise, since blurring afterwards would smooth the grain away.
  cv::GaussianBlur(page, page, cv::Size(0, 0), 0.9);
  cv::Mat noise(page.size(), CV_8UC1);
  // A fixed seed repeats the same noise on each run, which matters because the test relies on the
  // ordinary reader failing on this very image.
  cv::RNG rng(5);
  rng.fill(noise, cv::RNG::NORMAL, 0, 4);
  page += noise;
  std::vector<uchar> jpeg;
  cv::imencode(".jpg", page, jpeg, {cv::IMWRITE_JPEG_QUALITY, 50});
  page = cv::imdecode(jpeg, cv::IMREAD_GRAYSCALE);

  // Accepts only text that decodes as a checksummed record, so a misread of the degraded code is
  // turned down instead of being returned as an order.
  const auto binary_record = [](const std::string& text) { return decode_binary_payload(text).has_value(); };
  EXPECT_FALSE(read_qr_from_image(page));  // zbar and OpenCV as they are miss it
  EXPECT_EQ(read_small_qr_from_image(page, binary_record), payload);
  // A text the check turns down is not returned.
  EXPECT_FALSE(read_small_qr_from_image(page, [](const std::string&) { return false; }));
  EXPECT_FALSE(read_small_qr_from_image(cv::Mat(), binary_record));
  EXPECT_FALSE(read_small_qr_from_image(cv::Mat(300, 300, CV_8UC1, cv::Scalar(255)), binary_record));
  // The hand-writable form has no checksum; the binary-only decoder refuses it.
  EXPECT_FALSE(decode_binary_payload("VX|sf=12"));
  EXPECT_EQ(decode_binary_payload(payload)->start_frame, 2853);
}

}  // namespace
}  // namespace pixmerel::recognition
