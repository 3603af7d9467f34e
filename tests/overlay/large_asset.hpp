// One large embedded file for tests of answers that take long to write, added as an asset table
// of its own at run time (compressed with the build's brotli tool) rather than kept in the tree.
#pragma once
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "lib/assets.hpp"
#include "overlay/overlay_fixture.hpp"

namespace hx::test {

class LargeAsset {
 public:
  // `bytes` bytes of "0123456789abcdef" over and over.
  LargeAsset(std::string path, std::size_t bytes) : LargeAsset(std::move(path), repeated(bytes)) {}
  // Exactly `text`.
  LargeAsset(std::string path, const std::string& text) : path_(std::move(path)), size_(text.size()) {
    const auto file = std::filesystem::temp_directory_path() / ("hx-large-" + std::to_string(::getpid()) + ".txt");
    write_text(file, text);
    FILE* p = ::popen(("brotli -q 1 -c '" + file.string() + "'").c_str(), "r");
    if (!p) throw std::runtime_error("brotli did not start");
    char buf[65536];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) compressed_.append(buf, n);
    const int status = ::pclose(p);
    std::filesystem::remove(file);
    if (status != 0 || compressed_.empty()) throw std::runtime_error("brotli failed");
    const auto* b = reinterpret_cast<const unsigned char*>(compressed_.data());
    asset_ = hx::Asset{path_.c_str(), b, b + compressed_.size()};
    table_ = hx::AssetTable{&asset_, 1};
    hx::add_asset_table(&table_);
  }
  std::size_t size() const { return size_; }

 private:
  static std::string repeated(std::size_t bytes) {
    std::string text;
    text.reserve(bytes);
    while (text.size() < bytes) text += "0123456789abcdef";
    text.resize(bytes);
    return text;
  }
  std::string path_;
  std::size_t size_;
  std::string compressed_;
  hx::Asset asset_{};
  hx::AssetTable table_{};
};

}  // namespace hx::test
