// Runs a fuzz target over inputs without libFuzzer: each argument is an input file or a
// directory of them (a corpus), run in name order. A failing input aborts with its
// transcript, as under libFuzzer; otherwise the run closes with the count.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int *argc, char ***argv);

namespace {

// An input that keeps the host busy this long hangs without reaching a safe point of the
// board (the harness bounds everything in virtual time), as libFuzzer's -timeout says.
constexpr unsigned kTimeoutSeconds = 30;
const char *current = "";

void Hung(int) {
    static const char text[] = "\nreplay: the input hangs (no virtual time passes): ";
    write(STDERR_FILENO, text, sizeof text - 1);
    write(STDERR_FILENO, current, std::strlen(current));
    write(STDERR_FILENO, "\n", 1);
    std::abort();
}

void Collect(const std::string &path, std::vector<std::string> *files) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        std::fprintf(stderr, "replay: cannot read %s\n", path.c_str());
        std::exit(2);
    }
    if (!S_ISDIR(st.st_mode)) {
        files->push_back(path);
        return;
    }
    DIR *dir = opendir(path.c_str());
    std::vector<std::string> names;
    while (dirent *e = readdir(dir)) {
        if (e->d_name[0] != '.') names.push_back(e->d_name);
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    for (const std::string &name : names) Collect(path + "/" + name, files);
}

}  // namespace

int main(int argc, char **argv) {
    std::signal(SIGALRM, Hung);
    if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
    std::vector<std::string> files;
    for (int i = 1; i < argc; i++) Collect(argv[i], &files);
    for (const std::string &file : files) {
        std::FILE *f = std::fopen(file.c_str(), "rb");
        std::vector<uint8_t> data;
        int c;
        while ((c = std::fgetc(f)) != EOF) data.push_back(static_cast<uint8_t>(c));
        std::fclose(f);
        std::fprintf(stderr, "replay: %s\n", file.c_str());
        current = file.c_str();
        alarm(kTimeoutSeconds);
        static uint8_t none;
        LLVMFuzzerTestOneInput(data.empty() ? &none : data.data(), data.size());
    }
    std::printf("%zu passed, 0 failed\n", files.size());
    return 0;
}
