// The real program on a desktop: on the test's own X display, under a window manager (openbox)
// that frames and places its windows, the program is started as a person starts it (no files:
// the start window), and then files are dragged onto the start window from another program
// through the X drag-and-drop protocol, the pointer and keys driven through XTest as a hand
// would. Each way of leaving the start window (a drop of one or three pictures, a click, a key)
// runs over several launches in a row: what goes wrong there depends on how the program's events
// and the window manager's interleave, which differs from one launch to the next.
//
// Two helpers of the tests (helpers/): a drag source standing in for a file manager, and a probe
// loaded into the program that says where Qt believes each window is. Every launch leaves a grab
// of the whole screen in test-output/desktop. ORVANE_DESKTOP_LAUNCHES=N runs every drop case N
// times (to watch a rare fault).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <OpenImageIO/imageio.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "PrivateFolder.h"
#include "WindowScene.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

using DesktopClock = std::chrono::steady_clock;

// Polls `done` until it holds or `seconds` have passed. Every wait of these tests is bounded and
// generous: a loaded machine with two processors makes a launch take seconds.
bool pollUntil(const std::function<bool()>& done, double seconds) {
    const auto end = DesktopClock::now() + std::chrono::duration<double>(seconds);
    while (true) {
        if (done()) return true;
        if (DesktopClock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// ---- processes ----

class DesktopProcess {
public:
    // `output`: a file for the standard output and error; empty: a pipe for the standard output,
    // read with readLines(), and the standard error to `errors` (a file; empty: nowhere).
    DesktopProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                   const std::string& output, const std::string& errors = {}) {
        std::vector<std::string> envStrings;
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            if (!env.count(entry.substr(0, entry.find('=')))) envStrings.push_back(entry);
        }
        for (const auto& [k, v] : env) envStrings.push_back(k + "=" + v);
        std::vector<char*> args, envp;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        for (auto& e : envStrings) envp.push_back(e.data());
        envp.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        int fds[2] = {-1, -1};
        if (output.empty()) {
            if (::pipe2(fds, O_CLOEXEC) != 0) std::abort();
            posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
            posix_spawn_file_actions_addopen(&actions, 2, errors.empty() ? "/dev/null" : errors.c_str(),
                                             O_WRONLY | O_CREAT | O_TRUNC, 0644);
        } else {
            posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            posix_spawn_file_actions_adddup2(&actions, 1, 2);
        }
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        if (::posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        if (fds[1] >= 0) ::close(fds[1]);
        out_ = fds[0];
        if (out_ >= 0) ::fcntl(out_, F_SETFL, O_NONBLOCK);
    }
    ~DesktopProcess() {
        stop();
        if (out_ >= 0) ::close(out_);
    }
    DesktopProcess(const DesktopProcess&) = delete;
    DesktopProcess& operator=(const DesktopProcess&) = delete;

    bool started() const { return pid_ > 0; }
    bool alive() {
        if (pid_ <= 0 || status_) return false;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
        return !status_;
    }
    // How the process ended, in words; empty while it runs.
    std::string end() {
        if (alive() || !status_) return {};
        if (WIFSIGNALED(*status_))
            return "was killed by signal " + std::to_string(WTERMSIG(*status_)) + " (" + strsignal(WTERMSIG(*status_)) + ")";
        return "exited with status " + std::to_string(WEXITSTATUS(*status_));
    }
    std::optional<int> exitStatus() {
        alive();
        if (status_ && WIFEXITED(*status_)) return WEXITSTATUS(*status_);
        return std::nullopt;
    }
    bool waitForEnd(double seconds) {
        return pollUntil([this] { return !alive(); }, seconds);
    }
    void stop() {
        if (!alive()) return;
        ::kill(pid_, SIGTERM);
        if (!waitForEnd(10)) {
            ::kill(pid_, SIGKILL);
            waitForEnd(10);
        }
    }
    // Every whole line the process has written so far.
    const std::vector<std::string>& readLines() {
        char buffer[4096];
        ssize_t n;
        while (out_ >= 0 && (n = ::read(out_, buffer, sizeof buffer)) > 0) partial_.append(buffer, std::size_t(n));
        for (std::size_t nl; (nl = partial_.find('\n')) != std::string::npos;) {
            lines_.push_back(partial_.substr(0, nl));
            partial_.erase(0, nl + 1);
        }
        return lines_;
    }
    bool said(const std::string& line) {
        const auto& lines = readLines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    std::string linesText() {
        std::string text;
        for (const std::string& line : readLines()) text += line + "\n";
        return text + partial_;
    }
    // The value of the last line starting with `what` and a space.
    std::optional<long long> lastValue(const std::string& what) {
        const auto& lines = readLines();
        for (auto it = lines.rbegin(); it != lines.rend(); ++it)
            if (it->rfind(what + " ", 0) == 0) return std::stoll(it->substr(what.size() + 1));
        return std::nullopt;
    }

private:
    pid_t pid_ = -1;
    std::optional<int> status_;
    int out_ = -1;
    std::string partial_;
    std::vector<std::string> lines_;
};

std::string desktopFileText(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A log as it is shown on a failure: a line that repeats one of the eight before it (its time
// aside: Qt's drag log says the same few things at every move) is counted, not shown.
std::string withoutRepeats(const std::string& text) {
    std::istringstream in(text);
    std::ostringstream out;
    std::vector<std::string> recent;
    int repeated = 0;
    for (std::string line; std::getline(in, line);) {
        const std::size_t time = line.find_first_not_of(" 0123456789.");
        const std::string said = time == std::string::npos ? line : line.substr(time);
        if (std::find(recent.begin(), recent.end(), said) != recent.end()) {
            ++repeated;
            continue;
        }
        if (repeated) out << "    (" << repeated << (repeated == 1 ? " line" : " lines") << " like those above)\n";
        repeated = 0;
        out << line << "\n";
        recent.push_back(said);
        if (recent.size() > 8) recent.erase(recent.begin());
    }
    if (repeated) out << "    (" << repeated << (repeated == 1 ? " line" : " lines") << " like those above)\n";
    return out.str();
}

// ---- the X server, as another client sees it ----

struct DesktopRect {
    int x = 0, y = 0, width = 0, height = 0;
    bool contains(int px, int py) const { return px >= x && py >= y && px < x + width && py < y + height; }
    std::string text() const {
        return std::to_string(width) + "x" + std::to_string(height) + " at " + std::to_string(x) + "," + std::to_string(y);
    }
};

class DesktopDisplay {
public:
    DesktopDisplay() {
        c_ = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(c_)) return;
        screen_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
        const xcb_query_extension_reply_t* xtest = xcb_get_extension_data(c_, &xcb_test_id);
        hasXTest_ = xtest && xtest->present;
    }
    ~DesktopDisplay() { xcb_disconnect(c_); }
    bool ok() const { return screen_ && hasXTest_; }
    int width() const { return screen_->width_in_pixels; }
    int height() const { return screen_->height_in_pixels; }

    xcb_atom_t atom(const char* name) {
        auto* r = xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, std::uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t a = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(r);
        return a;
    }
    bool hasWindowManager() {
        auto* r = xcb_get_selection_owner_reply(c_, xcb_get_selection_owner(c_, atom("WM_S0")), nullptr);
        const bool owned = r && r->owner != XCB_NONE;
        std::free(r);
        return owned;
    }
    bool viewable(xcb_window_t w) {
        auto* r = xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, w), nullptr);
        const bool v = r && r->map_state == XCB_MAP_STATE_VIEWABLE;
        std::free(r);
        return v;
    }
    // Where the server has the window on the screen (its inside, without a frame).
    std::optional<DesktopRect> placement(xcb_window_t w) {
        auto* g = xcb_get_geometry_reply(c_, xcb_get_geometry(c_, w), nullptr);
        auto* t = xcb_translate_coordinates_reply(c_, xcb_translate_coordinates(c_, w, screen_->root, 0, 0), nullptr);
        std::optional<DesktopRect> r;
        if (g && t) r = DesktopRect{t->dst_x, t->dst_y, g->width, g->height};
        std::free(g);
        std::free(t);
        return r;
    }
    xcb_window_t focus() {
        auto* r = xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr);
        const xcb_window_t w = r ? r->focus : XCB_NONE;
        std::free(r);
        return w;
    }

    // XTest: the server takes these as the hardware's own.
    void pointerTo(int x, int y) { fake(XCB_MOTION_NOTIFY, 0, screen_->root, x, y); }
    void button(bool down) { fake(down ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE, 1, XCB_NONE, 0, 0); }
    void key(std::uint32_t keysym, bool down) {
        const xcb_keycode_t code = keycodeOf(keysym);
        fake(down ? XCB_KEY_PRESS : XCB_KEY_RELEASE, code, XCB_NONE, 0, 0);
    }

    // The whole screen as 8-bit RGB rows.
    std::vector<unsigned char> screenPixels() {
        std::vector<unsigned char> rgb;
        auto* r = xcb_get_image_reply(c_, xcb_get_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, screen_->root, 0, 0,
                                                         std::uint16_t(width()), std::uint16_t(height()), ~0u),
                                      nullptr);
        if (!r) return rgb;
        const unsigned char* p = xcb_get_image_data(r);
        const std::size_t n = std::size_t(width()) * std::size_t(height());
        if (std::size_t(xcb_get_image_data_length(r)) >= n * 4) {
            rgb.resize(n * 3);
            for (std::size_t i = 0; i < n; ++i) {  // 32 bits a pixel, blue first
                rgb[3 * i] = p[4 * i + 2];
                rgb[3 * i + 1] = p[4 * i + 1];
                rgb[3 * i + 2] = p[4 * i];
            }
        }
        std::free(r);
        return rgb;
    }

private:
    void fake(std::uint8_t type, std::uint8_t detail, xcb_window_t root, int x, int y) {
        xcb_test_fake_input(c_, type, detail, XCB_CURRENT_TIME, root, std::int16_t(x), std::int16_t(y), 0);
        // A round trip: the server has taken the event before the next one is made.
        std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
    }
    xcb_keycode_t keycodeOf(std::uint32_t keysym) {
        const xcb_setup_t* setup = xcb_get_setup(c_);
        const int count = setup->max_keycode - setup->min_keycode + 1;
        auto* r = xcb_get_keyboard_mapping_reply(
            c_, xcb_get_keyboard_mapping(c_, setup->min_keycode, std::uint8_t(count)), nullptr);
        xcb_keycode_t code = 0;
        if (r) {
            const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(r);
            for (int i = 0; i < count * r->keysyms_per_keycode && !code; ++i)
                if (syms[i] == keysym) code = xcb_keycode_t(setup->min_keycode + i / r->keysyms_per_keycode);
        }
        std::free(r);
        return code;
    }

    xcb_connection_t* c_ = nullptr;
    xcb_screen_t* screen_ = nullptr;
    bool hasXTest_ = false;
};

// ---- what the probe in the program says ----

struct ProbedWindow {
    xcb_window_t id = 0;
    std::string name;
    DesktopRect qt;  // where Qt believes the window is
    bool shown = false;
};

// The last line of the probe for each window, in the order the windows first appeared.
std::vector<ProbedWindow> probedWindows(const fs::path& log) {
    std::vector<ProbedWindow> windows;
    std::istringstream in(desktopFileText(log));
    const std::string tag = "geometry-probe: ";
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(tag, 0) != 0) continue;
        std::istringstream fields(line.substr(tag.size()));
        ProbedWindow w;
        std::string id, position, size, state;
        fields >> id >> w.name >> position >> size >> state;
        if (!fields) continue;
        w.id = xcb_window_t(std::stoull(id));
        std::sscanf(position.c_str(), "%d,%d", &w.qt.x, &w.qt.y);
        std::sscanf(size.c_str(), "%dx%d", &w.qt.width, &w.qt.height);
        w.shown = state == "shown";
        auto same = std::find_if(windows.begin(), windows.end(), [&](const ProbedWindow& o) { return o.id == w.id; });
        if (same != windows.end()) *same = w;
        else windows.push_back(w);
    }
    return windows;
}

// ---- fixtures ----

// A scene with a bright window and a dark corner, exposed at `ev`.
std::string writeDesktopFrame(const fs::path& path, int ev) {
    return windowscene::write(path.string(), 120, 80, 75, 35, ev, false) ? path.string() : std::string();
}

void saveDesktopGrab(const std::vector<unsigned char>& rgb, int width, int height, const std::string& name) {
    const fs::path dir = fs::path(ORVANE_TEST_OUTPUT_DIR) / "desktop";
    fs::create_directories(dir);
    const std::string path = (dir / (name + ".png")).string();
    OIIO::ImageSpec spec(width, height, 3, OIIO::TypeDesc::UINT8);
    auto out = OIIO::ImageOutput::create(path);
    if (out && out->open(path, spec)) {
        out->write_image(OIIO::TypeDesc::UINT8, rgb.data());
        out->close();
    }
}

// ---- the cases ----

enum class Gesture { Drop, ClickSampleButton, PressEscape };

struct DesktopCase {
    const char* name;
    Gesture gesture;
    std::vector<std::string> files;  // extensions of the dropped frames, in order
    int launches;
};

void PrintTo(const DesktopCase& c, std::ostream* os) { *os << c.name; }

// The centre of the start window's "Load Sample Images" button, from the window's top left.
constexpr int kSampleButtonX = 318 + 262 / 2, kSampleButtonY = 322 + 36 / 2;

class DesktopDrop : public ::testing::TestWithParam<DesktopCase> {
protected:
    static void SetUpTestSuite() {
        // Pictures older than this program are left from cases that are no more.
        std::error_code ec;
        const auto built = fs::last_write_time("/proc/self/exe", ec);
        for (const auto& entry : fs::directory_iterator(fs::path(ORVANE_TEST_OUTPUT_DIR) / "desktop", ec))
            if (const auto written = entry.last_write_time(ec); !ec && written < built) fs::remove(entry.path(), ec);
        wmFolder_ = new fs::path(testoutput::privateFolder() / "openbox");
        fs::create_directories(*wmFolder_);
        windowManager_ = new DesktopProcess({"openbox", "--sm-disable"},
                                            {{"HOME", wmFolder_->string()}, {"XDG_CONFIG_HOME", wmFolder_->string()}},
                                            (*wmFolder_ / "openbox.log").string());
    }
    static void TearDownTestSuite() {
        delete windowManager_;
        windowManager_ = nullptr;
        delete wmFolder_;
        wmFolder_ = nullptr;
    }

    void SetUp() override {
        ASSERT_TRUE(display_.ok()) << "the test needs its X display, with XTest";
        ASSERT_TRUE(windowManager_->started()) << "openbox could not be started: scripts/install-deps.sh installs it";
        ASSERT_TRUE(pollUntil([&] { return display_.hasWindowManager() || !windowManager_->alive(); }, 30) &&
                    display_.hasWindowManager())
            << "openbox did not take the display: it " << windowManager_->end() << "\n"
            << desktopFileText(*wmFolder_ / "openbox.log");
    }

    // One launch of the program with the case's gesture; false when it went wrong (the failure is
    // reported).
    bool launchOnce(const DesktopCase& c, int launch);

    // The program's window of the object name `name` once Qt shows it and the server has it on
    // the screen; none (id 0) when the program ends or `seconds` pass first.
    ProbedWindow shownWindow(DesktopProcess& program, const fs::path& log, const std::string& name, double seconds) {
        ProbedWindow found;
        pollUntil(
            [&] {
                for (const ProbedWindow& w : probedWindows(log))
                    if (w.name == name && w.shown && display_.viewable(w.id)) found = w;
                return found.id != 0 || !program.alive();
            },
            seconds);
        return found;
    }

    // Waits until the screen stops changing (the previews are drawn), then saves it.
    void grabScreen(const std::string& name) {
        std::vector<unsigned char> last = display_.screenPixels();
        pollUntil(
            [&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(150));
                std::vector<unsigned char> now = display_.screenPixels();
                const bool still = now == last;
                last = std::move(now);
                return still;
            },
            10);
        saveDesktopGrab(last, display_.width(), display_.height(), name);
    }

    DesktopDisplay display_;
    static inline DesktopProcess* windowManager_ = nullptr;
    static inline fs::path* wmFolder_ = nullptr;
};

bool DesktopDrop::launchOnce(const DesktopCase& c, int launch) {
    const std::string label = std::string(c.name) + " launch " + std::to_string(launch);
    const fs::path home = testoutput::privateFolder() / (std::string(c.name) + "-" + std::to_string(launch));
    for (const char* sub : {"config", "cache", "data", "run"}) fs::create_directories(home / sub);
    ::chmod((home / "run").c_str(), 0700);
    std::vector<std::string> files;
    for (std::size_t i = 0; i < c.files.size(); ++i) {
        const int ev = c.files.size() == 1 ? 0 : int(i) * 2 - 2;
        files.push_back(writeDesktopFrame(home / ("frame" + std::to_string(i + 1) + "." + c.files[i]), ev));
        if (files.back().empty()) {
            ADD_FAILURE() << label << ": the frame " << c.files[i] << " could not be written";
            return false;
        }
    }

    // The program as a person starts it, with settings of its own. Both it and the drag source
    // log Qt's side of the drag-and-drop protocol, each line timed from its process's start, so
    // that a failed launch shows where a drag went astray.
    const std::map<std::string, std::string> dragLog = {{"QT_LOGGING_RULES", "qt.qpa.xdnd.debug=true"},
                                                        {"QT_MESSAGE_PATTERN", "%{time process} %{category}: %{message}"}};
    const fs::path log = home / "program.log", sourceLog = home / "drag-source.log";
    std::map<std::string, std::string> programEnv = {{"HOME", home.string()},
                                                     {"XDG_CONFIG_HOME", (home / "config").string()},
                                                     {"XDG_CACHE_HOME", (home / "cache").string()},
                                                     {"XDG_DATA_HOME", (home / "data").string()},
                                                     {"XDG_RUNTIME_DIR", (home / "run").string()},
                                                     {"QT_QPA_PLATFORM", "xcb"},
                                                     {"LD_PRELOAD", ORVANE_GEOMETRY_PROBE_PATH}};
    programEnv.insert(dragLog.begin(), dragLog.end());
    DesktopProcess program({ORVANE_APP_PATH}, programEnv, log.string());
    std::unique_ptr<DesktopProcess> source;
    if (c.gesture == Gesture::Drop) {
        std::vector<std::string> argv = {ORVANE_DRAG_SOURCE_PATH};
        argv.insert(argv.end(), files.begin(), files.end());
        std::map<std::string, std::string> sourceEnv = {{"QT_QPA_PLATFORM", "xcb"}};
        sourceEnv.insert(dragLog.begin(), dragLog.end());
        source = std::make_unique<DesktopProcess>(argv, sourceEnv, std::string(), sourceLog.string());
    }
    const auto failure = [&](const std::string& what) {
        grabScreen(std::string(c.name) + "-failed");
        std::ostringstream said;
        said << label << ": " << what << "\n--- the program's output:\n" << withoutRepeats(desktopFileText(log));
        if (source)
            said << "--- the drag source's output:\n"
                 << source->linesText() << "--- the drag source's standard error:\n"
                 << withoutRepeats(desktopFileText(sourceLog));
        ADD_FAILURE() << said.str();
        return false;
    };
    const auto died = [&] { return "the program " + program.end(); };

    // The start window, shown and placed by the window manager.
    ProbedWindow start = shownWindow(program, log, "QVOpenWindow", 60);
    if (!program.alive()) return failure(died() + " before its start window showed");
    if (!start.id) return failure("no start window within a minute");

    // Qt must know where the window is: it places every pointer and drop position by it.
    std::optional<DesktopRect> onServer;
    const bool agreed = pollUntil(
        [&] {
            for (const ProbedWindow& w : probedWindows(log))
                if (w.id == start.id) start = w;
            onServer = display_.placement(start.id);
            return onServer && onServer->x == start.qt.x && onServer->y == start.qt.y;
        },
        5);
    if (!agreed)
        return failure("the X server has the start window " + (onServer ? onServer->text() : std::string("nowhere")) +
                       ", but the program believes it is " + start.qt.text());
    const int centreX = onServer->x + onServer->width / 2, centreY = onServer->y + onServer->height / 2;

    if (c.gesture == Gesture::Drop) {
        std::optional<DesktopRect> from;
        if (!pollUntil(
                [&] {
                    const auto id = source->lastValue("window");
                    from = id && display_.viewable(xcb_window_t(*id)) ? display_.placement(xcb_window_t(*id)) : std::nullopt;
                    return from.has_value() || !source->alive();
                },
                30) ||
            !from)
            return failure("the drag source showed no window");
        const int fromX = from->x + from->width / 2, fromY = from->y + from->height / 2;
        if (onServer->contains(fromX, fromY)) return failure("the start window covers the drag source");

        // Press on the source; once its drag runs, carry the files over in steps to the middle of
        // the start window (inside its drop area), where the hand shakes a little until the
        // program answers that it takes them. The program's probe says when the drag reaches the
        // drop area. One that never reaches it (lost between the two programs) is carried out of
        // the window and in again, as a person tries again: only the motion is repeated, never
        // the release. One that reaches the drop area and is not taken there is refused, and fails.
        display_.pointerTo(fromX, fromY);
        display_.button(true);
        if (!pollUntil([&] { return source->said("started 1"); }, 20)) {
            display_.button(false);
            return failure("the drag did not start");
        }
        const auto carry = [&](int x0, int y0, int x1, int y1) {
            const int steps = 12;
            for (int i = 1; i <= steps; ++i) display_.pointerTo(x0 + (x1 - x0) * i / steps, y0 + (y1 - y0) * i / steps);
        };
        // Whether the drag is over the drop area as the program has it: the probe's last word on it
        // is an enter or a move, not a leave.
        const auto reached = [&] {
            std::istringstream said(desktopFileText(log));
            std::string last;
            for (std::string line; std::getline(said, line);)
                if (line.rfind("drag-probe: ", 0) == 0 && line.size() > 15 && line.substr(line.size() - 13) == " QVOpenWindow")
                    last = line;
            return last == "drag-probe: enter QVOpenWindow" || last == "drag-probe: move QVOpenWindow";
        };
        constexpr int kTries = 4;
        bool taken = false, entered = false;
        int tries = 0;
        carry(fromX, fromY, centreX, centreY);
        while (!taken && !entered && tries < kTries && program.alive()) {
            if (tries++ > 0) {
                carry(centreX, centreY, fromX, fromY);
                carry(fromX, fromY, centreX, centreY);
            }
            int shake = 0;
            const auto started = DesktopClock::now();
            pollUntil(
                [&] {
                    taken = source->lastValue("action") == 1;
                    entered = reached();
                    if (taken || !program.alive()) return true;
                    // A drag that has not arrived after a few seconds is tried again; one that has
                    // is given the whole time to be taken.
                    if (!entered && DesktopClock::now() - started > std::chrono::seconds(6)) return true;
                    display_.pointerTo(centreX + (++shake % 2), centreY);
                    std::this_thread::sleep_for(std::chrono::milliseconds(80));
                    return false;
                },
                20);
        }
        if (!program.alive()) {
            display_.button(false);
            return failure(died() + " while the files were dragged over it");
        }
        if (!taken) {
            display_.button(false);
            const std::string dragged = std::to_string(c.files.size()) + " file(s)";
            if (entered)
                return failure("the start window's drop area refused the drag of " + dragged + " (the window is " +
                               onServer->text() + ")");
            return failure("the drag of " + dragged + " never reached the start window's drop area in " +
                           std::to_string(kTries) + " passes over it (the window is " + onServer->text() + ")");
        }
        if (tries > 1) std::printf("%s: the drag reached the drop area on pass %d\n", label.c_str(), tries);
        display_.button(false);
        const bool ended = pollUntil([&] { return source->lastValue("ended").has_value() || !program.alive(); }, 30);
        if (!program.alive()) return failure(died() + " at the drop");
        if (!ended) return failure("the drag never ended at its source");
        if (source->lastValue("ended") != 1) return failure("the drop was not taken");
    } else if (c.gesture == Gesture::ClickSampleButton) {
        display_.pointerTo(onServer->x + kSampleButtonX, onServer->y + kSampleButtonY);
        display_.button(true);
        display_.button(false);
    } else {
        if (!pollUntil([&] { return display_.focus() == start.id; }, 20))
            return failure("the start window never got the keyboard");
        display_.key(0xff1b, true);  // Escape
        display_.key(0xff1b, false);
        if (!program.waitForEnd(30)) return failure("Escape did not close the start window and the program");
        if (program.exitStatus() != 0) return failure(died() + " when Escape closed its start window");
        return true;
    }

    // The merge dialog opens with the frames.
    const ProbedWindow merge = shownWindow(program, log, "QVHDRPreviewController", 30);
    if (!program.alive()) return failure(died() + " before any merge dialog opened");
    if (!merge.id) return failure("no merge dialog opened");
    grabScreen(c.name);
    if (!program.alive()) return failure(died() + " with the merge dialog open");
    return true;
}

TEST_P(DesktopDrop, EveryLaunchOpensTheMergeDialogOrQuitsAsAsked) {
    const DesktopCase& c = GetParam();
    fs::remove(fs::path(ORVANE_TEST_OUTPUT_DIR) / "desktop" / (std::string(c.name) + "-failed.png"));
    int launches = c.launches;
    if (const char* n = std::getenv("ORVANE_DESKTOP_LAUNCHES"); n && c.gesture == Gesture::Drop) launches = std::atoi(n);
    int failed = 0;
    for (int i = 1; i <= launches; ++i)
        if (!launchOnce(c, i)) ++failed;
    EXPECT_EQ(failed, 0) << failed << " of " << launches << " launches went wrong";
}

INSTANTIATE_TEST_SUITE_P(Desktop, DesktopDrop,
                         ::testing::Values(DesktopCase{"OneJpegDropped", Gesture::Drop, {"jpg"}, 5},
                                           DesktopCase{"ThreeJpegsDropped", Gesture::Drop, {"jpg", "jpg", "jpg"}, 5},
                                           DesktopCase{"ThreePngsDropped", Gesture::Drop, {"png", "png", "png"}, 2},
                                           DesktopCase{"SampleButtonClicked", Gesture::ClickSampleButton, {}, 1},
                                           DesktopCase{"EscapePressed", Gesture::PressEscape, {}, 1}),
                         [](const ::testing::TestParamInfo<DesktopCase>& info) { return std::string(info.param.name); });

}  // namespace
