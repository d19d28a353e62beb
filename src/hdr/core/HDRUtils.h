#pragma once
// Small functions the merge engine shares: frame luminance, normalized histograms, a Mersenne
// Twister with Gaussian noise and PSNR for experiments, and file and path helpers.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <pfs/pfs.h>

// Mean of 0.2126 R + 0.7152 G + 0.0722 B over each frame, in frame order.
std::vector<float> GetAverageLuminance_new(const std::vector<pfs::Frame*>& frames);
// `bins` entries; value v falls in bin int((v - min) * (bins - 1) / (max - min)), clamped to the
// bins. All zero for an empty input or an empty range.
std::vector<float> ComputeNormalizedHistogram(const float* values, std::size_t count, float min, float max, int bins);
std::vector<float> ComputeNormalizedCumulativeHistogram(const float* values, std::size_t count, float min, float max,
                                                        int bins);
void addNoise(const std::vector<float>& input, std::vector<float>& output, float sigma, bool verbose);
// 0 on success, 1 when the arrays differ in length (or are empty).
int computePsnr(const std::vector<float>& a, const std::vector<float>& b, float* psnr, float* rmse,
                const std::string& label, bool verbose);

// MT19937 (32-bit), one process-wide state.
void mt_init_genrand(uint32_t seed);
uint32_t genrand_int32();
double mt_genrand_res53();

std::string randomString(std::size_t length);
// A new file with a unique name in the process's private temporary folder, open for reading
// and writing; `path` receives its name. nullptr (and an empty path) when it cannot be made.
FILE* tempFile(std::string& path);
// The process's private temporary folder (qv::TemporaryDirectory::shared(): 0700, removed at
// exit); empty on failure.
std::string privateTempDirectory();
std::string getFileExtension(const std::string& path);
// The home folder of the user database entry of the running user.
std::string getHomeDir();
std::string getExecutableDir();
std::string getTempDirectory();
std::string getUserDesktopDir();
std::string stringAddQuotes(const std::string& text);
// Hands the heap memory freed so far back to the system. A stage that allocates scale spaces or
// planes of a few MB on many worker threads leaves them cached in each thread's heap, where the
// next stage's full-size frames (always fresh mappings) cannot reuse them.
void releaseFreedHeapMemory();
// False when either file cannot be opened or the copy is incomplete.
bool copyfile(const std::string& source, const std::string& destination);
