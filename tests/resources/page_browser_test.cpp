// The pages of quorin7.dll in a real browser engine (headless Chromium, where it is installed):
// each page is rendered into build/page-shots/<PAGE>.png for people to review, and its script
// is run against real events. The pages are written with the resources they reference into one
// folder and opened from there, as the library serves them side by side.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/resources/resource_library.h"
#include "tests/support/child_process.h"

namespace resource_tests {
namespace {

namespace fs = std::filesystem;

const char kChromium[] = "/usr/bin/chromium";

class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "q7-pages-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempFolder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

void WriteFile(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct BrowserRun {
  bool ok = false;
  std::string output;  // what the browser printed (the DOM for --dump-dom), or why it failed
};

// Opens `page` in headless Chromium with a fresh profile, a window of 800 x 600 and `mode`
// ("--screenshot=<png>" or "--dump-dom").
BrowserRun RunChromium(const fs::path& page, const std::string& mode) {
  TempFolder profile;
  fs::path log = profile.path() / "output.log";
  auto browser = testing_support::SpawnProgram(
      kChromium,
      {"--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
       "--disable-background-networking", "--disable-component-update", "--disable-sync",
       "--user-data-dir=" + (profile.path() / "profile").string(), "--window-size=800,600", mode,
       "file://" + page.string()},
      log.string());
  auto exit_code = browser.Wait(std::chrono::seconds(90));
  BrowserRun run{exit_code == 0, ReadFile(log)};
  if (!run.ok)
    run.output = "chromium " +
                 (exit_code ? "exited with " + std::to_string(*exit_code) : "timed out") + ":\n" +
                 run.output;
  return run;
}

class Browser : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(kChromium)) GTEST_SKIP() << "chromium is not installed";
    for (const std::string& page : kPageNames) WriteFile(site_.path() / page, NamedText(page));
    for (const char* referenced : {"BANNER.BMP", "PAGES.CSS"})
      WriteFile(site_.path() / referenced, NamedText(referenced));
  }
  TempFolder site_;
};

struct PngSize {
  std::uint32_t width = 0, height = 0;
};

PngSize ReadPngSize(const std::string& png) {
  const std::string signature = "\x89PNG\r\n\x1a\n";
  if (png.size() < 24 || png.compare(0, 8, signature) != 0 || png.compare(12, 4, "IHDR") != 0)
    return {};
  auto be32 = [&](std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i)
      value = value << 8 | static_cast<unsigned char>(png[at + i]);
    return value;
  };
  return {be32(16), be32(20)};
}

TEST_F(Browser, RendersEveryPage) {
  const fs::path shots = Q7_PAGE_SHOTS_DIR;
  fs::create_directories(shots);

  // An empty page gives the size of a picture with nothing drawn; every page must draw more.
  WriteFile(site_.path() / "blank.htm", "<!DOCTYPE html><title>blank</title>");
  fs::path blank_png = site_.path() / "blank.png";
  BrowserRun blank = RunChromium(site_.path() / "blank.htm", "--screenshot=" + blank_png.string());
  ASSERT_TRUE(blank.ok) << blank.output;
  const auto blank_size = fs::file_size(blank_png);

  for (const std::string& page : kPageNames) {
    SCOPED_TRACE(page);
    fs::path png = shots / (page.substr(0, page.find('.')) + ".png");
    fs::remove(png);
    BrowserRun run = RunChromium(site_.path() / page, "--screenshot=" + png.string());
    EXPECT_TRUE(run.ok) << run.output;
    ASSERT_TRUE(fs::exists(png));
    PngSize size = ReadPngSize(ReadFile(png));
    EXPECT_EQ(size.width, 800u);
    EXPECT_EQ(size.height, 600u);
    EXPECT_GT(fs::file_size(png), blank_size) << "the page drew nothing";
  }
}

// Appended to a page, after its own script: dispatches a context menu and key presses the way
// the browser would and writes into the title which of them the page cancelled.
const char kProbe[] = R"(<script>
(function () {
  function outcome(target, event) {
    target.dispatchEvent(event);
    return event.defaultPrevented ? "cancelled" : "allowed";
  }
  function key(extra) {
    return new KeyboardEvent("keydown", Object.assign({bubbles: true, cancelable: true, key: "a"}, extra));
  }
  var results = [
    "menu=" + outcome(document.body, new MouseEvent("contextmenu", {bubbles: true, cancelable: true})),
    "key=" + outcome(document.body, key({}))
  ];
  var box = document.getElementById("passBox");
  if (box) {
    results.push("box=" + outcome(box, key({})), "box+ctrl=" + outcome(box, key({ctrlKey: true})),
                 "box+alt=" + outcome(box, key({altKey: true})));
  }
  document.title = results.join(" ");
})();
</script>
)";

TEST_F(Browser, PageScriptsCancelTheContextMenuAndKeys) {
  const std::string cancelled_everywhere = "menu=cancelled key=cancelled";
  const std::string password_box_only =
      cancelled_everywhere + " box=allowed box+ctrl=cancelled box+alt=cancelled";
  for (const std::string& page : kPageNames) {
    SCOPED_TRACE(page);
    fs::path probe = site_.path() / ("probe-" + page);
    WriteFile(probe, NamedText(page) + kProbe);
    BrowserRun run = RunChromium(probe, "--dump-dom");
    ASSERT_TRUE(run.ok) << run.output;
    auto start = run.output.find("<title>"), end = run.output.find("</title>");
    ASSERT_TRUE(start != std::string::npos && end != std::string::npos) << run.output;
    std::string title = run.output.substr(start + 7, end - start - 7);
    bool login = page == "ADMINLOGIN.HTM" || page == "ADMININCORRECT.HTM" ||
                 page == "USERLOGIN.HTM" || page == "USERINCORRECT.HTM";
    EXPECT_EQ(title, login ? password_box_only : cancelled_everywhere);
  }
}

}  // namespace
}  // namespace resource_tests
