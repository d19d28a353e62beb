/*
 * Runs programs for the plug-in tests and reads back what they leave behind. runProgram merges the
 * environment, spawns the program, drains both of its outputs and then collects its exit status.
 * readPixels brings pictures of different depths to one 16-bit RGB form, so that they can be
 * compared, and presetID searches a presets' list for a name. The functions share no state and
 * report failure in what they return: a status of -1, nullopt or an empty string.
 */
#include "PluginTestSupport.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "foundation/Plist.h"
#include "image/ImageIO.h"

extern char** environ;

namespace plugintest {

Ran runProgram(const std::string& program, const std::vector<std::string>& args,
               const std::vector<std::pair<std::string, std::optional<std::string>>>& environment,
               const fs::path& folder, std::chrono::seconds limit) {
    std::map<std::string, std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const auto eq = entry.find('=');
        if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    // Changes go over a copy of our own environment, which stays untouched. The map keeps one
    // entry per name, so the last change given for a name wins.
    for (const auto& [name, value] : environment) {
        if (value) env[name] = *value;
        else env.erase(name);
    }
    std::vector<std::string> envStrings;
    for (const auto& [k, v] : env) envStrings.push_back(k + "=" + v);
    std::vector<char*> envp;
    // Pointers are taken only once the list of strings is complete, as a later push_back could
    // move the strings and leave the pointers dangling.
    for (auto& s : envStrings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> argStrings{program};
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& s : argStrings) argv.push_back(s.data());
    argv.push_back(nullptr);

    int outPipe[2], errPipe[2];
    Ran ran;
    // The pipe ends close by themselves when the program starts; the copies made by dup2 as 1 and
    // 2 do not carry the flag and stay open.
    if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) return ran;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
    // The child changes folder before the program is started, so a relative program path is looked
    // up from there.
    if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    pid_t pid = -1;
    const int e = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    // Our copies of the write ends are closed by now; with them open, the reads below would never
    // meet the end of the output.
    if (e == 0) {
        pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
        int open = 2;
        const auto deadline = std::chrono::steady_clock::now() + limit;
        bool hung = false;
        // Both outputs are read side by side, because a program that fills one pipe while we wait
        // on the other would stop for good.
        while (open > 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            // Time used up and a poll that timed out both give 0, and so are handled as one case.
            const int ready = left.count() > 0 ? ::poll(fds, 2, int(left.count())) : 0;
            if (ready < 0) break;
            if (ready == 0) {
                hung = true;
                ::kill(pid, SIGKILL);
                break;
            }
            for (auto& f : fds) {
                if (f.fd < 0 || !(f.revents & (POLLIN | POLLHUP))) continue;
                char buffer[4096];
                const ssize_t n = ::read(f.fd, buffer, sizeof buffer);
                if (n <= 0) {
                    // poll skips negative descriptors, so the finished pipe no longer wakes the
                    // loop.
                    f.fd = -1;
                    --open;
                } else {
                    (f.fd == outPipe[0] ? ran.out : ran.err).append(buffer, std::size_t(n));
                }
            }
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        // A program ended by a signal has no exit code and gives -1, like one killed at the limit.
        ran.status = !hung && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    ::close(outPipe[0]);
    ::close(errPipe[0]);
    return ran;
}

std::optional<Pixels> readPixels(const fs::path& file) {
    auto source = qv::ImageSource::createWithPath(file.string());
    if (!source) return std::nullopt;
    auto bitmap = source->createImage();
    if (!bitmap || bitmap->isFloat()) return std::nullopt;
    Pixels p;
    p.type = source->type();
    p.width = int(bitmap->width);
    p.height = int(bitmap->height);
    p.bits = int(bitmap->bitsPerComponent);
    const std::size_t comps = bitmap->components();
    if (comps < 3) return std::nullopt;
    p.rgb.resize(std::size_t(p.width) * std::size_t(p.height) * 3);
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x)
            for (int c = 0; c < 3; ++c) {
                const std::uint8_t* row = bitmap->bytes() + std::size_t(y) * bitmap->bytesPerRow;
                // With four components, x = 2 and c = 1 give index 9, at byte 18 when samples are
                // 16-bit; the fourth component is never read.
                const std::size_t index = std::size_t(x) * comps + std::size_t(c);
                // 8-bit values spread over the full range: 255 becomes 65535 and 128 becomes
                // 32896.
                uint16_t v;
                if (p.bits == 16) std::memcpy(&v, row + 2 * index, 2);
                else v = uint16_t(row[index] * 257);
                p.rgb[(std::size_t(y) * std::size_t(p.width) + std::size_t(x)) * 3 + std::size_t(c)] = v;
            }
    return p;
}

std::string presetID(const fs::path& list, const std::string& name) {
    const std::string text = contents(list);
    auto parsed = qv::readXMLPlist(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    if (!parsed || !parsed.value.isArray()) return {};
    for (const auto& entry : parsed.value.arrayValue()) {
        if (!entry.isArray()) continue;
        // The list is an array of groups, each an array of dictionaries; entries of another shape
        // are passed over, and the first preset with the name wins.
        for (const auto& p : entry.arrayValue()) {
            const auto* n = p.isDictionary() ? p.dictionaryValue().find("name") : nullptr;
            const auto* id = p.isDictionary() ? p.dictionaryValue().find("id") : nullptr;
            if (n && id && n->isString() && id->isString() && n->stringValue() == name) return id->stringValue();
        }
    }
    return {};
}

}  // namespace plugintest
