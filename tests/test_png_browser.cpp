// index.html in a real browser: headless Chromium, driven over its DevTools
// protocol on a pipe (--remote-debugging-pipe: NUL-ended JSON messages on
// descriptors 3 and 4, no network, no other dependency).  The test checks
// that every picture loads with its texture's size, that every name shows
// as it is, that the groups hold the right textures, and that typing into
// the search field (real key events, as a keyboard sends them) filters the
// pictures.  Skipped when no Chromium is on PATH.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>

#include "gallery/text_forms.hpp"
#include "sample.hpp"
#include "support.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::optional<fs::path> find_chromium() {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return std::nullopt;
  std::istringstream folders(path);
  for (std::string folder; std::getline(folders, folder, ':');)
    for (const char* name : {"chromium", "chromium-browser", "google-chrome"}) {
      const fs::path candidate = fs::path(folder.empty() ? "." : folder) / name;
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
  return std::nullopt;
}

// One browser, started with its DevTools protocol on two pipes, and ended
// (by its process id) when the object goes.
class browser {
 public:
  browser(const fs::path& program, const fs::path& profile) {
    int to_browser[2], from_browser[2];
    if (::pipe2(to_browser, O_CLOEXEC) != 0 || ::pipe2(from_browser, O_CLOEXEC) != 0) return;
    std::vector<std::string> args = {program.string(), "--headless", "--disable-gpu", "--disable-quic",
                                     "--no-first-run", "--disable-background-networking",
                                     "--disable-component-update", "--disable-sync",
                                     "--user-data-dir=" + profile.string(), "--remote-debugging-pipe",
                                     "--window-size=1200,900"};
    // Chromium refuses to start as root with its sandbox on.
    if (::geteuid() == 0) args.push_back("--no-sandbox");
    args.push_back("about:blank");
    pid_ = ::fork();
    if (pid_ == 0) {
      // Out of the way first: either end may already be descriptor 3 or 4.
      const int reading = ::fcntl(to_browser[0], F_DUPFD, 10);
      const int writing = ::fcntl(from_browser[1], F_DUPFD, 10);
      ::dup2(reading, 3);
      ::dup2(writing, 4);
      const int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 1);
      ::dup2(null, 2);
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(to_browser[0]);
    ::close(from_browser[1]);
    out_ = to_browser[1];
    in_ = from_browser[0];
  }
  ~browser() {
    if (out_ >= 0) ::close(out_);
    if (in_ >= 0) ::close(in_);
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  browser(const browser&) = delete;
  browser& operator=(const browser&) = delete;

  bool started() const { return pid_ > 0; }

  // Sends a command and waits for its answer; events that come meanwhile
  // are kept.  Throws std::runtime_error on an error answer or a timeout.
  json call(const std::string& method, const json& params = json::object(), const std::string& session = "") {
    const int id = ++last_id_;
    json message = {{"id", id}, {"method", method}, {"params", params}};
    if (!session.empty()) message["sessionId"] = session;
    const std::string text = message.dump() + '\0';
    if (::write(out_, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
      throw std::runtime_error("could not write to the browser");
    for (;;) {
      const json m = next();
      if (m.contains("id") && m["id"] == id) {
        if (m.contains("error")) throw std::runtime_error(method + ": " + m["error"].dump());
        return m["result"];
      }
      events_.push_back(m);
    }
  }

  void wait_for_event(const std::string& method) {
    for (;;) {
      for (auto it = events_.begin(); it != events_.end(); ++it)
        if ((*it)["method"] == method) {
          events_.erase(it);
          return;
        }
      events_.push_back(next());
    }
  }

 private:
  json next() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
      const auto end = buffer_.find('\0');
      if (end != std::string::npos) {
        const json m = json::parse(buffer_.substr(0, end));
        buffer_.erase(0, end + 1);
        return m;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) throw std::runtime_error("the browser did not answer within 60 s");
      pollfd p{in_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char chunk[65536];
      const ssize_t got = ::read(in_, chunk, sizeof chunk);
      if (got <= 0) throw std::runtime_error("the browser closed its pipe");
      buffer_.append(chunk, static_cast<std::size_t>(got));
    }
  }

  pid_t pid_ = -1;
  int out_ = -1, in_ = -1;
  int last_id_ = 0;
  std::string buffer_;
  std::vector<json> events_;
};

// A page of the browser, with what the test does to it.
struct page {
  browser& b;
  std::string session;

  json evaluate(const std::string& expression) {
    const json r = b.call("Runtime.evaluate", {{"expression", expression}, {"returnByValue", true}}, session);
    if (r.contains("exceptionDetails")) throw std::runtime_error("script failed: " + r["exceptionDetails"].dump());
    return r["result"]["value"];
  }
  void key(const std::string& key, const std::string& text, int code) {
    json down = {{"type", "keyDown"}, {"key", key}, {"windowsVirtualKeyCode", code}};
    if (!text.empty()) down["text"] = text;
    b.call("Input.dispatchKeyEvent", down, session);
    b.call("Input.dispatchKeyEvent", {{"type", "keyUp"}, {"key", key}, {"windowsVirtualKeyCode", code}}, session);
  }
  void type(const std::string& text) {
    for (const char c : text) {
      const char upper = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
      key(std::string(1, c), std::string(1, c), static_cast<unsigned char>(upper));
    }
  }
  void click(const std::string& selector) {
    const json box = evaluate("(function () { var r = document.querySelector('" + selector +
                              "').getBoundingClientRect(); return [r.x + r.width / 2, r.y + r.height / 2]; })()");
    for (const char* type : {"mousePressed", "mouseReleased"})
      b.call("Input.dispatchMouseEvent",
             {{"type", type}, {"x", box[0]}, {"y", box[1]}, {"button", "left"}, {"clickCount", 1}}, session);
  }
  // Goes to `url` (or reloads, for an empty one) and waits until the new
  // document and its pictures are there.
  void open(const std::string& url) {
    evaluate("window.leaving = true");
    if (url.empty())
      b.call("Page.reload", json::object(), session);
    else
      b.call("Page.navigate", {{"url", url}}, session);
    for (int k = 0; k < 300; ++k) {
      try {
        if (evaluate("window.leaving === undefined && document.readyState === 'complete'") == true) return;
      } catch (const std::runtime_error&) {
        // asked between two documents
      }
      ::usleep(100 * 1000);
    }
    throw std::runtime_error("the page did not load: " + url);
  }
  std::set<std::string> shown_names() {
    const json names = evaluate(
        "Array.from(document.querySelectorAll('figure')).filter(function (f) { return f.getClientRects().length > 0; })"
        ".map(function (f) { return f.getAttribute('data-name'); })");
    return names.get<std::set<std::string>>();
  }
};

// A blank page of the browser, attached, its page events on.
page new_page(browser& chrome) {
  const json target = chrome.call("Target.createTarget", {{"url", "about:blank"}});
  const json attached = chrome.call("Target.attachToTarget", {{"targetId", target["targetId"]}, {"flatten", true}});
  page p{chrome, attached["sessionId"]};
  chrome.call("Page.enable", json::object(), p.session);
  return p;
}

TEST(PngBrowser, EveryPictureLoadsAndTheSearchFieldFilters) {
  const auto chromium = find_chromium();
  if (!chromium) GTEST_SKIP() << "no Chromium on PATH (Debian: apt-get install chromium); the page is not tried";
  support::scratch_folder here;
  for (const auto& [name, data] : build::sample_files()) support::write_file(name, data);
  // Names that must be escaped in the page, in URLs and in file names.
  const std::vector<std::string> tricky = {"{grate", "a<b>&'\"", "caf\xE9", "100%", "#hash"};
  std::vector<build::wad_lump> lumps;
  unsigned seed = 20;
  for (const auto& n : tricky) lumps.push_back(build::texture_lump(n, 16, 8, seed++));
  support::write_file("tricky.wad", build::wad2(lumps));
  const auto r = support::run({"-png", "out", "sample.pak", "tricky.wad"});
  ASSERT_EQ(r.status, 0) << r.out;

  const json catalogue = json::parse(support::read_text("out/catalogue.json"));
  std::map<std::string, std::pair<int, int>> size_of;
  for (const auto& t : catalogue["textures"]) size_of[t["name"]] = {t["width"], t["height"]};
  ASSERT_EQ(size_of.size(), 12u);

  browser chrome(*chromium, here.path() / "profile");
  ASSERT_TRUE(chrome.started());
  page p = new_page(chrome);
  chrome.call("Page.navigate", {{"url", "file://" + fs::canonical("out/index.html").string()}}, p.session);
  chrome.wait_for_event("Page.loadEventFired");
  // The load event may have been the blank page's: wait until the page and
  // all its pictures are there.
  for (int k = 0; k < 300; ++k) {
    if (p.evaluate("location.pathname.endsWith('/index.html') && document.readyState === 'complete'") == true) break;
    ::usleep(100 * 1000);
  }

  // Every picture has loaded, at its texture's size, and shows its name.
  const json pictures = p.evaluate(
      "Array.from(document.images).map(function (i) { var f = i.closest('figure'); return {"
      "name: f.getAttribute('data-name'), shown: f.querySelector('.name').textContent, complete: i.complete,"
      "width: i.naturalWidth, height: i.naturalHeight, section: f.closest('section').id}; })");
  ASSERT_EQ(pictures.size(), size_of.size()) << pictures.dump(1);
  std::map<std::string, std::string> section_of;
  for (const auto& pic : pictures) {
    const std::string name = pic["name"];
    SCOPED_TRACE(name);
    ASSERT_EQ(size_of.count(name), 1u);
    EXPECT_TRUE(pic["complete"].get<bool>());
    EXPECT_EQ(pic["width"], size_of[name].first);
    EXPECT_EQ(pic["height"], size_of[name].second);
    EXPECT_EQ(pic["shown"], name);
    section_of[name] = pic["section"];
  }
  EXPECT_EQ(section_of["+0button"], "animated");
  EXPECT_EQ(section_of["sky4"], "sky");
  EXPECT_EQ(section_of["*water0"], "liquids");
  EXPECT_EQ(section_of["{grate"], "fences");
  EXPECT_EQ(section_of["metal2"], "walls");
  EXPECT_EQ(section_of[latin1_to_utf8("caf\xE9")], "walls");

  std::set<std::string> all;
  for (const auto& [name, size] : size_of) all.insert(name);
  EXPECT_EQ(p.shown_names(), all);

  // Typing filters as it goes, letter case ignored.
  p.click("#search");
  p.type("wa");
  EXPECT_EQ(p.shown_names(), (std::set<std::string>{"WALL14_5", "wall14_5", "*water0"}));
  p.type("ll");
  EXPECT_EQ(p.shown_names(), (std::set<std::string>{"WALL14_5", "wall14_5"}));
  EXPECT_EQ(p.evaluate("document.getElementById('shown').textContent"), "2 of 12 shown");
  EXPECT_EQ(p.evaluate("document.getElementById('liquids').hidden"), true);
  // A search that matches nothing says so.
  EXPECT_EQ(p.evaluate("document.getElementById('notice').hidden"), true);
  p.type("x");
  EXPECT_TRUE(p.shown_names().empty());
  EXPECT_EQ(p.evaluate("document.getElementById('notice').hidden"), false);
  EXPECT_EQ(p.evaluate("document.getElementById('notice').textContent"),
            "No texture has \u201cwallx\u201d in its name.");
  for (int k = 0; k < 5; ++k) p.key("Backspace", "", 8);
  EXPECT_EQ(p.evaluate("document.getElementById('search').value"), "");
  EXPECT_EQ(p.shown_names(), all);
  EXPECT_EQ(p.evaluate("document.getElementById('notice').hidden"), true);
  p.type("<b>&");
  EXPECT_EQ(p.shown_names(), std::set<std::string>{"a<b>&'\""});
}

// The choice of a file narrows the pictures with the search; both are kept
// in the address, so a reload and a link with them show the same.
TEST(PngBrowser, TheFileChoiceNarrowsAndTheAddressKeepsSearchAndChoice) {
  const auto chromium = find_chromium();
  if (!chromium) GTEST_SKIP() << "no Chromium on PATH (Debian: apt-get install chromium); the page is not tried";
  support::scratch_folder here;
  for (const auto& [name, data] : build::sample_files()) support::write_file(name, data);
  std::vector<build::wad_lump> lumps;
  unsigned seed = 20;
  for (const auto& n : {"{grate", "a<b>&'\"", "caf\xE9", "100%", "#hash"}) lumps.push_back(build::texture_lump(n, 16, 8, seed++));
  support::write_file("tricky.wad", build::wad2(lumps));
  const auto r = support::run({"-png", "out", "sample.pak", "tricky.wad"});
  ASSERT_EQ(r.status, 0) << r.out;

  browser chrome(*chromium, here.path() / "profile");
  ASSERT_TRUE(chrome.started());
  page p = new_page(chrome);
  const std::string url = "file://" + fs::canonical("out/index.html").string();
  p.open(url);

  // The palette's file is named; the choice holds the files that gave textures.
  // A member of the PAK (read where it lies, as a stored ZIP's members are)
  // is named and chosen as a deflated member is: by the archive and its path.
  EXPECT_EQ(p.evaluate("document.getElementById('palette').textContent"), "palette: sample.pak//gfx/palette.lmp");
  EXPECT_EQ(p.evaluate("Array.from(document.getElementById('file').options).map(function (o) { return o.text; })"),
            json::array({"All files", "tricky.wad (5)", "sample.pak//maps/start.bsp (3)",
                         "sample.pak//textures.wad (2)", "sample.pak//episode1.pak//maps/e1m1.bsp (2)"}));
  const auto choose = [&](const std::string& shown) {
    p.evaluate("(function () { var s = document.getElementById('file'); Array.from(s.options).forEach("
               "function (o) { if (o.text === '" + shown + "') s.value = o.value; });"
               "return s.dispatchEvent(new Event('change')); })()");
  };
  const std::string cafe = latin1_to_utf8("caf\xE9");
  const json catalogue = json::parse(support::read_text("out/catalogue.json"));
  for (const auto& [shown, member] : std::vector<std::pair<std::string, std::string>>{
           {"sample.pak//textures.wad (2)", "sample.pak//textures.wad"},
           {"sample.pak//episode1.pak//maps/e1m1.bsp (2)", "sample.pak//episode1.pak//maps/e1m1.bsp"}}) {
    SCOPED_TRACE(member);
    std::set<std::string> held;
    for (const auto& f : catalogue["files"])
      if (f["name"] == here.full("sample.pak").substr(0, here.full("sample.pak").size() - 10) + member)
        for (const auto& t : catalogue["textures"])
          if (t["file"] == f["number"]) held.insert(t["name"].get<std::string>());
    EXPECT_EQ(held.size(), 2u);
    choose(shown);
    EXPECT_EQ(p.shown_names(), held);
  }
  choose("tricky.wad (5)");
  EXPECT_EQ(p.shown_names(), (std::set<std::string>{"{grate", "a<b>&'\"", cafe, "100%", "#hash"}));
  EXPECT_EQ(p.evaluate("location.hash"), "#file=tricky.wad");
  p.click("#search");
  p.type("a");
  const std::set<std::string> both = {"{grate", "a<b>&'\"", cafe, "#hash"};
  EXPECT_EQ(p.shown_names(), both);
  EXPECT_EQ(p.evaluate("document.getElementById('shown').textContent"), "4 of 12 shown");
  EXPECT_EQ(p.evaluate("location.hash"), "#q=a&file=tricky.wad");
  // Going to a section leaves the address to the search and the choice.
  p.click("#kinds a");
  EXPECT_EQ(p.evaluate("location.hash"), "#q=a&file=tricky.wad");

  p.open("");  // a reload
  EXPECT_EQ(p.evaluate("document.getElementById('search').value"), "a");
  EXPECT_EQ(p.evaluate("document.getElementById('file').selectedOptions[0].text"), "tricky.wad (5)");
  EXPECT_EQ(p.shown_names(), both);

  // Links as shared: the values URL-encoded, either one alone, a file the
  // page does not hold (all files, and the page says so), a search that
  // matches nothing in the file chosen (said too).
  struct link {
    std::string hash;
    std::set<std::string> names;
    std::string notice;  // empty: none shown
  };
  const std::vector<link> links = {
      {"#q=%23H&file=tricky.wad", {"#hash"}, ""},
      {"#q=wall", {"WALL14_5", "wall14_5"}, ""},
      {"#file=sample.pak%2F%2Fmaps%2Fstart.bsp&q=%2B0", {"+0button"}, ""},
      {"#file=sample.pak", {"{grate", "a<b>&'\"", "caf\xC3\xA9", "100%", "#hash", "+0button", "*water0", "WALL14_5",
                            "wall14_5", "floor01", "metal2", "sky4"},
       "No file named \u201csample.pak\u201d gave textures here: all files are shown."},
      {"#q=%3Cb%3E&file=gone.wad", {"a<b>&'\""},
       "No file named \u201cgone.wad\u201d gave textures here: all files are shown."},
      {"#q=sky&file=tricky.wad", {}, "No texture of tricky.wad has \u201csky\u201d in its name."},
  };
  for (const link& l : links) {
    SCOPED_TRACE(l.hash);
    p.open("about:blank");
    p.open(url + l.hash);
    EXPECT_EQ(p.shown_names(), l.names);
    EXPECT_EQ(p.evaluate("document.getElementById('notice').textContent"), l.notice);
    EXPECT_EQ(p.evaluate("document.getElementById('notice').hidden"), l.notice.empty());
  }
  p.open("about:blank");
  p.open(url + "#walls");
  EXPECT_EQ(p.shown_names().size(), 12u);
  EXPECT_EQ(p.evaluate("location.hash"), "#walls");
  // Emptied again, the address holds neither.
  p.open("about:blank");
  p.open(url + "#q=a&file=tricky.wad");
  choose("All files");
  p.click("#search");
  p.key("Backspace", "", 8);
  EXPECT_EQ(p.shown_names().size(), 12u);
  EXPECT_EQ(p.evaluate("location.hash"), "");
}

// A long file name under a picture is cut in its middle: the start of its
// path and its own name both show, the part between gives way.
TEST(PngBrowser, LongFileNamesAreCutInTheMiddle) {
  const auto chromium = find_chromium();
  if (!chromium) GTEST_SKIP() << "no Chromium on PATH (Debian: apt-get install chromium); the page is not tried";
  support::scratch_folder here;
  for (const auto& [name, data] : build::sample_files()) support::write_file(name, data);
  const std::string deep = "a_rather_long_folder/holding/another_long_folder/and/more/textures_of_the_mod.wad";
  support::write_file(deep, build::wad2({build::texture_lump("deep", 16, 8, 40)}));
  const auto r = support::run({"-png", "out", "sample.pak", deep});
  ASSERT_EQ(r.status, 0) << r.out;

  browser chrome(*chromium, here.path() / "profile");
  ASSERT_TRUE(chrome.started());
  page p = new_page(chrome);
  p.open("file://" + fs::canonical("out/index.html").string());
  const json label = p.evaluate(
      "(function () { var f = document.querySelector('figure[data-name=\"deep\"] .file');"
      "var head = f.querySelector('.head'), tail = f.querySelector('.tail');"
      "return {head: head.textContent, tail: tail.textContent, headCut: head.scrollWidth > head.clientWidth,"
      "tailWhole: tail.scrollWidth <= tail.clientWidth && tail.getBoundingClientRect().right <= "
      "f.getBoundingClientRect().right + 0.5, headFirst: head.getBoundingClientRect().left >= "
      "f.getBoundingClientRect().left - 0.5}; })()");
  EXPECT_EQ(label["head"], here.full(deep).substr(0, here.full(deep).rfind('/') + 1));
  EXPECT_EQ(label["tail"], "textures_of_the_mod.wad");
  EXPECT_EQ(label["headCut"], true) << "the name is longer than its box";
  EXPECT_EQ(label["tailWhole"], true) << "the file's own name shows whole";
  EXPECT_EQ(label["headFirst"], true) << "the path shows from its start";
}

}  // namespace
