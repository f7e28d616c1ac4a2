#pragma once
// Scanned pages as the files office scanners and phones write: 1-bit PNG, BMP and
// CCITT Group 4 TIFF, greyscale JPEG and PNG. A page is written to a file and
// read back through the program's own loader, so the tests see what the
// sorting mode would.
#include <filesystem>
#include <opencv2/core.hpp>

namespace pixmerel::testing {

enum class PageFileFormat { png_mono, bmp_mono, tiff_g4, jpeg_grey, png_grey };

const char* page_file_format_name(PageFileFormat f);

// Black where the grey level is below `threshold`, white elsewhere (8-bit grey,
// values 0 and 255), as a scanner's black-and-white mode makes it.
cv::Mat to_bilevel(const cv::Mat& image, int threshold = 128);

// Writes `image` (grey or BGR; mono formats take it through to_bilevel first when
// it is not already bilevel). Throws std::runtime_error when writing fails.
void write_page_file(const cv::Mat& image, const std::filesystem::path& path, PageFileFormat format);

// The image written to a temporary file in `format` and loaded back with
// recognition::load_image (BGR); empty when loading fails.
cv::Mat through_page_file(const cv::Mat& image, PageFileFormat format);

}  // namespace pixmerel::testing
