// Entry point. The editor's window is not built yet; until then the program reports what the
// engine offers and exits cleanly.
#include <cstdio>

int main(int argc, char** argv) {
    std::printf("Orvane HDR Pro (engine build)\n");
    std::printf("The editor window is not available yet; the engine libraries and their tests are.\n");
    std::printf("Run `make test` to exercise them.\n");
    return 0;
}
