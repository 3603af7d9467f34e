/*
 * Compares the asset table built into the program with the web build's output on disk, then checks
 * lookup, decompression and content types. The first test walks the output folder and needs it to
 * be the same build the table was made from. The strict order test backs up the lookups, which
 * depend on sorted paths. One test registers an extra table that nothing here removes again, so
 * its entries stay findable for tests that run later in the same process.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "lib/assets.hpp"

namespace fs = std::filesystem;

namespace {

// Binary mode keeps the bytes unchanged. A file that can't be opened reads as an empty string,
// which then shows up as a mismatch with any asset that has content.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The build's Vite output, the folder the web UI's table was made from.
const fs::path kDist = fs::path(HX_BINARY_DIR) / "web-dist";

TEST(Assets, EveryBuiltFileRoundTripsByteForByte) {
  ASSERT_TRUE(fs::is_directory(kDist)) << kDist;
  // Counting the files catches the opposite fault to the lookups below: a table entry for which no
  // file exists any more.
  std::size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(kDist)) {
    if (!entry.is_regular_file()) continue;
    ++files;
    // A file "brand/mark.svg" below the folder becomes "/brand/mark.svg", the form the table uses;
    // generic_string() gives forward slashes.
    std::string path = "/" + entry.path().lexically_relative(kDist).generic_string();
    const hx::Asset* asset = hx::find_asset(path);
    ASSERT_NE(asset, nullptr) << path;
    EXPECT_EQ(asset->path, path);
    std::optional<std::string> bytes = hx::decompress(*asset);
    ASSERT_TRUE(bytes.has_value()) << path;
    // Compared inside EXPECT_TRUE so that a failure prints the path and not the contents of two
    // whole files.
    EXPECT_TRUE(*bytes == read_file(entry.path())) << path;
    EXPECT_EQ(hx::asset_bytes(path), bytes) << path;
  }
  EXPECT_EQ(hx::web_assets().count, files);
  EXPECT_NE(hx::find_asset("/index.html"), nullptr);
}

TEST(Assets, TheTableIsSortedForBinarySearch) {
  const hx::AssetTable& t = hx::web_assets();
  // Strictly less, so a path that appears twice fails as well. The loop starts at 1 because each
  // item is compared with the one before it.
  for (std::size_t i = 1; i < t.count; ++i)
    EXPECT_LT(std::string_view(t.items[i - 1].path), std::string_view(t.items[i].path));
}

TEST(Assets, LookupsMatchTheExactPathOnly) {
  for (const char* path : {"", "/", "index.html", "/INDEX.HTML", "/index.html/", "/index.htm",
                           "/index.html ", "/./index.html", "//index.html", "/../index.html",
                           "/_next", "/_next/", "/no-such-file.js"}) {
    // The quotes make the empty path and the one with a trailing space visible in a failure
    // message.
    EXPECT_EQ(hx::find_asset(path), nullptr) << '"' << path << '"';
    EXPECT_EQ(hx::asset_bytes(path), std::nullopt) << '"' << path << '"';
  }
}

TEST(Assets, DamagedBytesDecompressToNothing) {
  const hx::Asset* real = hx::find_asset("/index.html");
  ASSERT_NE(real, nullptr);
  // The truncated case below cuts off three bytes; more than four guarantees that it still has
  // some data and differs from the empty case.
  ASSERT_GT(real->end - real->begin, 4);
  static const unsigned char garbage[] = {0xff, 0xff, 0xff, 0xff, 0x00, 0x12};
  // A complete stream with eight more bytes behind it must be refused too. The string has to stay
  // alive and unchanged while the cases point into its buffer.
  std::string extra(real->begin, real->end);
  extra += "trailing";
  const auto* x = reinterpret_cast<const unsigned char*>(extra.data());
  const hx::Asset cases[] = {
      {"/empty", real->begin, real->begin},
      {"/truncated", real->begin, real->end - 3},
      {"/garbage", garbage, garbage + sizeof garbage},
      {"/trailing-bytes", x, x + extra.size()},
  };
  for (const hx::Asset& a : cases) EXPECT_EQ(hx::decompress(a), std::nullopt) << a.path;
}

TEST(Assets, AddedTablesAreSearchedAfterTheWebTable) {
  const hx::Asset* index = hx::find_asset("/index.html");
  const hx::Asset* mark = hx::find_asset("/brand/mark.svg");
  ASSERT_NE(index, nullptr);
  ASSERT_NE(mark, nullptr);
  // Sorted like a generated table; "/index.html" is also in the web table and must come from it.
  static const hx::Asset items[] = {
      {"/index.html", mark->begin, mark->end},
      {"/zz-test-only/page.html", index->begin, index->end},
  };
  // Static because the table is kept by address, as the pointer to items[1] coming back below
  // shows; locals would dangle once this test returned.
  static const hx::AssetTable extra{items, 2};
  hx::add_asset_table(&extra);
  hx::add_asset_table(&extra);  // a second time changes nothing
  hx::add_asset_table(nullptr);
  // The added "/index.html" holds the mark's bytes, so getting the web table's own pointer back
  // proves which table won.
  EXPECT_EQ(hx::find_asset("/index.html"), index);
  EXPECT_EQ(hx::find_asset("/zz-test-only/page.html"), &items[1]);
  EXPECT_EQ(hx::asset_bytes("/zz-test-only/page.html"), hx::asset_bytes("/index.html"));
  EXPECT_EQ(hx::find_asset("/zz-test-only/"), nullptr);
}

// Only what follows the last dot of the last path segment counts, in either case.
// "/_next/index.js.map" goes by "map", "/archive.tar.gz" by the unlisted "gz", and
// "/dir.html/file" has no extension at all. Whatever isn't listed falls back to
// application/octet-stream.
TEST(Assets, ContentTypesGoByTheLastExtension) {
  const std::pair<const char*, const char*> cases[] = {
      {"/index.html", "text/html; charset=utf-8"},
      {"/_next/index-0kpT2O6G.js", "text/javascript; charset=utf-8"},
      {"/a/worker.mjs", "text/javascript; charset=utf-8"},
      {"/_next/index.css", "text/css; charset=utf-8"},
      {"/data.json", "application/json"},
      {"/_next/index.js.map", "application/json"},
      {"/brand/mark.svg", "image/svg+xml"},
      {"/a.png", "image/png"},
      {"/a.PNG", "image/png"},
      {"/a.jpg", "image/jpeg"},
      {"/a.jpeg", "image/jpeg"},
      {"/a.gif", "image/gif"},
      {"/a.webp", "image/webp"},
      {"/favicon.ico", "image/x-icon"},
      {"/f.woff2", "font/woff2"},
      {"/f.woff", "font/woff"},
      {"/f.ttf", "font/ttf"},
      {"/s.mp3", "audio/mpeg"},
      {"/s.wav", "audio/wav"},
      {"/s.ogg", "audio/ogg"},
      {"/robots.txt", "text/plain; charset=utf-8"},
      {"/archive.tar.gz", "application/octet-stream"},
      {"/noext", "application/octet-stream"},
      {"/dir.html/file", "application/octet-stream"},
      {"/trailing.", "application/octet-stream"},
      {"", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(hx::content_type_for(path), type) << path;
}

}  // namespace
